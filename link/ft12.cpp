/*
 * Builds FT1.2 telegrams as byte vectors and turns the parts of a telegram into a trace record.
 * Both builders cut control and address to one byte and close with a checksum, the sum modulo 256
 * of C, A and any user data, before the end character. On the trace side, Osi2TraceRecordOf splits
 * the control bits and takes the function name from Ft12FunctionName, which reads a constant
 * table. No call leaves state behind, so the order of calls is free.
 */
#include "link/ft12.h"

#include "transport/async.h"

namespace
{
// Function names by function code (C & 0x0F). Transmitted telegrams carry the primary's names and
// received ones the secondary's, whatever their PRM bit says.
constexpr const char* kInvalidFunction = "Invalid Function !";
struct FunctionNames
{
    const char* transmitted; // primary to secondary
    const char* received;    // secondary to primary
};
// The row's position is the function code, so rows must keep their order; sixteen of them cover
// every value the mask lets through.
constexpr FunctionNames kFunctionNames[16] = {
    // {transmitted, received}         function
    {"RES0", "ANR1"},                     // 0
    {"RES1", "REJ1"},                     // 1
    {kInvalidFunction, kInvalidFunction}, // 2
    {"D", kInvalidFunction},              // 3
    {"DNR", kInvalidFunction},            // 4
    {kInvalidFunction, kInvalidFunction}, // 5
    {kInvalidFunction, kInvalidFunction}, // 6
    {"TD2", kInvalidFunction},            // 7
    {"RQD3", "D"},                        // 8
    {"RQS", "ANR2"},                      // 9
    {"RQD1", "REJ2"},                     // 10
    {"RQD2", "S1"},                       // 11
    {kInvalidFunction, kInvalidFunction}, // 12
    {kInvalidFunction, kInvalidFunction}, // 13
    {kInvalidFunction, kInvalidFunction}, // 14
    {"RQT", "TD1"},                       // 15
};

// The length indicator counts C and A besides the user data.
constexpr unsigned kLengthOverhead = 2;
} // namespace

ByteVector Ft12FixedTelegram(unsigned control, unsigned address)
{
    const std::uint8_t c = control & 0xFF;
    const std::uint8_t a = address & 0xFF;
    // The carry is dropped: C 0x49 and A 0xFE add up to 0x147 and give 0x47.
    const std::uint8_t cs = (c + a) & 0xFF;
    return ByteVector{kFt12StartFixed, c, a, cs, kFt12End};
}

// An empty result means the user data was refused, so callers must test for it before sending.
ByteVector Ft12VariableTelegram(unsigned control, unsigned address, const ByteVector& userData)
{
    // Outside 1..253 bytes the length indicator cannot describe the telegram.
    if (userData.size() < kFt12MinUserData || userData.size() > kFt12MaxUserData)
        return ByteVector();
    const std::uint8_t c = control & 0xFF;
    const std::uint8_t a = address & 0xFF;
    // At most 253 + 2 = 255, the largest value one byte holds.
    const std::uint8_t length = static_cast<std::uint8_t>(userData.size() + kLengthOverhead);
    unsigned sum = c + a;
    ByteVector telegram;
    // Eight bytes surround the user data: six ahead of it, then checksum and end character.
    telegram.reserve(userData.size() + 8);
    telegram.insert(telegram.end(), {kFt12StartVariable, length, length, kFt12StartVariable, c, a});
    for (std::uint8_t b : userData)
    {
        telegram.push_back(b);
        sum += b;
    }
    telegram.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    telegram.push_back(kFt12End);
    return telegram;
}

// Takes a whole control byte as well as a bare code: 0x7B is masked to 11, "RQD2" when sent and
// "S1" otherwise.
const char* Ft12FunctionName(int direction, unsigned function)
{
    const FunctionNames& names = kFunctionNames[function & kControlFunctionMask];
    return direction == kTraceSent ? names.transmitted : names.received;
}

Osi2TraceRecord Osi2TraceRecordOf(int direction, int kind, unsigned control, unsigned address,
                                  unsigned checksum, const ByteVector& userData)
{
    Osi2TraceRecord r;
    r.direction = direction;
    r.kind = kind;
    // A missing byte is recorded as 0, just like a real zero.
    r.firstByte = userData.size() > 0 ? userData[0] : 0;
    r.secondByte = userData.size() > 1 ? userData[1] : 0;
    r.prm = (control & kControlPrm) != 0;
    r.fcbOrAcd = (control & kControlFcbAcd) != 0;
    r.fcvOrDfc = (control & kControlFcvDfc) != 0;
    // A single character carries no control field, so the function keeps the record's initial
    // value.
    if (kind != kTraceKindSingleChar)
        r.function = Ft12FunctionName(direction, control);
    r.address = address;
    r.checksum = checksum;
    return r;
}
