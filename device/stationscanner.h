#pragma once
// CStationScanner: finds the station on the line when its OSI 2 address or rate is not the one
// configured. It opens a port of its own, sends Request Status of Link to each address of a range at
// each rate of a list, waits the link's response time-out for each, and reports every address that
// answers with a valid Status of Link. It sends nothing but Request Status of Link and has nothing to
// do with the link procedure (CZELDevice, Connect): it is a separate primary station for one scan.
//
// Threads: Start, Stop, Wait and the destructor on the owner's thread (the GUI). The scan runs on a
// thread of its own, started by Start; for the scan that thread owns the port: it opens it, reopens
// it for each rate and closes it at the end, so the owner must not touch the port meanwhile. The
// port's reader thread runs OnShortFrame (and OnAck, OnLongFrame, which are ignored).
// Guarded by m_lock: the probe in hand (address, time sent, armed flag) and its answer, which the
// reader thread fills in and the scan thread waits for on m_answered. m_stop is atomic; Stop also
// notifies m_answered so a waiting probe ends at once.
// The upward operations (OnScanProgress, OnStationFound, OnScanFinished) run on the scan thread with
// no lock held. A subclass that overrides them must call Stop() and Wait() first in its destructor.

#include "link/tlsosi2.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CStationScanner : public CTlsOsi2
{
public:
    // What to scan: every address first..last (1..254) at each rate (bits per second), rate by rate.
    struct Plan
    {
        std::string port;
        std::vector<int> baudRates;
        unsigned first = 1;
        unsigned last = 199;
        int timeoutMs = 100; // the link's response time-out
    };
    enum Outcome
    {
        kCompleted,  // every probe of the plan was made
        kStopped,    // Stop ended it early
        kOpenFailed, // the port could not be opened at one of the rates
    };

    CStationScanner() = default;
    ~CStationScanner() override;

    // Starts the scan on its own thread; false (nothing started) while one runs or for an empty or
    // invalid plan. The previous scan's thread is joined first.
    bool Start(const Plan& plan);
    // Ends the scan after the probe in hand, at once if it waits for an answer; returns at once.
    void Stop();
    // Waits for the scan thread to end (it has then closed the port).
    void Wait();
    // True from Start until the scan thread has reported its outcome.
    bool IsRunning() const { return m_running; }

    // Number of probes of a plan (addresses times rates); 0 for an invalid plan.
    static int ProbeCount(const Plan& plan);
    // The longest a plan can take: every probe waiting its full time-out.
    static long long ExpectedDurationMs(const Plan& plan);

    // One probe ended; done of total probes are made.
    virtual void OnScanProgress(int done, int total) {}
    // A valid Status of Link came from the address at this rate, answerMs after the request.
    virtual void OnStationFound(unsigned address, int baudRate, int answerMs) {}
    // The scan ended and the port is closed.
    virtual void OnScanFinished(Outcome outcome) {}

    // Line trouble shows as missing answers; the texts are not reported.
    void OnError(const std::string& text) override {}
    void OnAck() override {}
    void OnShortFrame(unsigned control, unsigned address) override;
    void OnLongFrame(unsigned control, unsigned address, const ByteVector& userData) override {}

private:
    using Clock = std::chrono::steady_clock;

    void Run(Plan plan);
    // Sends the request to the address and waits for its answer; the answer time in ms, or -1.
    int Probe(unsigned address, int timeoutMs);

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};

    std::mutex m_lock;
    std::condition_variable m_answered;
    bool m_armed = false;     // a probe waits for its answer
    unsigned m_probed = 0;    // the address it was sent to
    Clock::time_point m_sent; // when it was sent
    int m_answerMs = -1;      // the answer time, once a valid answer came
};
