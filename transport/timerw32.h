#pragma once
// One-shot timer with a thread of its own, created running at construction.
//
// Threads: Start, Restart, Cancel and Stop from any thread, also from inside OnTimer; the timer
// thread is the only caller of OnTimer. The state the thread shares with the object (due time,
// armed flag, duration, stop request, whether a callback runs) lives in a block that both own and
// is guarded by its lock, so the thread never touches the object except to call OnTimer.
//
// OnTimer belongs to a derived class, so the most-derived destructor calls Stop() first: it
// disarms the timer, waits for a running callback to finish and ends the thread. Stop from the
// timer's own callback stops the timer too; the thread then ends as soon as the callback returns,
// without touching the object again, so the object may be destroyed right after (or by) the
// callback. A later Stop or destructor on another thread waits for that callback to return.

#include "transport/timer.h"

#include <chrono>
#include <condition_variable>
#include <memory>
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

    // Disarms the timer for good and ends its thread after a running OnTimer has returned;
    // idempotent. From OnTimer itself it returns at once and the thread ends after the callback.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Shared
    {
        std::mutex lock;
        std::condition_variable wake; // the thread's wake-up, and the end of a callback for Stop
        int duration = 0;
        bool armed = false;
        bool stop = false;
        bool inCallback = false;
        bool threadTaken = false; // Stop has joined or detached the thread
        Clock::time_point due{};
        std::thread::id timerThread;
    };
    static void ThreadProc(std::shared_ptr<Shared> shared, CTimerW32* timer);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread; // joined or detached by Stop, under the shared lock's threadTaken rule
};
