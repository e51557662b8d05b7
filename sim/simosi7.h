#pragma once
// The simulator's own TLS OSI 7 encoding: the telegram carried in the user data of a variable-length
// FT1.2 frame, the numbers of the function groups, application identifiers and DE types a ZEL device
// serves, and the text of a telegram for the verbose log.
//
// Threads: plain functions and constant tables; used on the simulator's thread.

#include "sim/simtypes.h"

#include <cstdint>
#include <string>

namespace simosi7
{
// Function groups.
constexpr int kFgTraffic = 1;
constexpr int kFgSignal = 4;   // signal heads
constexpr int kFgSystem = 254; // device-wide

// Application identifiers.
constexpr int kAppParameterAssignment = 3;
constexpr int kAppCommand = 5;
constexpr int kAppErrorRequest = 17;
constexpr int kAppStatusRequest = 18;
constexpr int kAppParameterRequest = 19;
constexpr int kAppCommandStatusRequest = 21;
constexpr int kAppErrorMessage = 129;
constexpr int kAppStatusInfo = 130;
constexpr int kAppParameterMessage = 131;
constexpr int kAppCommandReply = 133;

// DE types.
constexpr int kDeDefects = 2;
constexpr int kDeAddressAssignment = 33;
constexpr int kDeIntensity = 49;
constexpr int kDeSignalImage = 55;
constexpr int kDeCurrentMeters = 130;
constexpr int kDeFlasherSync = 131;
constexpr int kDeOsi2Address = 132;
constexpr int kDeVersions = 133;
constexpr int kDeIdentifier = 135;
constexpr int kDeFirmwareUpload = 254;

constexpr int kAllChannels = 255;

// Signal image codes.
constexpr int kImageRed = 107;
constexpr int kImageYellow = 108;
constexpr int kImageGreen = 109;
constexpr int kImageYellowRed = 110;
constexpr int kImageYellowFlasher = 61;

constexpr std::uint8_t kImageDataLead = 1; // first DE data byte of a signal image block

// Image state byte.
constexpr int kStateMask = 0x03; // 0 off, 1 on, 2 flashing
constexpr int kStateFlashing = 0x02;
constexpr int kPeriodShift = 4; // bits 4-7: flashing cycle in units of 200 ms
constexpr int kPeriodUnitMs = 200;

// Telegram header: OSI 3 address, length, FG, application, job, block count; then the first block:
// block length N, channel, DE type, N - 2 data bytes.
constexpr std::size_t kHeaderLength = 6;
constexpr std::size_t kMinTelegram = 9;

struct Telegram
{
    int fg = 0;
    int app = 0;
    int job = 0;
    int blocks = 0;
    int channel = 0;
    int de = 0;
    ZelSimBytes data; // DE data of the first block
};

// Reads a telegram strictly: the length byte must count the bytes after it, there must be at least
// one block, and the first block must lie inside the telegram. False for anything else.
bool Parse(const ZelSimBytes& userData, Telegram& out);
// One telegram with one block.
ZelSimBytes Build(int fg, int app, int job, int channel, int de, const ZelSimBytes& data);

std::string Describe(const ZelSimBytes& userData);
} // namespace simosi7
