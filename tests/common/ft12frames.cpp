/*
 * Builds link frames as hex text without keeping any state, so the caller toggles the frame count
 * bit itself. Each named function picks a control byte, sets that bit where it is given one, and
 * passes it to Fixed or Variable, which add start bytes, checksum and end byte. User data goes
 * through Hex and back through ToHex, so its case and spacing come out uniform and frames compare
 * as plain strings.
 */
#include "tests/common/ft12frames.h"

#include "tests/common/testutil.h"

namespace
{
// Control fields of the TLS link: PRM 0x40, FCB 0x20, FCV 0x10, function in the low four bits.
constexpr unsigned kRqs = 0x49;
constexpr unsigned kRes0 = 0x40;
constexpr unsigned kRqd3 = 0x58;
constexpr unsigned kUserData = 0x53;
constexpr unsigned kUserDataNoReply = 0x54;
constexpr unsigned kFcb = 0x20;
constexpr unsigned kStatusOfLink = 0x0B;
constexpr unsigned kSecondaryUserData = 0x08;
constexpr unsigned kBroadcast = 0xFF;

// Only ever sets the bit, so the constants passed in must have it clear: 0x58 becomes 0x78.
unsigned WithFcb(unsigned control, bool fcb)
{
    return fcb ? control | kFcb : control;
}
} // namespace

namespace Ft12
{
std::string Fixed(unsigned control, unsigned address)
{
    const auto c = static_cast<std::uint8_t>(control);
    const auto a = static_cast<std::uint8_t>(address);
    // The checksum is the sum modulo 256: 0x49 + 0xFF = 0x148 gives 48.
    return ToHex({0x10, c, a, static_cast<std::uint8_t>(c + a), 0x16});
}

std::string Variable(unsigned control, unsigned address, const std::string& userData)
{
    const ByteVector data = Hex(userData);
    // The length counts control and address too, so one byte covers at most 253 bytes of user
    // data.
    const auto length = static_cast<std::uint8_t>(data.size() + 2);
    const auto c = static_cast<std::uint8_t>(control);
    const auto a = static_cast<std::uint8_t>(address);
    ByteVector frame{0x68, length, length, 0x68, c, a};
    // The four header bytes stay out of the sum: 08, 01 and user data 01 02 give 0C.
    unsigned sum = c + a;
    for (std::uint8_t b : data)
    {
        frame.push_back(b);
        sum += b;
    }
    frame.push_back(static_cast<std::uint8_t>(sum));
    frame.push_back(0x16);
    return ToHex(frame);
}

std::string RequestStatus(unsigned address)
{
    return Fixed(kRqs, address);
}

std::string ResetLink(unsigned address)
{
    return Fixed(kRes0, address);
}

std::string Poll(bool fcb, unsigned address)
{
    return Fixed(WithFcb(kRqd3, fcb), address);
}

std::string UserData(bool fcb, unsigned address, const std::string& telegram)
{
    return Variable(WithFcb(kUserData, fcb), address, telegram);
}

std::string Broadcast(bool fcb, const std::string& telegram)
{
    return Variable(WithFcb(kUserDataNoReply, fcb), kBroadcast, telegram);
}

std::string StatusOfLink(unsigned address)
{
    return Fixed(kStatusOfLink, address);
}

std::string Answer(unsigned address, const std::string& telegram)
{
    return Variable(kSecondaryUserData, address, telegram);
}
} // namespace Ft12
