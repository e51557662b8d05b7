#pragma once
// The ranges of the device's values and the one strict number reader, shared by every program in
// tools/ (no Qt: zel-sim uses it too). A value out of range is refused, never wrapped or clamped.
// Threads: any.

#include <string>

namespace DeviceRanges
{
// OSI 2 (link) address of a device: 255 addresses all secondaries at once, so no device has it.
constexpr int kOsi2Min = 0;
constexpr int kOsi2Max = 254;
// OSI 7 (DE) address: one byte; 255 is the DE channel "all channels".
constexpr int kOsi7Min = 0;
constexpr int kOsi7Max = 255;
} // namespace DeviceRanges

// A decimal number of digits only (no sign, no blanks, no base prefix) from min to max.
bool ParseDecimal(const std::string& text, long long min, long long max, long long& value);
