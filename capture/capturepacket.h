#pragma once
// The units of a capture: one packet per telegram as it crossed the line (or per run of bytes the
// receive assembler could not read), and the interface the packets were seen on. No Qt, no I/O.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Capture
{
// Directions, the same numbers as the trace hooks' (0 received, 1 sent).
constexpr int kReceived = 0;
constexpr int kSent = 1;

// pcapng link type of a Sarvik capture: LINKTYPE_USER0. The packet's bytes are the raw telegram as
// it was on the line (68 L L 68 C A ... CS 16, 10 C A CS 16 or E5), nothing in front.
constexpr std::uint16_t kLinkType = 147;
// The range of the user link types (LINKTYPE_USER0..USER15); a reader accepts no other.
constexpr std::uint16_t kLinkTypeUserFirst = 147;
constexpr std::uint16_t kLinkTypeUserLast = 162;

// Longest packet a Sarvik capture holds: an FT1.2 telegram is at most 261 bytes, and a run of
// unreadable bytes is cut into packets of at most this size.
constexpr std::uint32_t kSnapLength = 4096;

// Microseconds since 1970-01-01 UTC on the wall clock, the clock the trace table's time stamps come
// from (a capture and the table show the same time for the same telegram).
std::int64_t NowMicroseconds();
// The same for a moment on the steady clock (the clock the ports stamp their chunks with), taken
// back from now on the wall clock.
std::int64_t MicrosecondsAt(std::chrono::steady_clock::time_point moment);
} // namespace Capture

// One packet: a complete telegram, or bytes the assembler discarded (`problem` says why).
struct CapturePacket
{
    std::int64_t timestampUs = 0; // Capture::NowMicroseconds() when the bytes were seen
    int direction = Capture::kReceived;
    std::vector<std::uint8_t> bytes;
    // Empty for a telegram that passed all checks (or was sent); for unreadable bytes the reason
    // ("Wrong checksum", "Data stream out of sync", ...), written to the file as the packet comment.
    std::string problem;
    std::uint32_t interfaceId = 0; // index of the interface in its section (always 0 when written)

    bool IsTelegram() const { return problem.empty(); }
    bool operator==(const CapturePacket& o) const
    {
        return timestampUs == o.timestampUs && direction == o.direction && bytes == o.bytes &&
               problem == o.problem && interfaceId == o.interfaceId;
    }
    bool operator!=(const CapturePacket& o) const { return !(*this == o); }
};

// The line the packets were seen on: written as the capture's one Interface Description Block.
struct CaptureInterface
{
    std::string device;         // the serial device ("/dev/ttyUSB0"): if_name
    std::uint32_t baudRate = 0; // bit/s: if_speed (0: not written)
    int osi2Address = 0;        // in if_description ("Sarvik TLS FT1.2, OSI 2 address 1")
    unsigned osi7Address = 0;   // in the interface's comment ("OSI 7 address 3")
    std::uint16_t linkType = Capture::kLinkType;
    std::uint32_t snapLength = Capture::kSnapLength;

    bool operator==(const CaptureInterface& o) const
    {
        return device == o.device && baudRate == o.baudRate && osi2Address == o.osi2Address &&
               osi7Address == o.osi7Address && linkType == o.linkType && snapLength == o.snapLength;
    }
    bool operator!=(const CaptureInterface& o) const { return !(*this == o); }
};
