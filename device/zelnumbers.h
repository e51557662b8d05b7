#pragma once
// The protocol numbers of the ZEL devices: the TLS OSI 7 catalogue (image codes, function groups,
// application identifiers, DE types, telegram offsets) and the OSI 2 primary station's numbers.

#include <cstddef>

// TLS OSI 7 catalogue of the ZEL devices.
namespace Osi7
{
// Signal image codes (TLS image numbers of the signal heads).
constexpr unsigned kImageRed = 107;
constexpr unsigned kImageYellow = 108;
constexpr unsigned kImageGreen = 109;
constexpr unsigned kImageYellowRed = 110;
constexpr unsigned kImageYellowFlasher = 61;

// Image state byte: bits 0-1 off / on / flashing; bits 4-7 (commands) flashing period in 200 ms.
constexpr unsigned kImageStateOff = 0;
constexpr unsigned kImageStateOn = 1;
constexpr unsigned kImageStateFlashing = 2;
constexpr unsigned kImageStateMask = 0x03;
constexpr unsigned kImageStateFlashingBit = 0x02;
constexpr int kFlashPeriodUnitMs = 200;

// Function groups.
constexpr unsigned kFgTraffic = 1;
constexpr unsigned kFgSignal = 4;
constexpr unsigned kFgSystem = 254;

// Application identifiers used by the requests of this station.
constexpr unsigned kAppParameterAssignment = 3;
constexpr unsigned kAppCommand = 5;
constexpr unsigned kAppErrorMessageRequest = 17;
constexpr unsigned kAppStatusInfoRequest = 18;
constexpr unsigned kAppParameterRequest = 19;
constexpr unsigned kAppCommandStatusRequest = 21;
// Application identifiers of received telegrams.
constexpr unsigned kAppCommandReply = 133;

// DE types.
constexpr unsigned kDeDefectList = 2;
constexpr unsigned kDeAddressAssignment = 33;
constexpr unsigned kDeIntensity = 49;
constexpr unsigned kDeSignalImage = 55;
constexpr unsigned kDeCurrentMeters = 130;
constexpr unsigned kDeFlasherSync = 131;
constexpr unsigned kDeOsi2Address = 132;
constexpr unsigned kDeVersions = 133;
constexpr unsigned kDeUniqueId = 135;
constexpr unsigned kDeFirmwareUpload = 254;

// DE channel addressing all channels.
constexpr unsigned kChannelAll = 255;

// Intensity levels: 100 full, 10 dim; a received level above 50 counts as full.
constexpr unsigned kIntensityFull = 100;
constexpr unsigned kIntensityDim = 10;
constexpr unsigned kIntensityFullThreshold = 50;

// Positions in an OSI 7 telegram (the user data of a variable-length frame).
constexpr std::size_t kOffsetOsi3Address = 0;
constexpr std::size_t kOffsetLength = 1;
constexpr std::size_t kOffsetFunctionGroup = 2;
constexpr std::size_t kOffsetApplicationId = 3;
constexpr std::size_t kOffsetJobNumber = 4;
constexpr std::size_t kOffsetBlockCount = 5;
constexpr std::size_t kOffsetBlockLength = 6;
constexpr std::size_t kOffsetChannel = 7;
constexpr std::size_t kOffsetDeType = 8;
constexpr std::size_t kOffsetDeData = 9;

// Cyclic request codes of QueueRequest.
constexpr unsigned kCyclicActualValue = 0;
constexpr unsigned kCyclicIntensity = 1;
constexpr unsigned kCyclicDefects = 2;
constexpr unsigned kCyclicVersions = 3;
constexpr unsigned kCyclicUniqueId = 4;
} // namespace Osi7

// The OSI 2 primary station's numbers.
namespace Osi2
{
constexpr unsigned kRequestStatusOfLink = 0x49; // RQS
constexpr unsigned kResetRemoteLink = 0x40;     // RES0
constexpr unsigned kPollFcb0 = 0x58;            // RQD3 with FCV, FCB 0 (0x78 with FCB 1)
constexpr unsigned kUserDataConfirm = 0x53;     // D: PRM, FCV, function 3 (FCB added)
constexpr unsigned kUserDataNoReply = 0x54;     // DNR: PRM, FCV, function 4 (FCB added)
constexpr unsigned kFunctionUserData = 3;
constexpr unsigned kFunctionStatusOfLink = 11; // S1, the secondary's status answer
constexpr unsigned kBroadcastAddress = 255;

constexpr int kResponseTimeoutMs = 100;
constexpr int kPollIntervalMs = 250;
constexpr int kRetries = 5;      // one transmission and at most four repetitions
constexpr int kSubmitKickMs = 1; // a submission brings its request out at once

// Link states (1 is not used).
constexpr unsigned kStateDown = 0;      // link down; RQS sent
constexpr unsigned kStateResetSent = 2; // status received; RES0 sent
constexpr unsigned kStateFirstPoll = 3; // reset acknowledged; first RQD3 sent
constexpr unsigned kStateUp = 4;        // link up
} // namespace Osi2
