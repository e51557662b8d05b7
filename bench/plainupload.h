#pragma once
// The plain loop of the upload benchmarks, the rig's floor with no product code on the flasher line:
// one thread writes each block frame with write() and waits for its answer with poll() and read(),
// nothing else. The TLS link before it (up, the switch to the flasher) goes through the device layer,
// as every upload's does. Shared by bench_upgrade (the window) and bench_flash (sarvik-fw flash).

#include "sim/zelsimulator.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct PlainBlock
{
    std::uint32_t address;
    std::vector<std::uint8_t> data;
};

struct PlainResult
{
    bool ok = false;
    std::string error;
    // First block written to the last block's answer read, on the loop's own clock.
    std::chrono::steady_clock::duration upload{};
};

// Brings the TLS link up at `baud` and sends the switch to the flasher, as a face does before the
// flasher line is opened; false when the link does not come up or the switch is not taken.
bool SwitchToFlasher(ZelSimulator& sim, int baud);

// On a simulator already switched: opens the line at `baud` (9600 or 115200), enquires until the
// flasher answers, erases (0xAA for product 2, else 0xAB) and writes the blocks (24-bit addresses for
// product 2, else 32-bit), each answered before the next.
PlainResult RunPlainUpload(ZelSimulator& sim, int baud, int product, const std::vector<PlainBlock>& blocks);
