#pragma once
// The simulator's own reading of the two line protocols it serves: FT1.2 telegrams (the TLS link, as the
// secondary sees them) and the bootloader frames of the firmware flasher. Both assemblers take bytes as
// they come off the line and hand out complete units; neither knows about the other or about the
// product's framing code.
//
// Threads: used only on the simulator's thread; no lock of their own.

#include "sim/simtypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simft12
{
// Characters of IEC 60870-5-1 format class FT1.2.
constexpr std::uint8_t kSingleAck = 0xE5;     // single control character: positive acknowledgement
constexpr std::uint8_t kStartFixed = 0x10;    // start of a fixed-length telegram
constexpr std::uint8_t kStartVariable = 0x68; // start of a variable-length telegram (twice)
constexpr std::uint8_t kEnd = 0x16;           // end character
constexpr std::size_t kFixedLength = 5;       // 10 C A CS 16
constexpr int kMinL = 3;                      // C, A and at least one user-data byte
constexpr std::uint8_t kBroadcastAddress = 255;

// Control field of the IEC 60870-5-2 link layer.
constexpr std::uint8_t kPrm = 0x40; // sent by the primary
constexpr std::uint8_t kFcb = 0x20; // frame count bit (primary) / access demand (secondary)
constexpr std::uint8_t kFcv = 0x10; // frame count bit valid (primary) / data flow control
constexpr std::uint8_t kFunctionMask = 0x0F;

// Functions of the primary.
constexpr int kFnResetLink = 0;  // RES0
constexpr int kFnUserData = 3;   // D, send/confirm
constexpr int kFnNoReply = 4;    // DNR, send/no reply
constexpr int kFnPollClass2 = 8; // RQD3 as TLS numbers it: request user data
constexpr int kFnStatus = 9;     // RQS, request status of link
// Functions of the secondary.
constexpr int kFnRespData = 8;    // user data answer
constexpr int kFnRespStatus = 11; // status of link

struct Telegram
{
    enum class Kind
    {
        Fixed,
        Variable,
    };
    Kind kind = Kind::Fixed;
    std::uint8_t control = 0;
    std::uint8_t address = 0;
    ZelSimBytes userData; // variable length only
    ZelSimBytes raw;      // start to end character
};

ZelSimBytes BuildFixed(std::uint8_t control, std::uint8_t address);
// userData: 1 to 253 bytes.
ZelSimBytes BuildVariable(std::uint8_t control, std::uint8_t address, const ZelSimBytes& userData);

// Receive side. Bytes that start no telegram are skipped; a telegram whose header is inconsistent
// loses only its first byte, so a real telegram hidden behind noise is still found; a telegram whose
// checksum or end is wrong is dropped whole.
class Assembler
{
public:
    // Appends the bytes and moves every complete telegram to `out`; `bad` counts the rejected ones.
    void Feed(const std::uint8_t* bytes, std::size_t count, std::vector<Telegram>& out, int& bad);
    // Whether part of a telegram waits for more bytes.
    bool HasPartial() const { return !m_buffer.empty(); }
    void Reset() { m_buffer.clear(); }

private:
    ZelSimBytes m_buffer; // bytes not yet resolved, starting with a start character
};

// One line of text describing a telegram for the verbose log ("RQD3 FCB=1 A=1").
std::string Describe(const ZelSimBytes& raw, bool fromPrimary);
} // namespace simft12

namespace simosl
{
// Bootloader characters and commands of the firmware flasher.
constexpr std::uint8_t kEnq = 0x05; // enquiry, unframed
constexpr std::uint8_t kStx = 0x02; // start of a frame
constexpr std::uint8_t kEtx = 0x03; // end of a frame
constexpr std::uint8_t kAck = 0x06; // accepted
constexpr std::uint8_t kNak = 0x15; // refused
constexpr std::uint8_t kCmdEraseAA = 0xAA;
constexpr std::uint8_t kCmdEraseAB = 0xAB;
constexpr std::uint8_t kCmdReset = 0xCC;
constexpr std::uint8_t kCmdBlock24 = 0x24; // block with a 24-bit address
constexpr std::uint8_t kCmdBlock32 = 0x32; // block with a 32-bit address
constexpr std::size_t kFrameOverhead = 5;  // STX, N, command, checksum, ETX

struct Unit
{
    enum class Kind
    {
        Enquiry,
        Frame,   // STX N command payload checksum ETX, end character and checksum checked
        Garbage, // a run of bytes outside any frame, or a frame whose end character is wrong
    };
    Kind kind = Kind::Garbage;
    std::uint8_t command = 0;
    ZelSimBytes payload;
    bool checksumOk = false; // block commands: payload + checksum sum to 0; others: checksum 0
    ZelSimBytes raw;
};

class Assembler
{
public:
    // Appends the bytes and moves every complete unit to `out`. A run of garbage inside one call gives
    // one unit, so noise is refused once and not byte by byte.
    void Feed(const std::uint8_t* bytes, std::size_t count, std::vector<Unit>& out);
    bool HasPartial() const { return !m_buffer.empty(); }
    // Hands out the incomplete frame as garbage (its sender stopped in the middle).
    Unit TakePartial();
    void Reset() { m_buffer.clear(); }

private:
    ZelSimBytes m_buffer; // an incomplete frame, starting with STX
};

std::string Describe(const Unit& unit);
} // namespace simosl
