/*
 * Cuts the byte streams of two protocols into units, builds telegrams for the first and describes
 * both for the log. The two assemblers share one scheme: new bytes are appended to a buffer,
 * complete units are taken from its front, and an unfinished one waits there for the next call.
 * They differ in what they do with bytes that fit nowhere. The simft12 one skips them and counts
 * only failed starts and telegrams, while the simosl one passes them on as garbage units, so that
 * its user can refuse them.
 */
#include "sim/simframing.h"

#include <cstdio>
#include <string>

namespace
{
std::string HexText(const ZelSimBytes& bytes)
{
    std::string out;
    // Room for a space, two hex digits and the terminating zero.
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        out += buf;
    }
    return out;
}

std::uint8_t Sum(const std::uint8_t* bytes, std::size_t count)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<std::uint8_t>(sum);
}

// Function names (function = C & 0x0F) by who sends them; columns: primary, secondary.
struct FunctionName
{
    const char* primary;
    const char* secondary;
};
// Indexed by the function number, so the order matters and all 16 rows are needed. The sender
// decides the meaning: 8 is RQD3 from the primary but D from the secondary.
constexpr FunctionName kFunctionNames[16] = {
    {"RES0", "ANR1"}, {"RES1", "REJ1"}, {"?2", "?2"},   {"D", "?3"},     {"DNR", "?4"},    {"?5", "?5"},
    {"?6", "?6"},     {"TD2", "?7"},    {"RQD3", "D"},  {"RQS", "ANR2"}, {"RQD1", "REJ2"}, {"RQD2", "S1"},
    {"?12", "?12"},   {"?13", "?13"},   {"?14", "?14"}, {"RQT", "TD1"},
};
} // namespace

namespace simft12
{
ZelSimBytes BuildFixed(std::uint8_t control, std::uint8_t address)
{
    // The checksum keeps the low byte of the sum: control F0 and address 20 give 10.
    return {kStartFixed, control, address, static_cast<std::uint8_t>(control + address), kEnd};
}

ZelSimBytes BuildVariable(std::uint8_t control, std::uint8_t address, const ZelSimBytes& userData)
{
    // L counts control, address and user data, and is sent twice. Three data bytes give L = 5 and
    // a telegram of 11 bytes. As L is one byte, the user data may have at most 253.
    const auto l = static_cast<std::uint8_t>(userData.size() + 2);
    ZelSimBytes out;
    out.reserve(userData.size() + 8);
    for (std::uint8_t b : {kStartVariable, l, l, kStartVariable, control, address})
        out.push_back(b);
    for (std::uint8_t b : userData)
        out.push_back(b);
    out.push_back(static_cast<std::uint8_t>(control + address + Sum(userData.data(), userData.size())));
    out.push_back(kEnd);
    return out;
}

// Appends to `out` and adds to `bad`; neither is cleared here, so the caller can collect over
// several calls.
void Assembler::Feed(const std::uint8_t* bytes, std::size_t count, std::vector<Telegram>& out, int& bad)
{
    m_buffer.insert(m_buffer.end(), bytes, bytes + count);
    std::size_t pos = 0;
    const std::size_t size = m_buffer.size();
    while (pos < size)
    {
        const std::uint8_t* p = m_buffer.data() + pos;
        const std::size_t left = size - pos;
        if (p[0] == kStartFixed)
        {
            // Stopping without moving pos keeps the unfinished telegram in the buffer until more
            // bytes arrive.
            if (left < kFixedLength)
                break;
            // The cast is needed because the sum is an int: F0 + 20 is 0x110 and would never equal
            // the received byte 10.
            if (p[3] != static_cast<std::uint8_t>(p[1] + p[2]) || p[4] != kEnd)
            {
                // A fixed-length start may as well be noise: give up this byte only.
                ++bad;
                ++pos;
                continue;
            }
            Telegram t;
            t.kind = Telegram::Kind::Fixed;
            t.control = p[1];
            t.address = p[2];
            t.raw.assign(p, p + kFixedLength);
            out.push_back(std::move(t));
            pos += kFixedLength;
        }
        else if (p[0] == kStartVariable)
        {
            if (left < 4)
                break;
            const int l = p[1];
            // On an inconsistent header only the start byte is given up, so a real telegram that
            // begins within these bytes is still found.
            if (p[2] != p[1] || p[3] != kStartVariable || l < kMinL)
            {
                ++bad;
                ++pos;
                continue;
            }
            // L leaves out the four header bytes, the checksum and the end byte: L = 5 means 11
            // bytes in all.
            const std::size_t total = static_cast<std::size_t>(l) + 6;
            if (left < total)
                break;
            // The header was consistent, so the length is believed and the whole telegram goes.
            if (p[total - 2] != Sum(p + 4, static_cast<std::size_t>(l)) || p[total - 1] != kEnd)
            {
                ++bad;
                pos += total;
                continue;
            }
            Telegram t;
            t.kind = Telegram::Kind::Variable;
            t.control = p[4];
            t.address = p[5];
            // User data starts after control and address and has L - 2 bytes: for L = 5 these are
            // bytes 6 to 8.
            t.userData.assign(p + 6, p + 4 + l);
            t.raw.assign(p, p + total);
            out.push_back(std::move(t));
            pos += total;
        }
        else
        {
            ++pos; // not a start character: skipped
        }
    }
    // Erased once at the end, because p points into the buffer throughout the loop.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(pos));
}

std::string Describe(const ZelSimBytes& raw, bool fromPrimary)
{
    std::string text;
    char buf[96];
    if (raw.size() == 1 && raw[0] == kSingleAck)
        text = "ACK (E5)";
    else if (raw.size() >= kFixedLength && (raw[0] == kStartFixed || raw[0] == kStartVariable))
    {
        const bool fixed = raw[0] == kStartFixed;
        const std::uint8_t c = fixed ? raw[1] : raw[4];
        const std::uint8_t a = fixed ? raw[2] : raw[5];
        const FunctionName& name = kFunctionNames[c & kFunctionMask];
        // The same two control bits have different names by direction: FCB and FCV from the
        // primary, ACD and DFC from the secondary.
        std::snprintf(buf, sizeof buf, "%s %s %s=%d %s=%d A=%d", fixed ? "fixed" : "variable",
                      fromPrimary ? name.primary : name.secondary, fromPrimary ? "FCB" : "ACD",
                      (c & kFcb) ? 1 : 0, fromPrimary ? "FCV" : "DFC", (c & kFcv) ? 1 : 0, a);
        text = buf;
    }
    else
        text = "unframed";
    return text + "  [" + HexText(raw) + "]";
}
} // namespace simft12

namespace simosl
{
void Assembler::Feed(const std::uint8_t* bytes, std::size_t count, std::vector<Unit>& out)
{
    m_buffer.insert(m_buffer.end(), bytes, bytes + count);
    std::size_t pos = 0;
    const std::size_t size = m_buffer.size();
    // Neighbouring stray bytes collect here into one unit. It is flushed before a recognised unit
    // is added, which keeps `out` in the order of arrival.
    Unit garbage;
    auto flushGarbage = [&]
    {
        if (!garbage.raw.empty())
        {
            garbage.kind = Unit::Kind::Garbage;
            out.push_back(std::move(garbage));
            // A moved-from unit has unspecified contents, so collecting starts again with a new
            // one.
            garbage = Unit{};
        }
    };
    while (pos < size)
    {
        const std::uint8_t* p = m_buffer.data() + pos;
        const std::size_t left = size - pos;
        // Checked only where a unit may start. The same value inside a frame is data, because a
        // frame is consumed as a whole.
        if (p[0] == kEnq)
        {
            flushGarbage();
            Unit u;
            u.kind = Unit::Kind::Enquiry;
            u.raw.assign(p, p + 1);
            out.push_back(std::move(u));
            ++pos;
        }
        else if (p[0] == kStx)
        {
            if (left < 2)
                break;
            const std::size_t n = p[1];
            // The length byte counts the payload alone, which for a block includes its address;
            // the command byte before it is not counted.
            const std::size_t total = n + kFrameOverhead;
            if (left < total)
                break;
            flushGarbage();
            Unit u;
            u.raw.assign(p, p + total);
            // With a wrong end byte the whole stretch becomes one garbage unit and is not searched
            // for another start.
            if (p[total - 1] != kEtx)
                u.kind = Unit::Kind::Garbage;
            else
            {
                u.kind = Unit::Kind::Frame;
                u.command = p[2];
                u.payload.assign(p + 3, p + 3 + n);
                const std::uint8_t checksum = p[3 + n];
                const bool block = u.command == kCmdBlock24 || u.command == kCmdBlock32;
                // A block's payload and checksum must add up to 0 modulo 256, without the command
                // byte: payload 01 02 03 10 sums to 16 hex and needs EA. Other commands must carry
                // a checksum of 0. A mismatch still yields a Frame, so the receiver has to look at
                // checksumOk.
                u.checksumOk =
                    block ? static_cast<std::uint8_t>(Sum(p + 3, n) + checksum) == 0 : checksum == 0;
            }
            out.push_back(std::move(u));
            pos += total;
        }
        else
        {
            garbage.raw.push_back(p[0]);
            ++pos;
        }
    }
    // Also reached when an unfinished frame ends the loop, so stray bytes before it are reported
    // at once while the frame waits.
    flushGarbage();
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(pos));
}

Unit Assembler::TakePartial()
{
    Unit u;
    u.kind = Unit::Kind::Garbage;
    // The swap empties the buffer, so the next Feed starts clean. With nothing pending the unit
    // has no bytes; HasPartial tells beforehand.
    u.raw.swap(m_buffer);
    return u;
}

std::string Describe(const Unit& unit)
{
    std::string text;
    char buf[96];
    switch (unit.kind)
    {
    case Unit::Kind::Enquiry:
        text = "ENQ";
        break;
    case Unit::Kind::Frame:
        if (unit.command == kCmdBlock24 || unit.command == kCmdBlock32)
        {
            const std::size_t addressBytes = unit.command == kCmdBlock24 ? 3 : 4;
            unsigned long address = 0;
            // A block may be shorter than its address; the loop then uses the bytes there are.
            for (std::size_t i = 0; i < addressBytes && i < unit.payload.size(); ++i)
                address = (address << 8) | unit.payload[i];
            // Guards the unsigned subtraction: 2 payload bytes with a 3-byte address count as 0
            // data bytes.
            const std::size_t data =
                unit.payload.size() > addressBytes ? unit.payload.size() - addressBytes : 0;
            // The address is padded to two digits per byte, so 6 or 8 digits show which block
            // command it was.
            std::snprintf(buf, sizeof buf, "block %02X address 0x%0*lX, %zu bytes, checksum %s", unit.command,
                          static_cast<int>(addressBytes * 2), address, data,
                          unit.checksumOk ? "ok" : "WRONG");
        }
        else
        {
            const char* name = unit.command == kCmdEraseAA || unit.command == kCmdEraseAB ? "erase"
                               : unit.command == kCmdReset                                ? "reset"
                                                                                          : "command";
            std::snprintf(buf, sizeof buf, "%s %02X, %zu payload bytes, checksum %s", name, unit.command,
                          unit.payload.size(), unit.checksumOk ? "ok" : "WRONG");
        }
        text = buf;
        break;
    case Unit::Kind::Garbage:
        text = "garbage";
        break;
    }
    return text + "  [" + HexText(unit.raw) + "]";
}
} // namespace simosl
