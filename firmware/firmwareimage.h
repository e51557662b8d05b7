#pragma once
// CFirmwareImage: one loaded firmware. Load reads a firmware upgrade package (an archive holding
// "firmware.mhx" and "manifest.xml") or, when allowed, a raw Motorola S-record file; ParseRecords
// turns the S-record text into segments sorted by address, merged where contiguous and padded to even
// addresses and lengths; Rewind/NextBlock take the image apart into blocks for the bootloader.
// Threads: no lock; the one thread that owns the image (the GUI thread of the upgrade, or the tool)
// loads it and walks its blocks. Failures are thrown as CFirmwareException.

#include "firmware/firmwareexception.h"
#include "transport/bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct _xmlXPathContext;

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
    static constexpr std::uint8_t kAddressMode24 = 0; // S0, S2, S8 with 24-bit addresses
    static constexpr std::uint8_t kAddressMode32 = 1; // S0, S3, S7 with 32-bit addresses
    // Largest archive member or raw file read into memory, far above any controller's flash.
    static constexpr std::uint64_t kMaxFileBytes = 64u * 1024u * 1024u;
    // Largest manifest read: real ones are under 1 KiB, and libxml2's time grows faster than the size
    // (a manifest of 80,000 attributes, 869 KB, takes seconds), so the cap is well below that.
    static constexpr std::size_t kMaxManifestBytes = 64u * 1024u;
    // Most an archive may unpack to in all, members not used included: the largest firmware and manifest
    // and room for a few small members beside them. Skipping a member costs its decompression too.
    static constexpr std::uint64_t kMaxArchiveBytes = kMaxFileBytes + 32u * 1024u * 1024u;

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
    const ByteVector& FirmwareBytes() const { return m_firmwareBytes; }
    const std::vector<std::unique_ptr<FW_SEGMENT>>& Segments() const { return m_segments; }
    const std::string& PackageVersion() const { return m_packageVersion; }
    const std::string& Product() const { return m_product; }
    const std::string& ReleaseNotes() const { return m_releaseNotes; }
    const std::string& Version() const { return m_version; }
    const std::string& Date() const { return m_date; }
    const std::string& Fingerprint() const { return m_fingerprint; }

    // The fingerprint of bytes: MD5 as 32 upper-case hexadecimal digits (empty if no digest could be made).
    static std::string Md5Hex(const ByteVector& bytes);

    // Steps of Load, public for the tool and the tests.
    void ParseManifest();
    void VerifyFingerprint();
    // The string value of the single element /package/tag (code 5 when there is none or more than one).
    std::string ReadTag(_xmlXPathContext* context, const std::string& tag) const;

    // Reads "major.minor.release" as IsNewerThan does: up to three dot-separated parts, missing ones 0,
    // later ones ignored; each part like strtol in base 10 (white space, a sign, digits up to the first
    // non-digit) within 32 bits. False when a part holds no digit or leaves that range.
    static bool ReadVersion(std::string_view text, std::array<std::int64_t, 3>& parts);

private:
    void LoadSteps(const std::string& path, bool rawHexAllowed);
    void ReadRawFile(const std::string& path);

    ByteVector m_manifestBytes;
    ByteVector m_firmwareBytes;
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
