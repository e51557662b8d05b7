#pragma once
// The trusted keys of package signatures as the settings name them: the folder of the setting
// firmware/trustedkeys, or, when it is not set, the folder "trusted-keys" in the per-user data
// directory, made on first use so the user finds where to put a key.
// Threads: the caller's; each call reads the settings through a handle of the caller's own.

#include "firmware/image/packagesignature.h"

#include <QSettings>
#include <QString>

namespace TrustedKeysFolder
{

// The default folder: "trusted-keys" in the per-user data directory.
QString DefaultPath();
// The folder the settings name (the default when the key is absent or empty). The default folder is
// made when it does not exist yet; a folder the user set is taken as it is.
QString Path(const QSettings& settings);
// Adds the keys of the folder to keys; false when the folder does not exist (or cannot be read).
bool AddFolder(const QSettings& settings, PackageSignature::CTrustedKeys& keys, QString& folder);

} // namespace TrustedKeysFolder
