#pragma once
// CFirmwareImage: one loaded firmware. Load reads a firmware upgrade package (an archive holding
// "firmware.mhx" and "manifest.xml", through the package reader of firmwarepackage.h) or, when allowed,
// a raw Motorola S-record file, read in pieces; ParseRecords turns the S-record text (decoded by the
// codec of srecord.h, which knows nothing of the image) into segments sorted by address, merged where
// contiguous and padded to even addresses and lengths; Rewind/NextBlock take the image apart into
// blocks for the bootloader.
// Threads: no lock; the one thread that owns the image (the GUI thread of the upgrade, or the tool)
// loads it and walks its blocks. Failures are thrown as CFirmwareException.

#include "firmware/image/firmwareexception.h"
#include "firmware/image/firmwarepackage.h"
#include "firmware/image/srecord.h"
#include "transport/bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A start address and the bytes that belong to start, start + 1, ...
struct FW_SEGMENT
{
    std::uint32_t address = 0;
    ByteVector data;
};

class CFirmwareImage
{
public:
    // Address modes: which records a device takes.
    static constexpr std::uint8_t kAddressMode24 = SRecord::kAddressMode24;
    static constexpr std::uint8_t kAddressMode32 = SRecord::kAddressMode32;
    // The caps of the package reader (a raw file has the cap of a member).
    static constexpr std::uint64_t kMaxFileBytes = FirmwarePackage::kMaxFileBytes;
    static constexpr std::size_t kMaxManifestBytes = FirmwarePackage::kMaxManifestBytes;
    static constexpr std::uint64_t kMaxArchiveBytes = FirmwarePackage::kMaxArchiveBytes;

    CFirmwareImage();
    ~CFirmwareImage();
    CFirmwareImage(const CFirmwareImage&) = delete;
    CFirmwareImage& operator=(const CFirmwareImage&) = delete;

    // Loads a package (or with rawHexAllowed a raw S-record file) at the UTF-8 path; on failure throws
    // and leaves the image empty and not loaded.
    void Load(const std::string& path, bool rawHexAllowed, std::uint8_t addressMode);

    // Parses the firmware bytes into segments (codes 8 to 13 and 15), replacing any there were: what
    // CheckRecord and AddDataRecord on every line, then MergeSegments, AlignSegments, MergeSegments give.
    void ParseRecords();
    // Validates one record line for the current address mode (codes 8 to 13 and 15).
    void CheckRecord(std::string_view line) const;
    // Appends the data of an S2 (mode 0) or S3 (mode 1) record as a new segment; other lines do nothing.
    void AddDataRecord(std::string_view line);
    // Sorts the segments by address, joins contiguous ones and drops emptied ones.
    void MergeSegments();
    // Pads every segment with 0xFF to an even start address and an even length.
    void AlignSegments();
    // Sum of the data sizes of all segments.
    std::uint32_t TotalSize() const;
    // Puts the block cursor on the first byte of the first segment.
    void Rewind();
    // Next block of at most maxBytes that does not span two segments; false when none is left.
    bool NextBlock(std::uint32_t& address, ByteVector& data, std::size_t maxBytes);

    // True when this image's version (major.minor.release) is greater than the device's; false when
    // either text cannot be read as such a version (a raw hex file, an "unknown" device).
    bool IsNewerThan(const std::string& deviceVersionText) const;

    // True after a successful Load, until the next Load starts.
    bool IsLoaded() const { return m_loaded; }
    std::uint8_t AddressMode() const { return m_addressMode; }
    // Sets the address mode for ParseRecords and CheckRecord (Load sets it itself).
    void SetAddressMode(std::uint8_t addressMode) { m_addressMode = addressMode; }
    // Hands S-record text to ParseRecords without a file (Load fills it from the file).
    void SetFirmwareBytes(ByteVector bytes) { m_firmwareBytes = std::move(bytes); }
    // Releases segments, buffers and texts; the image is then not loaded.
    void Clear();

    const ByteVector& ManifestBytes() const { return m_manifestBytes; }
    // The package's signature member as it was read (not present for a raw file).
    const PackageSignature::Evidence& SignatureEvidence() const { return m_signature; }
    // The state of the package's signature against the trusted keys, over the very bytes this image
    // holds (each member was read once; the file is not read again).
    PackageSignature::Result CheckSignature(const PackageSignature::CTrustedKeys& trusted) const;
    // The firmware text: the package's member, or what SetFirmwareBytes handed over. A raw file is
    // parsed as it is read and not kept; its text is read again here on the first request.
    const ByteVector& FirmwareBytes() const;
    const std::vector<std::unique_ptr<FW_SEGMENT>>& Segments() const { return m_segments; }
    const std::string& PackageVersion() const { return m_packageVersion; }
    const std::string& Product() const { return m_product; }
    const std::string& ReleaseNotes() const { return m_releaseNotes; }
    const std::string& Version() const { return m_version; }
    const std::string& Date() const { return m_date; }
    const std::string& Fingerprint() const { return m_fingerprint; }

    // Reads "major.minor.release" as IsNewerThan does: up to three dot-separated parts, missing ones 0,
    // later ones ignored; each part like strtol in base 10 (white space, a sign, digits up to the first
    // non-digit) within 32 bits. False when a part holds no digit or leaves that range.
    static bool ReadVersion(std::string_view text, std::array<std::int64_t, 3>& parts);

private:
    class CTextSource;
    void LoadSteps(const std::string& path, bool rawHexAllowed);
    // ParseRecords over text that comes in pieces (a file, or the bytes in memory).
    void ParseText(CTextSource& source);
    void ParseRawFile(const std::string& path);

    ByteVector m_manifestBytes;
    PackageSignature::Evidence m_signature;
    mutable ByteVector m_firmwareBytes;
    std::string m_rawPath; // the raw file loaded, whose text FirmwareBytes reads on request
    std::vector<std::unique_ptr<FW_SEGMENT>> m_segments;
    std::string m_packageVersion;
    std::string m_product;
    std::string m_releaseNotes;
    std::string m_version;
    std::string m_date;
    std::string m_fingerprint;
    std::size_t m_cursorSegment = 0; // block cursor: segment index ...
    std::size_t m_cursorOffset = 0;  // ... and byte offset in its data
    std::uint8_t m_addressMode = kAddressMode24;
    bool m_loaded = false;
};
