// CFirmwareImage: what the image holds, its load, and the version comparison. The filling from
// records and the segments with their blocks are in files of their own (firmwarerecords.cpp,
// firmwaresegments.cpp); the codec (srecord.h) and the package reader (firmwarepackage.h) are units
// below the image.

#include "firmware/image/firmwareimage.h"
#include "firmware/image/ctext.h"

#include <array>
#include <cstdint>
#include <new>

namespace
{

// Texts of a raw-file load for version, date and fingerprint.
constexpr const char* kUnknownHexFile = "unknown due to hex file";
// Added to "Firmware missing" when the file is no archive at all: most often a raw S-record file
// chosen where raw hex files are not allowed.
constexpr const char* kNotAPackage =
    "\nThe file is not a firmware upgrade package; a raw S-record file loads "
    "only where raw hex files are allowed.";

} // namespace

CFirmwareImage::CFirmwareImage() = default;
CFirmwareImage::~CFirmwareImage() = default;

void CFirmwareImage::Clear()
{
    m_manifestBytes = ByteVector();
    m_firmwareBytes = ByteVector();
    m_signature = PackageSignature::Evidence();
    m_segments.clear();
    m_segments.shrink_to_fit();
    m_packageVersion.clear();
    m_product.clear();
    m_releaseNotes.clear();
    m_version.clear();
    m_date.clear();
    m_fingerprint.clear();
    m_cursorSegment = 0;
    m_cursorOffset = 0;
    m_rawPath.clear();
    m_loaded = false;
}

void CFirmwareImage::Load(const std::string& path, bool rawHexAllowed, std::uint8_t addressMode)
{
    m_loaded = false;
    m_addressMode = addressMode;
    m_segments.clear();
    m_manifestBytes = ByteVector();
    m_firmwareBytes = ByteVector();
    m_signature = PackageSignature::Evidence();
    m_rawPath.clear();
    m_cursorSegment = 0;
    m_cursorOffset = 0;
    try
    {
        LoadSteps(path, rawHexAllowed);
    }
    catch (const CFirmwareException&)
    {
        Clear();
        throw;
    }
    catch (const std::bad_alloc&)
    {
        // Members are capped far below what the machine holds; should memory still run out, it is a
        // file that could not be read, not a crash.
        Clear();
        throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
    }
    m_loaded = true;
}

void CFirmwareImage::LoadSteps(const std::string& path, bool rawHexAllowed)
{
    const bool archive = FirmwarePackage::ReadMembers(path, m_firmwareBytes, m_manifestBytes, m_signature);
    if (m_firmwareBytes.empty())
    {
        if (!rawHexAllowed)
        {
            const CFirmwareException missing =
                CFirmwareException::Make(CFirmwareException::kFirmwareMissing, {path});
            if (archive)
                throw missing;
            throw CFirmwareException(missing.ErrorCode(), missing.Message() + kNotAPackage);
        }
        // A raw file carries no signature, whatever an archive around it held.
        m_signature = PackageSignature::Evidence();
        m_version = kUnknownHexFile;
        m_date = kUnknownHexFile;
        m_fingerprint = kUnknownHexFile;
        ParseRawFile(path);
        m_rawPath = path;
    }
    else if (m_manifestBytes.empty())
    {
        throw CFirmwareException::Make(CFirmwareException::kManifestMissing, {path});
    }
    else
    {
        const FirmwarePackage::Manifest manifest = FirmwarePackage::ParseManifest(m_manifestBytes);
        m_packageVersion = manifest.packageVersion;
        m_product = manifest.product;
        m_releaseNotes = manifest.releaseNotes;
        m_version = manifest.version;
        m_date = manifest.date;
        m_fingerprint = manifest.fingerprint;
        FirmwarePackage::VerifyFingerprint(m_firmwareBytes, m_fingerprint);
        ParseRecords();
    }
    if (TotalSize() == 0)
        throw CFirmwareException::Make(CFirmwareException::kNoData, {path});
    Rewind();
}

PackageSignature::Result CFirmwareImage::CheckSignature(const PackageSignature::CTrustedKeys& trusted) const
{
    if (m_manifestBytes.empty())
        return PackageSignature::Result(); // a raw file: not signed
    return PackageSignature::Check(m_signature, m_manifestBytes, m_firmwareBytes, trusted);
}

bool CFirmwareImage::ReadVersion(std::string_view text, std::array<std::int64_t, 3>& parts)
{
    parts = {0, 0, 0};
    std::size_t start = 0;
    for (std::size_t index = 0; index < parts.size(); ++index)
    {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        std::size_t i = 0;
        while (i < part.size() && CText::IsSpace(part[i]))
            ++i;
        bool negative = false;
        if (i < part.size() && (part[i] == '+' || part[i] == '-'))
        {
            negative = part[i] == '-';
            ++i;
        }
        std::int64_t value = 0;
        std::size_t digits = 0;
        for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i, ++digits)
        {
            value = value * 10 + (part[i] - '0');
            if (value > std::int64_t(INT32_MAX) + 1)
                return false;
        }
        if (digits == 0)
            return false;
        value = negative ? -value : value;
        if (value < INT32_MIN || value > INT32_MAX)
            return false;
        parts[index] = value;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return true;
}

bool CFirmwareImage::IsNewerThan(const std::string& deviceVersionText) const
{
    std::array<std::int64_t, 3> mine{};
    std::array<std::int64_t, 3> device{};
    if (!ReadVersion(m_version, mine) || !ReadVersion(deviceVersionText, device))
        return false;
    return mine > device;
}
