#pragma once
// Numbers of the pcapng format that the writer and the reader share (block types, option codes).

#include <cstdint>

namespace Pcapng
{
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;  // Section Header Block
constexpr std::uint32_t kInterface = 0x00000001;      // Interface Description Block
constexpr std::uint32_t kSimplePacket = 0x00000003;   // Simple Packet Block
constexpr std::uint32_t kEnhancedPacket = 0x00000006; // Enhanced Packet Block
constexpr std::uint32_t kObsoletePacket = 0x00000002; // Packet Block (obsolete)
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t kMajorVersion = 1;
constexpr std::uint16_t kMinorVersion = 0;
constexpr std::uint64_t kSectionLengthUnknown = ~std::uint64_t(0);

// Options (code, length, value padded to 32 bits), ended by opt_endofopt.
constexpr std::uint16_t kOptEnd = 0;
constexpr std::uint16_t kOptComment = 1;
constexpr std::uint16_t kShbHardware = 2;
constexpr std::uint16_t kShbOs = 3;
constexpr std::uint16_t kShbUserAppl = 4;
constexpr std::uint16_t kIfName = 2;
constexpr std::uint16_t kIfDescription = 3;
constexpr std::uint16_t kIfSpeed = 8;
constexpr std::uint16_t kIfTsresol = 9;
constexpr std::uint16_t kIfTsoffset = 14;
constexpr std::uint16_t kEpbFlags = 2;

// epb_flags bits 0-1: the direction.
constexpr std::uint32_t kFlagsDirectionMask = 0x3;
constexpr std::uint32_t kFlagsInbound = 0x1;
constexpr std::uint32_t kFlagsOutbound = 0x2;

// if_tsresol 6: time stamps in microseconds.
constexpr std::uint8_t kTsresolMicroseconds = 6;

// Block header (type, total length) and trailer (total length).
constexpr std::uint32_t kBlockOverhead = 12;

// The texts that carry the addresses in the interface block.
constexpr char kDescriptionLead[] = "Sarvik TLS FT1.2, OSI 2 address ";
constexpr char kCommentLead[] = "OSI 7 address ";
} // namespace Pcapng
