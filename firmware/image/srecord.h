#pragma once
// The Motorola S-record codec: the rules of one record line (their order decides the error code), the
// lenient reading of its fields, and the split of a text into lines, fed in pieces of any size. It
// knows nothing of what the records fill: CFirmwareImage gathers the data records into its segments.
// Failures are thrown as CFirmwareException.
// Threads: none; free functions, and a splitter owned by the one thread that feeds it.

#include "firmware/image/firmwareexception.h"
#include "transport/bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace SRecord
{

// Address modes: which records a device takes.
constexpr std::uint8_t kAddressMode24 = 0; // S0, S2, S8 with 24-bit addresses
constexpr std::uint8_t kAddressMode32 = 1; // S0, S3, S7 with 32-bit addresses

// One record line decoded by the rules of Decode.
struct Record
{
    std::size_t count = 0;        // byte count
    std::uint8_t bytes[256] = {}; // the bytes after the count (address, data, checksum)
};

// Checks one line for the address mode (codes 8 to 13 and 15, the first failing check's) and decodes its
// bytes; false for an empty line.
bool Decode(std::string_view line, std::uint8_t addressMode, Record& record);

// Address bytes of the data record type of the address mode, 0 if the line is no such record.
std::size_t DataAddressBytes(std::string_view line, std::uint8_t addressMode);

// The address field of a data record with addressBytes address bytes, read as one hexadecimal number.
std::uint32_t Address(std::string_view line, std::size_t addressBytes);

// An address as the messages show it: upper-case hexadecimal, 6 digits in mode 0 and 8 in mode 1.
std::string AddressDigits(std::uint64_t address, std::uint8_t addressMode);

// The data bytes of a line Decode accepted: nullptr with size 0 when it is no data record of the mode.
struct Data
{
    std::uint32_t address = 0;
    const std::uint8_t* bytes = nullptr; // inside the Record
    std::size_t size = 0;
};
// Decode, then where a data record of the mode writes; false when the line carries no data record.
bool DecodeData(std::string_view line, std::uint8_t addressMode, Record& record, Data& data);

// The data bytes of a data record line read without Decode's checks, an unreadable group as 0 (what a
// line shorter than its address and checksum gives: nothing). False when it is no data record of the mode.
bool ReadDataLenient(std::string_view line, std::uint8_t addressMode, std::uint32_t& address,
                     ByteVector& bytes);

// Splits a text fed in pieces into lines. CR LF, LF and a lone CR each end a line: the files of every
// Linux tool end lines with LF, older ones with CR LF or CR. Nothing else of a line is trimmed; what
// follows the last line end is a line too (empty when the text ends with one).
class LineSplitter
{
public:
    // Calls line(std::string_view) for every line the piece completes. A line that runs on into the next
    // piece is kept until then.
    template <typename F> void Feed(const char* piece, std::size_t size, F&& line);
    // Calls line for what is left after the last line end; the splitter is then empty again.
    template <typename F> void Finish(F&& line);

private:
    std::string m_partial; // the unfinished line of the pieces so far
    bool m_skipLf = false; // the last piece ended with CR: an LF at the next piece's start belongs to it
};

// Calls line for each line of a whole text, as a LineSplitter fed with it once.
template <typename F> void ForEachLine(const char* text, std::size_t size, F&& line)
{
    LineSplitter splitter;
    splitter.Feed(text, size, line);
    splitter.Finish(line);
}

template <typename F> void LineSplitter::Feed(const char* text, std::size_t size, F&& line)
{
    std::size_t pos = 0;
    if (m_skipLf && size > 0)
    {
        m_skipLf = false;
        if (text[0] == '\n')
            pos = 1;
    }
    // The next CR and the next LF at or after pos, each found by memchr only once it has been passed.
    const auto find = [&](char c, std::size_t from)
    {
        const void* hit = from < size ? std::memchr(text + from, c, size - from) : nullptr;
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text) : size;
    };
    std::size_t nextCr = find('\r', pos);
    std::size_t nextLf = find('\n', pos);
    while (pos < size)
    {
        if (nextCr < pos)
            nextCr = find('\r', pos);
        if (nextLf < pos)
            nextLf = find('\n', pos);
        const std::size_t end = std::min(nextCr, nextLf);
        if (end == size)
        {
            m_partial.append(text + pos, size - pos);
            return;
        }
        if (m_partial.empty())
        {
            line(std::string_view(text + pos, end - pos));
        }
        else
        {
            m_partial.append(text + pos, end - pos);
            line(std::string_view(m_partial));
            m_partial.clear();
        }
        pos = end + 1;
        if (text[end] == '\r')
        {
            if (pos < size && text[pos] == '\n')
                ++pos;
            else if (pos == size)
                m_skipLf = true;
        }
    }
}

template <typename F> void LineSplitter::Finish(F&& line)
{
    line(std::string_view(m_partial));
    m_partial.clear();
    m_skipLf = false;
}

} // namespace SRecord
