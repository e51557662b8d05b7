/*
 * Lookups in two constant tables translate between rates, ids and device codes; no state is kept,
 * and unmatched input gets a fallback value instead of an error.
 */
#include "transport/baudrate.h"

#include <cstddef>
#include <iterator>

namespace
{
// Bits per second, indexed by BAUD_ID.
constexpr int kRates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// rate, device code
constexpr struct
{
    int rate;
    int code;
} kDeviceCodes[] = {{4800, 2}, {9600, 3}, {19200, 4}, {38400, 5}, {57600, 6}, {115200, 7}};
constexpr int kDeviceCodeOther = 1;
} // namespace

int BaudIdToRate(int baudId)
{
    if (baudId < 0 || static_cast<std::size_t>(baudId) >= std::size(kRates))
        return 0;
    return kRates[baudId];
}

int BaudRateToId(int bitsPerSecond)
{
    // The position found is the id: 9600 sits at index 6, so 6 is returned.
    for (std::size_t id = 0; id < std::size(kRates); ++id)
        if (kRates[id] == bitsPerSecond)
            return static_cast<int>(id);
    return kUnknownBaudId;
}

int BaudRateToIdOr115200(int bitsPerSecond)
{
    const int id = BaudRateToId(bitsPerSecond);
    return id == kUnknownBaudId ? BAUD_115200 : id;
}

int DeviceBaudRateCode(int bitsPerSecond)
{
    for (const auto& entry : kDeviceCodes)
        if (entry.rate == bitsPerSecond)
            return entry.code;
    // 1200 has a BAUD_ID but no device entry, so it ends here with 1.
    return kDeviceCodeOther;
}
