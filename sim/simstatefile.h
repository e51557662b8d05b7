#pragma once
// What the simulated device keeps across a restart of the simulator (ZelSimConfig::stateFile): whether
// it is in its flasher, and at which rate the flasher listens. One line of text: "flasher RATE" or
// "normal". Written whole or not at all (a temporary file renamed over it).
//
// Threads: none of its own; called under the front's one lock.

#include <string>

struct SimPersistentState
{
    bool inFlasher = false;
    int flasherRate = 0;
};

// False when the file is absent or unreadable (the device then starts in normal operation).
bool ReadSimState(const std::string& path, SimPersistentState& out);
bool WriteSimState(const std::string& path, const SimPersistentState& state);
