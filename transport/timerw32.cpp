#include "transport/timerw32.h"

CTimerW32::CTimerW32() : m_shared(std::make_shared<Shared>())
{
    m_thread = std::thread(&CTimerW32::ThreadProc, m_shared, this);
}

CTimerW32::~CTimerW32()
{
    Stop();
}

bool CTimerW32::Start(int nMilliseconds)
{
    if (nMilliseconds < 0)
        return false;
    Shared& s = *m_shared;
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.stop)
        return false;
    s.duration = nMilliseconds;
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(nMilliseconds);
    // A thread already waiting for an earlier due time re-checks when it wakes; only an earlier
    // due time needs it woken now. Re-arming on every exchange then costs no extra wake-up.
    const bool wake = !s.armed || due < s.due;
    s.due = due;
    s.armed = true;
    if (wake)
        s.wake.notify_all();
    return true;
}

bool CTimerW32::Restart()
{
    int duration;
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        duration = m_shared->duration;
    }
    return Start(duration);
}

bool CTimerW32::Cancel()
{
    // No wake-up: the thread finds the timer disarmed when its wait ends and goes back to sleep.
    std::lock_guard<std::mutex> guard(m_shared->lock);
    m_shared->armed = false;
    return true;
}

void CTimerW32::Stop()
{
    Shared& s = *m_shared;
    std::unique_lock<std::mutex> guard(s.lock);
    s.armed = false;
    s.stop = true;
    s.wake.notify_all();
    if (std::this_thread::get_id() == s.timerThread)
    {
        // From our own callback: joining would wait for ourselves. Let the thread go; it ends when
        // the callback returns and touches only the shared block from then on.
        if (!s.threadTaken)
        {
            s.threadTaken = true;
            m_thread.detach();
        }
        return;
    }
    if (s.threadTaken)
    {
        // Joined already, or let go by a callback that may still be running: wait for its end.
        s.wake.wait(guard, [&s] { return !s.inCallback; });
        return;
    }
    s.threadTaken = true;
    guard.unlock();
    m_thread.join();
}

void CTimerW32::ThreadProc(std::shared_ptr<Shared> shared, CTimerW32* timer)
{
    Shared& s = *shared;
    std::unique_lock<std::mutex> lock(s.lock);
    s.timerThread = std::this_thread::get_id();
    for (;;)
    {
        if (s.stop)
            return;
        if (!s.armed)
        {
            s.wake.wait(lock);
            continue;
        }
        if (Clock::now() < s.due)
        {
            // Woken early by Start, Cancel or Stop: re-check what we are armed for.
            s.wake.wait_until(lock, s.due);
            continue;
        }
        s.armed = false; // one expiry per arming
        s.inCallback = true;
        lock.unlock();
        timer->OnTimer(); // after a Stop inside it, `timer` may be gone: it is not touched again
        lock.lock();
        s.inCallback = false;
        s.wake.notify_all();
    }
}
