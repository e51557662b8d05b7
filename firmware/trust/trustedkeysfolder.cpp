/*
 * Resolves which folder holds the trusted keys and loads them: AddFolder asks Path, which falls
 * back to DefaultPath and may create that folder on disk.
 */
#include "firmware/trust/trustedkeysfolder.h"

#include "settings/settingskeys.h"

#include <QDir>
#include <QStandardPaths>

namespace TrustedKeysFolder
{

QString DefaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QString::fromLatin1(SettingsKeys::kTrustedKeysFolderName));
}

QString Path(const QSettings& settings)
{
    // An absent key gives an invalid QVariant, whose toString is empty, so one test covers absent
    // and empty.
    const QString set = settings.value(QString::fromLatin1(SettingsKeys::kFirmwareTrustedKeys)).toString();
    if (!set.isEmpty())
        return set;
    const QString folder = DefaultPath();
    // Only the user may write keys there: whoever can add a file there can sign packages.
    if (!QDir(folder).exists() && QDir().mkpath(folder))
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Returned even if mkpath failed; Add then returns false for the missing path.
    return folder;
}

bool AddFolder(const QSettings& settings, PackageSignature::CTrustedKeys& keys, QString& folder)
{
    // Set before the keys are read, so the caller has the path even when this returns false.
    folder = Path(settings);
    return keys.Add(folder.toStdString());
}

} // namespace TrustedKeysFolder
