/*
 * Probes the addresses of a range at each rate, one at a time, on a worker thread. Run opens the
 * port for a rate and calls Probe, which arms the probe, sends the request and sleeps until
 * OnShortFrame records an answer, the deadline passes or Stop is called. The stop flag is also
 * checked by both loops of Run.
 */
#include "device/stationscanner.h"

#include "device/zelnumbers.h"
#include "transport/baudrate.h"

namespace
{
constexpr unsigned kMaxAddress = 254; // 255 is the broadcast address, which no station answers
} // namespace

CStationScanner::~CStationScanner()
{
    Stop();
    Wait();
    Close();
}

int CStationScanner::ProbeCount(const Plan& plan)
{
    // Checked before the unsigned subtraction below, which would wrap if first exceeded last.
    if (plan.first < 1 || plan.last > kMaxAddress || plan.first > plan.last || plan.timeoutMs <= 0)
        return 0;
    // Both ends count: addresses 1 to 199 at three rates give 597 probes.
    return static_cast<int>(plan.last - plan.first + 1) * static_cast<int>(plan.baudRates.size());
}

long long CStationScanner::ExpectedDurationMs(const Plan& plan)
{
    return static_cast<long long>(ProbeCount(plan)) * plan.timeoutMs;
}

bool CStationScanner::Start(const Plan& plan)
{
    if (m_running || ProbeCount(plan) == 0)
        return false;
    // A finished thread stays joinable until joined, and assigning over a joinable std::thread
    // terminates the program.
    Wait();
    m_stop = false;
    m_running = true;
    m_thread = std::thread(&CStationScanner::Run, this, plan);
    return true;
}

void CStationScanner::Stop()
{
    {
        // Without the lock the notification could fall between the waiter's check of m_stop and
        // its sleep, and be lost.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_answered.notify_all();
}

void CStationScanner::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CStationScanner::Run(Plan plan)
{
    const int total = ProbeCount(plan);
    int done = 0;
    Outcome outcome = kCompleted;
    for (int rate : plan.baudRates)
    {
        if (m_stop)
            break;
        Close();
        if (!OpenLink(plan.port, BaudRateToIdOr115200(rate)))
        {
            outcome = kOpenFailed;
            break;
        }
        for (unsigned address = plan.first; address <= plan.last && !m_stop; ++address)
        {
            const int answerMs = Probe(address, plan.timeoutMs);
            // An answer within the first millisecond is 0, so silence needs the separate value -1.
            if (answerMs >= 0)
                OnStationFound(address, rate, answerMs);
            OnScanProgress(++done, total);
        }
    }
    // A failed open keeps its outcome even if Stop was called as well.
    if (outcome == kCompleted && m_stop)
        outcome = kStopped;
    Close();
    m_running = false;
    OnScanFinished(outcome);
}

int CStationScanner::Probe(unsigned address, int timeoutMs)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_armed = true;
        m_probed = address;
        m_answerMs = -1;
        m_sent = Clock::now();
    }
    // The request goes out after arming, so an answer faster than this thread still finds the probe.
    const bool sent = TxShort(Osi2::kRequestStatusOfLink, address);
    std::unique_lock<std::mutex> guard(m_lock);
    // The deadline runs from m_sent, taken before sending: if sending takes 10 of 100 ms, 90
    // remain. A failed send skips the wait.
    if (sent)
        m_answered.wait_until(guard, m_sent + std::chrono::milliseconds(timeoutMs),
                              [this] { return m_answerMs >= 0 || m_stop; });
    m_armed = false;
    return m_answerMs;
}

void CStationScanner::OnShortFrame(unsigned control, unsigned address)
{
    // Only a secondary's Status of Link from the address in hand counts; a late answer to an earlier
    // probe carries that probe's address and is ignored.
    const bool statusOfLink =
        (control & kControlFunctionMask) == Osi2::kFunctionStatusOfLink && !(control & kControlPrm);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The first answer wins; a duplicate would otherwise overwrite its time.
        if (!statusOfLink || !m_armed || address != m_probed || m_answerMs >= 0)
            return;
        m_answerMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_sent).count());
    }
    m_answered.notify_all();
}
