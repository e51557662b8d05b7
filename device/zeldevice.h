#pragma once
// CZELDevice: the master station towards one ZEL traffic-light controller. It is the OSI 2 primary
// station of the TLS link (establishment, polling, repetition, link loss) running on its two timers,
// and the TLS OSI 7 layer above it (the single request slot, job numbers, the cyclic request queue,
// the OSI 7 trace and the command builders). No Qt here; the bridge (CZELDeviceBridge) derives from it and
// turns the upward operations into signals.
//
// From below (CTlsOsi2, reader thread): OnAck, OnShortFrame, OnLongFrame.
// From the timers (their own threads): OnComMonitorTimer (response timer), OnPollTimer (poll timer).
// From the owner (GUI thread): Connect, Disconnect, the command builders, QueueRequest, Shutdown.
// Going up (overridden by the bridge): LinkStateChanged, OnTraceOSI7, OnTelegram, and from the
// layers below OnTraceOSI2 and OnTraceAsync.
// Going sideways: every telegram and every run of unreadable bytes, as a CapturePacket, to the
// capture sink the owner attached (SetCaptureSink); from the framing layer's capture hooks, on the
// thread that saw the bytes: the reader thread for what is received, the thread that sends for what
// is sent (frames are sent after leaving the locks, so the sink is never called under one).
//
// Threads and locks:
// - m_linkLock (re-entrant) is held around every entry: Connect, Disconnect, OnAck, OnShortFrame,
//   OnLongFrame, OnPollTimer, OnComMonitorTimer and every command submission. It guards the link
//   members (state, retry counter, FCB, control, addresses, last request sent, link-up flag), what
//   each timer was armed for, the generation and the holder's collected steps. Each entry
//   therefore sees and leaves a consistent state.
// - m_deviceLock (re-entrant) guards the request slot (pending flag, request buffer, broadcast flag),
//   the job counter and the cyclic request queue. It is taken inside m_linkLock or alone
//   (QueueRequest), never the other way round, and no other lock is taken while it is held.
// - A timer expiry that lost the race to an answer (the timer fired while an answer held the link
//   lock, and the answer cancelled or re-armed it) finds out from what the timer was armed for and
//   does nothing.
// - No upward operation and no write to the port runs under either lock. While it holds the link
//   lock an entry only decides: it collects its frames (TxShort, TxLong, with their traces
//   OnTraceOSI2 and OnTraceAsync) and its reports (LinkStateChanged, OnTraceOSI7, OnTelegram) in
//   the order the procedure takes them; when it has left the lock, the same thread makes them in
//   that order. A receiver may therefore close the port (joining the reader thread) or call
//   Connect, Disconnect, a builder or QueueRequest; a call it makes delivers its own steps before
//   it returns. Reports raised by Connect and Disconnect run on the caller's thread. A frame waits
//   for the receivers of the reports decided before it (the response time-out counts from the
//   decision), so a receiver on a device thread must be quick (the bridge only emits queued signals).
// - Connect and Disconnect start a new generation. A frame (with the OSI 7 trace of its request)
//   decided in an earlier one is not sent any more: the exchange it belonged to was abandoned.
//   Reports already decided are still made.
// - Under the link lock the device waits only for leaf locks (the device lock, the timers' own
//   locks), never for another thread or for the line.
// - Shutdown() stops everything without holding a lock: it closes the port (joining the reader
//   thread) and stops both timers (joining their threads); steps not yet made are dropped. It must
//   be called on the owner's thread, never from an upward operation.

#include "capture/capturesink.h"
#include "device/linestatistics.h"
#include "device/zelcommonitortimer.h"
#include "device/zelnumbers.h"
#include "link/tlsosi2.h"
#include "transport/bytes.h"
#include "transport/criticalsectionw32.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The fields of the OSI 7 trace record of one telegram (what OnTraceOSI7 receives).
struct Osi7TraceRecord
{
    int length = 0;
    std::string functionGroup;
    std::string applicationId;
    int jobNumber = 0;
    int blockCount = 0;
    ByteVector data; // from the first block's length byte to the end
};

class CZELDevice : public CTlsOsi2, public CZELComMonitorTimer, public CZELPollTimer
{
public:
    CZELDevice();
    ~CZELDevice() override;
    CZELDevice(const CZELDevice&) = delete;
    CZELDevice& operator=(const CZELDevice&) = delete;

    // Stops the port's reader thread and both timer threads; idempotent. The destructor calls it
    // first, and every most-derived class must call it first in its own destructor. Owner's thread
    // only, never from an upward operation.
    void Shutdown();

    // ---- Link procedure (owner's thread) ----
    // Starts the establishment from state 0 towards the device at these addresses (port open).
    void Connect(int nOSI2Address, unsigned nOSI7Address);
    // Stops all timing; the link is reported down.
    void Disconnect();
    // True while the link is up.
    bool IsLinkUp() const;
    // The OSI 7 (DE) address given to the last Connect; 0 before the first. Any thread.
    unsigned Osi7Address() const
    {
        std::lock_guard<CCriticalSectionW32> lock(m_linkLock);
        return m_osi7Address;
    }

    // ---- Command builders (owner's thread): true when accepted into the request slot ----
    // Signal image command: image code and image state byte.
    bool SetSetpoint(int nImage, int nState);
    // Intensity command: level 100 when bFull, else 10.
    bool SetIntensityLevel(bool bFull);
    // Current-meter request.
    bool RequestCurrentMeters();
    // Flasher synchronisation; DE channel 255 with bOSI7Broadcast, sent without reply to OSI 2
    // address 255 with bOSI2Broadcast. False for a count above 255.
    bool SyncFlashers(bool bOSI7Broadcast, bool bOSI2Broadcast, unsigned nCycles, unsigned nSecond);
    // Gives the device a new OSI 2 address (it answers under that address afterwards).
    bool AssignOSI2Address(int nAddress);
    // Address assignment: 1, nP1, nP2, nOSI7Address to DE channel = the OSI 2 address.
    bool AssignOSI7Address(int nP1, int nP2, int nOSI7Address);
    // Hands the device's serial line to its firmware flasher.
    bool EnterFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures);

    // The image state byte of a flashing setpoint for a cycle period in milliseconds.
    static unsigned FlashingStateCode(int nCyclePeriodMs);

    // ---- OSI 7 layer ----
    // Appends a cyclic request code (Osi7::kCyclic...) to the queue; any thread.
    void QueueRequest(unsigned code);
    // True while a request waits in the slot to be sent.
    bool IsRequestPending() const;
    // Trace text of a function group, "unknown (n)" when it has none.
    static std::string FunctionGroupName(unsigned fg);
    // Trace text of an application identifier, "unknown (n)" when it has none.
    static std::string ApplicationIdName(unsigned id);
    // The OSI 7 trace record of user data; reads only the bytes that are there.
    static Osi7TraceRecord DescribeTelegram(const ByteVector& userData);

    // ---- Upward operations (empty here) ----
    // The link came up (true) or is down (false: on Connect, Disconnect and every link loss).
    virtual void LinkStateChanged(bool bLinkUp) {}
    // OSI 7 trace record of a request sent or a telegram received (layer 13).
    virtual void OnTraceOSI7(int layer, int direction, int length, const std::string& functionGroup,
                             const std::string& applicationId, int jobNumber, int blockCount,
                             const ByteVector& data)
    {
    }
    // User data of a variable-length telegram received while the link is up.
    virtual void OnTelegram(const ByteVector& userData) {}

    // ---- From below and from the timers ----
    void OnError(const std::string& text) override {}
    void OnAck() override;
    void OnShortFrame(unsigned control, unsigned address) override;
    void OnLongFrame(unsigned control, unsigned address, const ByteVector& userData) override;
    void OnComMonitorTimer() override;
    // Counting hooks of the framing layer, into the line statistics.
    void OnTelegramPassed(int direction, int kind) override;
    void OnAssemblyError(int error) override;

    // Attaches the sink every packet on the line goes to (null detaches); any thread. The sink is
    // called on the thread that saw the bytes, with no lock held; a packet being handed over while
    // the sink is replaced still reaches the old one, which the device keeps alive until then.
    void SetCaptureSink(std::shared_ptr<CCaptureSink> sink);
    // Capture hooks of the framing layer, into the sink.
    void OnCaptureTelegram(int direction, const ByteVector& frame) override;
    void OnCaptureUnreadable(const ByteVector& bytes, const char* reason,
                             std::chrono::steady_clock::time_point firstArrival) override;

    // The line's counters (lock-free; any thread may read a snapshot or reset them).
    CLineStatistics& Statistics() { return m_statistics; }
    const CLineStatistics& Statistics() const { return m_statistics; }
    void OnPollTimer() override;

protected:
    using Clock = std::chrono::steady_clock;
    // The clock the timer armings are remembered by; a test may run the procedure on its own clock.
    virtual Clock::time_point Now() const { return Clock::now(); }

    // Fills the request buffer from the oldest queue code; true when a request is now pending.
    bool BuildCyclicRequest();
    // Takes the pending request out of the slot and sends it (as user data or broadcast).
    void SendPendingRequest();
    // OSI 7 trace of user data (direction 0 received, 1 sent); reads only the bytes that are there.
    void TraceTelegram(int direction, const ByteVector& userData);

private:
    // One thing the link procedure does after leaving its locks: a frame for the port or a report.
    struct Outgoing
    {
        enum class Kind
        {
            kShort,     // TxShort(control, address)
            kLong,      // TxLong(control, address, data)
            kLinkState, // LinkStateChanged(linkUp)
            kTraceOsi7, // TraceTelegram(direction, data)
            kTelegram,  // OnTelegram(data)
        };
        explicit Outgoing(Kind k = Kind::kShort) : kind(k) {}
        Kind kind;
        unsigned control = 0;
        unsigned address = 0;
        int direction = 0;
        bool linkUp = false;
        ByteVector data;
        unsigned generation = 0; // of the link procedure when the step was decided
        // Frames, and the OSI 7 trace of a request about to go out: what a new generation drops.
        bool IsTransmission() const;
    };
    using Steps = std::vector<Outgoing>;
    // Holds the link lock for one entry and collects its steps; the outermost one of a thread makes
    // them after leaving the lock.
    class Entry;
    // Appends a step to the current entry's steps (link lock held).
    void Post(Outgoing step);
    // Makes the steps in order, without a lock held, skipping what a new generation abandoned.
    void Deliver(const Steps& steps);
    bool StillWanted(const Outgoing& step) const;
    void Run(const Outgoing& step);

    // DE channel of a request: the OSI 7 address, all channels, or the OSI 2 address.
    enum class Channel
    {
        kOsi7,
        kAll,
        kOsi2,
    };
    // Common skeleton of every builder: refuse, or fill the slot with one telegram and bring it out.
    bool SubmitRequest(unsigned fg, unsigned applicationId, Channel channel, unsigned deType,
                       const ByteVector& deData, bool bBroadcast);
    // Empties the request buffer and appends one single-block telegram with the next job number
    // (both locks held).
    void ComposeRequest(unsigned fg, unsigned applicationId, Channel channel, unsigned deType,
                        const ByteVector& deData);
    unsigned ChannelByte(Channel channel) const;
    int NextJobNumber();
    // Reaction to 0xE5 or a fixed-length telegram; isShort with its function code.
    void HandleAnswer(bool isShort, unsigned function);
    // Answer accepted in state 4: a pending request goes out, otherwise the next poll is timed.
    void ContinueAfterAnswer();
    void ResetLink();
    // Sets the control field and posts the fixed-length frame to the device (link lock held).
    void SendShort(unsigned control);
    // Post a frame, or the OSI 7 trace of user data, to the entry's steps (link lock held).
    void PostShort(unsigned control, unsigned address);
    void PostLong(unsigned control, unsigned address, const ByteVector& userData);
    void PostTrace(int direction, const ByteVector& userData);
    void PostLinkState(bool bLinkUp);

    // Timer arming with what it was armed for (link lock held).
    void ArmResponseTimer(int ms);
    void ArmPollTimer(int ms);
    void CancelResponseTimer();
    void CancelPollTimer();
    // True, and the arming consumed, when an expiry is the one the timer was last armed for.
    bool TakeExpiry(bool& armed, Clock::time_point due);

    mutable CCriticalSectionW32 m_linkLock;
    bool m_shutDown = false;   // set by Shutdown: entries do nothing afterwards
    int m_entryDepth = 0;      // entries the lock's holder is inside
    Steps* m_steps = nullptr;  // the holder's outermost entry's steps
    unsigned m_generation = 0; // advanced by Connect and Disconnect

    // Link members (m_linkLock).
    bool m_linkUp = false;
    unsigned m_osi7Address = 0;
    int m_osi2Address = 0;
    int m_retryCounter = Osi2::kRetries;
    unsigned m_linkState = Osi2::kStateDown;
    bool m_fcb = false;
    unsigned m_control = 0;
    ByteVector m_lastRequestSent;
    // The last frame sent was a broadcast, which nothing answers: there is no frame to repeat.
    bool m_lastSentBroadcast = false;
    // What each timer is armed for: armed flag and due time of the last arming.
    bool m_responseArmed = false;
    // The response timer was armed only to bring a submitted request out: its expiry is no time-out.
    bool m_responseKick = false;
    Clock::time_point m_responseDue{};
    bool m_pollArmed = false;
    Clock::time_point m_pollDue{};

    // Request slot and queue (m_deviceLock).
    mutable CCriticalSectionW32 m_deviceLock;
    int m_jobCounter = 0;
    bool m_pending = false;
    ByteVector m_requestBuffer;
    bool m_broadcast = false;
    std::deque<std::uint32_t> m_cyclicQueue;

    // The capture sink; read and replaced with the atomic shared_ptr operations, no lock.
    std::shared_ptr<CCaptureSink> m_captureSink;

    // Atomic counters, no lock (see linestatistics.h).
    CLineStatistics m_statistics;
};
