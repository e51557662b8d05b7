#pragma once
// The upgrade package reader: the two members of an archive ("firmware.mhx" and "manifest.xml", read
// with libarchive), the manifest's elements (libxml2) and the fingerprint (OpenSSL MD5). It knows
// nothing of the image: CFirmwareImage::Load calls it and keeps what it gives. The third-party
// libraries stay inside its source file. Failures are thrown as CFirmwareException.
// Threads: none; free functions on the thread that loads.

#include "firmware/image/packagesignature.h"
#include "transport/bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace FirmwarePackage
{

// Largest archive member or raw file read, far above any controller's flash.
constexpr std::uint64_t kMaxFileBytes = 64u * 1024u * 1024u;
// Largest manifest read: real ones are under 1 KiB, and libxml2's time grows faster than the size
// (a manifest of 80,000 attributes, 869 KB, takes seconds), so the cap is well below that.
constexpr std::size_t kMaxManifestBytes = 64u * 1024u;
// Most an archive may unpack to in all, members not used included: the largest firmware and manifest
// and room for a few small members beside them. Skipping a member costs its decompression too.
constexpr std::uint64_t kMaxArchiveBytes = kMaxFileBytes + 32u * 1024u * 1024u;

// Reads the members "firmware.mhx" and "manifest.xml" of the archive at the UTF-8 path into firmware
// and manifest, each left empty when absent; a file that is no archive gives neither. True when the
// file is an archive of at least one member. Code 0 when the file cannot be read or a cap is passed.
// When a name occurs twice the later member wins; signature says so, and holds the member
// "package.sig" (a signature member larger than its cap is not kept, and marked so).
bool ReadMembers(const std::string& path, ByteVector& firmware, ByteVector& manifest,
                 PackageSignature::Evidence& signature);

// What a manifest of package version "1.0" says.
struct Manifest
{
    std::string packageVersion;
    std::string product;
    std::string releaseNotes;
    std::string version;
    std::string date;
    std::string fingerprint; // the md5 element in upper case
};
// Reads the manifest's bytes (codes 3 to 6).
Manifest ParseManifest(const ByteVector& bytes);

// The product a manifest names as products are compared: without the white space around it (a
// pretty-printed element holds line ends and indentation) and in lower case, so "ZEL-002" and
// " zel-002 " name the product "zel-002". Empty when the element names none.
std::string ProductKey(std::string_view product);

// The fingerprint of bytes: MD5 as 32 upper-case hexadecimal digits (empty if no digest could be made).
std::string Md5Hex(const ByteVector& bytes);
// Code 7 unless the fingerprint of firmware is the manifest's.
void VerifyFingerprint(const ByteVector& firmware, const std::string& fingerprint);

} // namespace FirmwarePackage
