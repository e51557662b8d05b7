#pragma once
// One-shot millisecond timer interface.

class CTimer
{
public:
    virtual ~CTimer() = default;
    // Arms the timer once, nMilliseconds from now (replacing an earlier due time); false for a negative value.
    virtual bool Start(int nMilliseconds) = 0;
    // Start with the duration of the last Start (0 if none).
    virtual bool Restart() = 0;
    // Disarms the timer; an expiry callback already running is not interrupted.
    virtual bool Cancel() = 0;
    // Expiry, called on the timer's own thread, once per arming.
    virtual void OnTimer() = 0;
};
