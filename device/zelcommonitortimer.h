#pragma once
// The two timers of the link procedure. Each is a CTimerW32 whose expiry, on the timer's own thread,
// calls one further pure operation that CZELDevice implements: the response timer (communication
// monitor) calls OnComMonitorTimer, the poll timer OnPollTimer. They hold no state of their own;
// serialising the expiries with the rest of the link procedure is CZELDevice's task.

#include "transport/timerw32.h"

// Response timer: expiry means the secondary did not answer in time.
class CZELComMonitorTimer : public CTimerW32
{
public:
    // Response time-out, on the response timer's thread.
    virtual void OnComMonitorTimer() = 0;

protected:
    void OnTimer() override { OnComMonitorTimer(); }
};

// Poll timer: expiry starts the next exchange of the link procedure.
class CZELPollTimer : public CTimerW32
{
public:
    // Poll time, on the poll timer's thread.
    virtual void OnPollTimer() = 0;

protected:
    void OnTimer() override { OnPollTimer(); }
};
