#pragma once
// A CZELDevice on a clock of the test's own, for the deterministic tests: the real timer threads still
// run, but their expiries are dropped; the test advances the clock and fires the expiries itself
// (ExpireResponse, ExpirePoll), so a test is a fixed sequence of entries on the test's thread.

#include "device/zeldevice.h"

#include <chrono>

class ManualClockDevice : public CZELDevice
{
public:
    // The timer threads' expiries are dropped; the test fires them on its own clock.
    void OnComMonitorTimer() override {}
    void OnPollTimer() override {}
    Clock::time_point Now() const override { return now; }

    // Advances the clock and lets the response (communication-monitor) timer expire.
    void ExpireResponse(int ms)
    {
        now += std::chrono::milliseconds(ms);
        CZELDevice::OnComMonitorTimer();
    }
    // Advances the clock and lets the poll timer expire.
    void ExpirePoll(int ms)
    {
        now += std::chrono::milliseconds(ms);
        CZELDevice::OnPollTimer();
    }

    Clock::time_point now = Clock::now();
};
