/*
 * Builds capture files in memory as byte vectors. The integer writers append fields in a chosen
 * byte order, options and blocks wrap a payload in its code or type and lengths, and the section,
 * interface and packet builders fill a body and hand it to the block builder. Joining the results
 * in sequence gives a file. No byte order is remembered between calls, so a big-endian file needs
 * the flag on each one.
 */
#pragma once
// pcapng blocks built by hand for the capture tests, from the format's layout alone (not from the
// writer), so crafted and damaged files can be written byte by byte.

#include "transport/bytes.h"

#include <cstdint>
#include <string>

namespace PcapngBlocks
{
inline void Put16(ByteVector& out, std::uint16_t v, bool big = false)
{
    if (big)
        out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    else
        out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
}
inline void Put32(ByteVector& out, std::uint32_t v, bool big = false)
{
    // Little-endian shifts by 0, 8, 16, 24 and big-endian by 24 down to 0, so 0x1A2B3C4D becomes
    // 4D 3C 2B 1A or 1A 2B 3C 4D.
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * (big ? 3 - i : i))));
}
// One option: code, length, value padded to 32 bits.
inline ByteVector Option(std::uint16_t code, const ByteVector& value, bool big = false)
{
    ByteVector out;
    Put16(out, code, big);
    // The length counts the value without its padding: one byte gives length 1, then three zeros.
    Put16(out, std::uint16_t(value.size()), big);
    out.insert(out.end(), value.begin(), value.end());
    while (out.size() % 4)
        out.push_back(0);
    return out;
}
inline ByteVector Text(const std::string& s)
{
    return ByteVector(s.begin(), s.end());
}
inline ByteVector End()
{
    return ByteVector(4, 0);
}
// type, total length, body, total length; `total` overrides the leading length, `trailing` the other.
inline ByteVector Block(std::uint32_t type, const ByteVector& body, bool big = false, long total = -1,
                        long trailing = -1)
{
    // Twelve bytes are the type and the two lengths. The body is not padded here, so callers bring
    // a multiple of 4.
    const std::uint32_t length = std::uint32_t(body.size() + 12);
    ByteVector out;
    Put32(out, type, big);
    Put32(out, total < 0 ? length : std::uint32_t(total), big);
    out.insert(out.end(), body.begin(), body.end());
    Put32(out, trailing < 0 ? length : std::uint32_t(trailing), big);
    return out;
}
inline ByteVector SectionHeader(bool big = false, std::uint16_t major = 1)
{
    ByteVector body;
    Put32(body, 0x1A2B3C4D, big);
    Put16(body, major, big);
    Put16(body, 0, big);
    // Section length of all ones: not specified.
    Put32(body, 0xFFFFFFFF, big);
    Put32(body, 0xFFFFFFFF, big);
    return Block(0x0A0D0D0A, body, big);
}
inline ByteVector Interface(std::uint16_t linkType = 147, const ByteVector& options = End(), bool big = false,
                            std::uint32_t snap = 4096)
{
    ByteVector body;
    Put16(body, linkType, big);
    Put16(body, 0, big);
    Put32(body, snap, big);
    // Options go in as given, so the caller supplies the end marker or leaves it out on purpose.
    body.insert(body.end(), options.begin(), options.end());
    return Block(1, body, big);
}
// An Enhanced Packet Block; flags < 0 leaves epb_flags out.
inline ByteVector Packet(std::uint32_t id, std::uint64_t ts, const ByteVector& data, long flags = 1,
                         bool big = false, long captured = -1, const ByteVector& extra = ByteVector())
{
    ByteVector body;
    Put32(body, id, big);
    Put32(body, std::uint32_t(ts >> 32), big);
    Put32(body, std::uint32_t(ts), big);
    // Overrides the claimed captured length alone; the original length and the data stay true.
    Put32(body, captured < 0 ? std::uint32_t(data.size()) : std::uint32_t(captured), big);
    Put32(body, std::uint32_t(data.size()), big);
    body.insert(body.end(), data.begin(), data.end());
    while (body.size() % 4)
        body.push_back(0);
    if (flags >= 0)
    {
        ByteVector f;
        Put32(f, std::uint32_t(flags), big);
        const ByteVector opt = Option(2, f, big);
        body.insert(body.end(), opt.begin(), opt.end());
    }
    body.insert(body.end(), extra.begin(), extra.end());
    const ByteVector end = End();
    body.insert(body.end(), end.begin(), end.end());
    return Block(6, body, big);
}
inline ByteVector Cat(std::initializer_list<ByteVector> parts)
{
    ByteVector out;
    for (const ByteVector& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
} // namespace PcapngBlocks
