// CFirmwareImage, the S-record codec: the rules of one record line (which decide the error code), the
// split of the text into lines, and ParseRecords, which turns the text into the image's segments.

#include "firmware/firmwareimage.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

// A record's bytes (count, address, data, checksum) sum to this modulo 256.
constexpr unsigned kChecksumTotal = 0xFF;

// Record types and the number of address bytes of the data records.
constexpr char kTypeHeader = '0';
constexpr char kTypeData24 = '2';
constexpr char kTypeData32 = '3';
constexpr char kTypeEnd32 = '7';
constexpr char kTypeEnd24 = '8';
constexpr std::size_t kAddressBytes24 = 3;
constexpr std::size_t kAddressBytes32 = 4;
// Characters before the rest of a record: type (2) and count (2).
constexpr std::size_t kRecordHeadChars = 4;

// Value of a hexadecimal digit, -1 for any other character.
constexpr std::array<std::int8_t, 256> MakeHexTable()
{
    std::array<std::int8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = -1;
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i)
    {
        table['a' + i] = static_cast<std::int8_t>(10 + i);
        table['A' + i] = static_cast<std::int8_t>(10 + i);
    }
    return table;
}
constexpr std::array<std::int8_t, 256> kHexDigit = MakeHexTable();

inline int HexDigit(char c)
{
    return kHexDigit[static_cast<unsigned char>(c)];
}

// White space as the C locale's isspace sees it.
inline bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads text the way strtol(text, base 16) does: leading white space, a sign and a "0x" are taken,
// reading stops at the first non-digit; false only when no digit at all can be read.
bool ReadHex(std::string_view text, std::int64_t& value)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigit(text[i + 2]) >= 0)
        i += 2;
    std::uint64_t result = 0;
    std::size_t digits = 0;
    // Record fields hold at most 8 digits, so the sum cannot overflow; stop growing it anyway.
    for (; i < n; ++i)
    {
        const int digit = HexDigit(text[i]);
        if (digit < 0)
            break;
        if (digits < 15)
            result = result * 16 + static_cast<unsigned>(digit);
        ++digits;
    }
    if (digits == 0)
        return false;
    value = negative ? -static_cast<std::int64_t>(result) : static_cast<std::int64_t>(result);
    return true;
}

// One group of (at most) two characters as a byte: the low 8 bits of its lenient value.
inline bool ReadByteGroup(const char* p, std::size_t length, std::uint8_t& byte)
{
    if (length == 2)
    {
        const int high = HexDigit(p[0]);
        const int low = HexDigit(p[1]);
        if ((high | low) >= 0)
        {
            byte = static_cast<std::uint8_t>(high * 16 + low);
            return true;
        }
    }
    std::int64_t value = 0;
    if (!ReadHex(std::string_view(p, length), value))
        return false;
    byte = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) & 0xFFu);
    return true;
}

// A record line decoded by CheckRecord's rules.
struct DecodedRecord
{
    std::size_t count = 0;        // byte count
    std::uint8_t bytes[256] = {}; // the bytes after the count (address, data, checksum)
};

// Address bytes of the data record type of an address mode, 0 if the line is no such record.
std::size_t DataAddressBytes(std::string_view line, std::uint8_t addressMode)
{
    if (line.size() < 2 || line[0] != 'S')
        return 0;
    if (addressMode == CFirmwareImage::kAddressMode24 && line[1] == kTypeData24)
        return kAddressBytes24;
    if (addressMode == CFirmwareImage::kAddressMode32 && line[1] == kTypeData32)
        return kAddressBytes32;
    return 0;
}

// The address field of a data record, read as one unsigned hexadecimal number.
std::uint32_t RecordAddress(std::string_view line, std::size_t addressBytes)
{
    std::int64_t value = 0;
    if (!ReadHex(line.substr(kRecordHeadChars, 2 * addressBytes), value))
        return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}

// Checks one line (the order of the checks decides the code) and decodes its bytes; false for an empty line.
bool DecodeRecord(std::string_view line, std::uint8_t addressMode, DecodedRecord& record)
{
    if (line.empty())
        return false;

    const std::string_view type = line.substr(0, 2);
    bool accepted = type.size() == 2 && type[0] == 'S';
    if (accepted)
    {
        const char digit = type[1];
        if (addressMode == CFirmwareImage::kAddressMode32)
            accepted = digit == kTypeHeader || digit == kTypeData32 || digit == kTypeEnd32;
        else
            accepted = digit == kTypeHeader || digit == kTypeData24 || digit == kTypeEnd24;
    }
    if (!accepted)
        throw CFirmwareException::Make(CFirmwareException::kRecordType, {type});

    if (line.size() < kRecordHeadChars)
        throw CFirmwareException::Make(CFirmwareException::kRecordSize, {std::to_string(line.size())});

    std::int64_t count = 0;
    if (!ReadHex(line.substr(2, 2), count))
        throw CFirmwareException::Make(CFirmwareException::kRecordByteCounter);

    const std::string_view rest = line.substr(kRecordHeadChars);
    if (count < 0 || rest.size() != 2 * static_cast<std::uint64_t>(count))
        throw CFirmwareException::Make(CFirmwareException::kRecordLength);
    // Two hexadecimal characters cannot count beyond 255, so the bytes fit.
    record.count = static_cast<std::size_t>(count);

    unsigned sum = static_cast<unsigned>(record.count) & 0xFFu;
    const char* p = rest.data();
    for (std::size_t i = 0; i < record.count; ++i, p += 2)
    {
        std::uint8_t byte = 0;
        if (!ReadByteGroup(p, 2, byte))
            throw CFirmwareException::Make(CFirmwareException::kRecordBinaryData);
        record.bytes[i] = byte;
        sum = (sum + byte) & 0xFFu;
    }
    if (sum != kChecksumTotal)
        throw CFirmwareException::Make(CFirmwareException::kRecordChecksum);

    // A data record must at least hold its address and checksum, or it has no place for data.
    const std::size_t addressBytes = DataAddressBytes(line, addressMode);
    if (addressBytes != 0 && record.count < addressBytes + 1)
        throw CFirmwareException::Make(CFirmwareException::kRecordSize, {std::to_string(line.size())});
    // Data past the last address would wrap to the boot area or be refused by the bootloader in the
    // middle of an upgrade, after the erase: such an image is refused here, before anything is sent.
    if (addressBytes != 0)
    {
        const std::uint64_t top = addressBytes == kAddressBytes24 ? 0xFFFFFFu : 0xFFFFFFFFu;
        const std::uint64_t address = RecordAddress(line, addressBytes);
        const std::size_t size = record.count - addressBytes - 1;
        if (size != 0 && address + size - 1 > top)
        {
            char digits[9];
            std::snprintf(digits, sizeof digits, "%0*" PRIX64, static_cast<int>(2 * addressBytes), address);
            throw CFirmwareException::Make(CFirmwareException::kRecordBeyondTop, {digits});
        }
    }
    return true;
}

// Calls f(line) for each line of the text. CR LF, LF and a lone CR each end a line: the files of every
// Linux tool end lines with LF, older ones with CR LF or CR. Nothing else of a line is trimmed.
template <typename F> void ForEachLine(const ByteVector& bytes, F&& f)
{
    const char* text = reinterpret_cast<const char*>(bytes.data());
    const std::size_t size = bytes.size();
    // The next CR and the next LF at or after pos, each found by memchr only once it has been passed.
    const auto find = [&](char c, std::size_t from)
    {
        const void* hit = from < size ? std::memchr(text + from, c, size - from) : nullptr;
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text) : size;
    };
    std::size_t nextCr = find('\r', 0);
    std::size_t nextLf = find('\n', 0);
    std::size_t pos = 0;
    for (;;)
    {
        if (nextCr < pos)
            nextCr = find('\r', pos);
        if (nextLf < pos)
            nextLf = find('\n', pos);
        const std::size_t end = std::min(nextCr, nextLf);
        f(std::string_view(text + pos, end - pos));
        if (end == size)
            break;
        pos = end + 1;
        if (text[end] == '\r' && pos < size && text[pos] == '\n')
            ++pos;
    }
}

} // namespace

void CFirmwareImage::ParseRecords()
{
    m_segments.clear();
    // Every data record becomes a run of one buffer: (address, where its bytes are, how many). Joining the
    // runs is what a segment per record and the first merge give, without an allocation per line.
    struct Run
    {
        std::uint32_t address;
        std::uint32_t size;
        std::size_t offset;
    };
    std::vector<Run> runs;
    // A data record line holds at least 14 characters; most of a file is such lines.
    runs.reserve(m_firmwareBytes.size() / 64);
    ByteVector bytes;
    bytes.reserve(m_firmwareBytes.size() / 2);
    DecodedRecord record;
    ForEachLine(m_firmwareBytes,
                [&](std::string_view line)
                {
                    if (!DecodeRecord(line, m_addressMode, record))
                        return;
                    const std::size_t addressBytes = DataAddressBytes(line, m_addressMode);
                    if (addressBytes == 0)
                        return;
                    const std::uint8_t* data = record.bytes + addressBytes;
                    const std::size_t size = record.count - addressBytes - 1;
                    runs.push_back(Run{RecordAddress(line, addressBytes), static_cast<std::uint32_t>(size),
                                       bytes.size()});
                    bytes.insert(bytes.end(), data, data + size);
                });

    // Every tool writes records in ascending order; only other files pay for the sort. Stable, so records
    // at one address keep their order in the file, as the segments' merge keeps them.
    const auto byAddress = [](const Run& a, const Run& b) { return a.address < b.address; };
    const bool inFileOrder = std::is_sorted(runs.begin(), runs.end(), byAddress);
    if (!inFileOrder)
        std::stable_sort(runs.begin(), runs.end(), byAddress);

    // A run starting where the current segment ends joins it (an empty run included); any other starts
    // the next segment. Overlapping runs stay segments of their own, as the merge leaves them.
    struct Stretch
    {
        std::uint32_t address;
        std::uint64_t end;
        std::size_t first; // index of its first run
        std::size_t last;  // one past its last run
    };
    std::vector<Stretch> stretches;
    for (std::size_t i = 0; i < runs.size(); ++i)
    {
        const Run& run = runs[i];
        if (!stretches.empty() && stretches.back().end == run.address)
        {
            stretches.back().end += run.size;
            stretches.back().last = i + 1;
        }
        else
        {
            stretches.push_back(
                Stretch{run.address, static_cast<std::uint64_t>(run.address) + run.size, i, i + 1});
        }
    }
    // With two or more records the merge drops every empty segment, even when all are empty.
    if (runs.size() >= 2)
        stretches.erase(std::remove_if(stretches.begin(), stretches.end(),
                                       [](const Stretch& s) { return s.end == s.address; }),
                        stretches.end());

    m_segments.reserve(stretches.size());
    for (const Stretch& stretch : stretches)
    {
        auto segment = std::make_unique<FW_SEGMENT>();
        segment->address = stretch.address;
        if (inFileOrder && stretches.size() == 1 && stretch.first == 0 && stretch.last == runs.size())
        {
            segment->data = std::move(bytes); // the whole buffer, in order: no copy
        }
        else if (inFileOrder)
        {
            // Runs in file order lie back to back in the buffer.
            const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(runs[stretch.first].offset);
            segment->data.assign(begin, begin + static_cast<std::ptrdiff_t>(stretch.end - stretch.address));
        }
        else
        {
            segment->data.reserve(static_cast<std::size_t>(stretch.end - stretch.address));
            for (std::size_t i = stretch.first; i < stretch.last; ++i)
            {
                const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(runs[i].offset);
                segment->data.insert(segment->data.end(), begin, begin + runs[i].size);
            }
        }
        m_segments.push_back(std::move(segment));
    }
    AlignSegments();
    MergeSegments();
}

void CFirmwareImage::CheckRecord(std::string_view line) const
{
    DecodedRecord record;
    DecodeRecord(line, m_addressMode, record);
}

void CFirmwareImage::AddDataRecord(std::string_view line)
{
    const std::size_t addressBytes = DataAddressBytes(line, m_addressMode);
    if (addressBytes == 0)
        return;
    const std::size_t dataStart = kRecordHeadChars + 2 * addressBytes;
    // Too short for address and checksum: CheckRecord refuses such a line, and it has no data anyway.
    if (line.size() < dataStart + 2)
        return;
    auto segment = std::make_unique<FW_SEGMENT>();
    segment->address = RecordAddress(line, addressBytes);
    const std::size_t dataEnd = line.size() - 2;
    segment->data.reserve((dataEnd - dataStart + 1) / 2);
    for (std::size_t i = dataStart; i < dataEnd; i += 2)
    {
        std::uint8_t byte = 0;
        // An unreadable group cannot pass CheckRecord; on its own this operation takes it as 0.
        ReadByteGroup(line.data() + i, std::min<std::size_t>(2, dataEnd - i), byte);
        segment->data.push_back(byte);
    }
    m_segments.push_back(std::move(segment));
}
