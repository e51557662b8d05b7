#include "transport/timerw32.h"

CTimerW32::CTimerW32() : m_thread(&CTimerW32::ThreadProc, this) {}

CTimerW32::~CTimerW32()
{
    Stop();
}

bool CTimerW32::Start(int nMilliseconds)
{
    if (nMilliseconds < 0)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stop)
        return false;
    m_duration = nMilliseconds;
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(nMilliseconds);
    // A thread already waiting for an earlier due time re-checks when it wakes; only an earlier
    // due time needs it woken now. Re-arming on every exchange then costs no extra wake-up.
    const bool wake = !m_armed || due < m_due;
    m_due = due;
    m_armed = true;
    if (wake)
        m_wake.notify_all();
    return true;
}

bool CTimerW32::Restart()
{
    int duration;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        duration = m_duration;
    }
    return Start(duration);
}

bool CTimerW32::Cancel()
{
    // No wake-up: the thread finds the timer disarmed when its wait ends and goes back to sleep.
    std::lock_guard<std::mutex> guard(m_lock);
    m_armed = false;
    return true;
}

void CTimerW32::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_armed = false;
        m_stop = true;
        m_wake.notify_all();
    }
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach(); // called from OnTimer: the thread ends as soon as the callback returns
    else
        m_thread.join();
}

void CTimerW32::ThreadProc()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;)
    {
        if (m_stop)
            return;
        if (!m_armed)
        {
            m_wake.wait(lock);
            continue;
        }
        if (Clock::now() < m_due)
        {
            // Woken early by Start, Cancel or Stop: re-check what we are armed for.
            m_wake.wait_until(lock, m_due);
            continue;
        }
        m_armed = false; // one expiry per arming
        lock.unlock();
        OnTimer();
        lock.lock();
    }
}
