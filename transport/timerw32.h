#pragma once
// One-shot timer with a thread of its own, created running at construction.
//
// Threads: Start, Restart, Cancel and Stop from any thread, also from inside OnTimer; the timer
// thread is the only caller of OnTimer. Guarded by m_lock: the due time, the armed flag, the
// duration and the stop request.
//
// OnTimer belongs to a derived class, so the most-derived destructor calls Stop() first: it
// disarms the timer, waits for a running callback to finish and ends the thread.

#include "transport/timer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class CTimerW32 : public CTimer
{
public:
    CTimerW32();
    ~CTimerW32() override;
    CTimerW32(const CTimerW32&) = delete;
    CTimerW32& operator=(const CTimerW32&) = delete;

    bool Start(int nMilliseconds) override;
    bool Restart() override;
    bool Cancel() override;

    // Disarms the timer and ends its thread after a running OnTimer has returned; idempotent.
    // Called from OnTimer itself it only ends the thread once the callback returns.
    void Stop();

private:
    void ThreadProc();

    using Clock = std::chrono::steady_clock;
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_duration = 0;
    bool m_armed = false;
    bool m_stop = false;
    Clock::time_point m_due{};
    std::thread m_thread;
};
