#pragma once
// FT1.2 telegrams (IEC 60870-5-1 format class FT1.2 with the IEC 60870-5-2 control field, one-byte
// address): the characters, the control-field bits, the builders of both telegram formats and the
// OSI 2 trace record of a telegram. Shared by the parser, the link and the offline decoder.
//
// Threads: stateless; any thread.

#include "transport/bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>

// FT1.2 characters.
constexpr std::uint8_t kFt12SingleChar = 0xE5;    // single-character acknowledge
constexpr std::uint8_t kFt12StartFixed = 0x10;    // start of a fixed-length telegram
constexpr std::uint8_t kFt12StartVariable = 0x68; // start of a variable-length telegram (sent twice)
constexpr std::uint8_t kFt12End = 0x16;           // end character of both telegram formats

// Control-field bits.
constexpr unsigned kControlPrm = 0x40;          // primary message (PRM)
constexpr unsigned kControlFcbAcd = 0x20;       // frame count bit / access demand
constexpr unsigned kControlFcvDfc = 0x10;       // frame count bit valid / data flow control
constexpr unsigned kControlFunctionMask = 0x0F; // function code

// User data of a variable-length telegram: L = length + 2 must fit the one-byte length indicator.
constexpr std::size_t kFt12MinUserData = 1;
constexpr std::size_t kFt12MaxUserData = 253;

// Kinds in the OSI 2 trace record.
constexpr int kTraceKindVariable = 0;
constexpr int kTraceKindFixed = 1;
constexpr int kTraceKindSingleChar = 2;

// 10 C A CS 16.
ByteVector Ft12FixedTelegram(unsigned control, unsigned address);
// 68 L L 68 C A data CS 16; empty unless 1..253 bytes of user data.
ByteVector Ft12VariableTelegram(unsigned control, unsigned address, const ByteVector& userData);

// Display name of a function code (C & 0x0F) for a direction (kTraceReceived / kTraceSent).
const char* Ft12FunctionName(int direction, unsigned function);

// The OSI 2 trace record of one telegram, as the trace hook carries it.
struct Osi2TraceRecord
{
    int direction = 0;
    int kind = 0;
    unsigned firstByte = 0;  // first user-data byte, 0 without
    unsigned secondByte = 0; // second user-data byte, 0 without
    bool prm = false;
    bool fcbOrAcd = false;
    bool fcvOrDfc = false;
    std::string function; // empty for the single character
    unsigned address = 0;
    unsigned checksum = 0;
};
Osi2TraceRecord Osi2TraceRecordOf(int direction, int kind, unsigned control, unsigned address,
                                  unsigned checksum, const ByteVector& userData);
