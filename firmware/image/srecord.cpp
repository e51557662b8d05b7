// The S-record codec: the checks of one record line and the lenient reading of its fields.

#include "firmware/image/srecord.h"
#include "firmware/image/ctext.h"

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace SRecord
{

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

// Reads text the way strtol(text, base 16) does: leading white space, a sign and a "0x" are taken,
// reading stops at the first non-digit; false only when no digit at all can be read.
bool ReadHex(std::string_view text, std::int64_t& value)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && CText::IsSpace(text[i]))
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

} // namespace

std::size_t DataAddressBytes(std::string_view line, std::uint8_t addressMode)
{
    if (line.size() < 2 || line[0] != 'S')
        return 0;
    if (addressMode == kAddressMode24 && line[1] == kTypeData24)
        return kAddressBytes24;
    if (addressMode == kAddressMode32 && line[1] == kTypeData32)
        return kAddressBytes32;
    return 0;
}

std::uint32_t Address(std::string_view line, std::size_t addressBytes)
{
    std::int64_t value = 0;
    if (!ReadHex(line.substr(kRecordHeadChars, 2 * addressBytes), value))
        return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}

bool Decode(std::string_view line, std::uint8_t addressMode, Record& record)
{
    if (line.empty())
        return false;

    const std::string_view type = line.substr(0, 2);
    bool accepted = type.size() == 2 && type[0] == 'S';
    if (accepted)
    {
        const char digit = type[1];
        if (addressMode == kAddressMode32)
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
        const std::uint64_t address = Address(line, addressBytes);
        const std::size_t size = record.count - addressBytes - 1;
        if (size != 0 && address + size - 1 > top)
        {
            throw CFirmwareException::Make(CFirmwareException::kRecordBeyondTop,
                                           {AddressDigits(address, addressMode)});
        }
    }
    return true;
}

std::string AddressDigits(std::uint64_t address, std::uint8_t addressMode)
{
    const int width = addressMode == kAddressMode32 ? 2 * kAddressBytes32 : 2 * kAddressBytes24;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%0*" PRIX64, width, address);
    return digits;
}

bool DecodeData(std::string_view line, std::uint8_t addressMode, Record& record, Data& data)
{
    if (!Decode(line, addressMode, record))
        return false;
    const std::size_t addressBytes = DataAddressBytes(line, addressMode);
    if (addressBytes == 0)
        return false;
    data.address = Address(line, addressBytes);
    data.bytes = record.bytes + addressBytes;
    data.size = record.count - addressBytes - 1;
    return true;
}

bool ReadDataLenient(std::string_view line, std::uint8_t addressMode, std::uint32_t& address,
                     ByteVector& bytes)
{
    const std::size_t addressBytes = DataAddressBytes(line, addressMode);
    if (addressBytes == 0)
        return false;
    bytes.clear();
    address = Address(line, addressBytes);
    const std::size_t dataStart = kRecordHeadChars + 2 * addressBytes;
    // Too short for address and checksum: Decode refuses such a line, and it has no data anyway.
    if (line.size() < dataStart + 2)
        return false;
    const std::size_t dataEnd = line.size() - 2;
    bytes.reserve((dataEnd - dataStart + 1) / 2);
    for (std::size_t i = dataStart; i < dataEnd; i += 2)
    {
        std::uint8_t byte = 0;
        // An unreadable group cannot pass Decode; read on its own it is taken as 0.
        ReadByteGroup(line.data() + i, std::min<std::size_t>(2, dataEnd - i), byte);
        bytes.push_back(byte);
    }
    return true;
}

} // namespace SRecord
