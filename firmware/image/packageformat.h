#pragma once
// The names of the firmware upgrade package format, in one place for the reader (firmwarepackage.cpp,
// packagesignature.cpp) and the writer (sarvik-fw pack): the archive's member names, the manifest's
// root, attribute and element names, and the one package version understood.
// Threads: none; constants.

#include <string_view>

namespace PackageFormat
{

// Archive members, matched by their whole name, case-sensitive (a member inside a folder is another).
constexpr char kFirmwareMember[] = "firmware.mhx"; // the firmware as S-record text
constexpr char kManifestMember[] = "manifest.xml"; // the XML manifest with the MD5 fingerprint
constexpr char kSignatureMember[] = "package.sig"; // optional: the Ed25519 signature of the two above

// The manifest: /package with its attribute version, and one of each element below it.
constexpr char kRootTag[] = "package";
constexpr char kVersionAttribute[] = "version";
constexpr char kProductTag[] = "product";
constexpr char kReleaseNotesTag[] = "releasenotes";
constexpr char kVersionTag[] = "version";
constexpr char kDateTag[] = "date";
constexpr char kMd5Tag[] = "md5";
// The elements in the order the reader reads them (the first missing one is named) and pack writes them.
constexpr const char* kManifestTags[] = {kProductTag, kReleaseNotesTag, kVersionTag, kDateTag, kMd5Tag};

// The only package version understood, and the one pack writes.
constexpr std::string_view kPackageVersion10 = "1.0";

} // namespace PackageFormat
