#pragma once
// CUpgradeDriver: the one host of the upgrade sequence (CUpgradeSequence) and the bootloader protocol
// (COSLProtocol), for every face of the upgrade (the window's CFirmwareUpgrade, the command line's
// CFlashSession). It owns the firmware image, the sequence, the protocol and the sequence's three
// timers; a face (CUpgradeFace) keeps only its display, its settings and the TLS side.
//
// At the cable's pace: an answer is evaluated where it arrives. An ACK is handed to the sequence on
// the port's reader thread, which sends the next block from there, so a block costs what the plain
// loop costs (one wake-up, one read, one write) and no hop through an event loop. Progress goes to
// the face at most every kProgressInterval, plus before every status and at the end of the upload.
//
// Threads:
//   the face's threads  the face's calls (Run and the operations below); the TLS requests
//                       (SwitchToFirmwareUploadMode, StartingFlashOperations) run on the thread of the
//                       call that led to them, after m_lock is released.
//   the reader thread   the protocol's answers: an ACK is evaluated here when m_lock is free at once
//                       (try_lock), otherwise, and for every other result, it is queued to the worker.
//                       It never waits for m_lock, so Open and Close (which join it) may run under it.
//   the timer thread    the protocol's time-outs (results other than ACK): queued to the worker.
//   the worker thread   the sequence's timers, queued results, and the port closes the reader thread
//                       asked for (it cannot close its own port).
// Every thread hands its reports to the face through Deliver, one deliverer at a time and in the
// order the sequence made them, so a face callback may run on any of these threads (a window carries
// it to its own thread). A face callback must not call back into the driver except on the face's own
// thread, where the driver holds no lock while delivering.
//
// Locks, in the order they are taken: m_lock, then m_outLock or m_workLock (both leaves).
//   m_lock      the sequence and the image, the timers' armings, the port's generation and what a
//               call asked of the TLS side. The sequence's decisions are single-threaded under it.
//   m_outLock   the reports waiting for the face and the deliverer's flag.
//   m_workLock  the worker's queue, its timer deadlines and its stop flag.
//
// Shutdown (the most-derived face's destructor calls it first) ends the worker and the protocol's
// threads; after it no thread calls the face.

#include "firmware/bootloader/oslprotocol.h"
#include "firmware/upgrade/upgradesequence.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// What a status report carries besides its view: the facts the view refers to, taken under the lock.
class CFirmwareImage;

struct UpgradeSnapshot
{
    std::string deviceSoftwareVersion; // as the sequence holds it after the status (unknown once reset)
    std::string deviceHardwareVersion;
    std::uint32_t total = 0;                         // data bytes of the image
    FailureCause failureCause = FailureCause::kNone; // why the last failure (or the last redone run) happened
    std::uint32_t redoneRuns = 0;                    // runs done again because their answers were ambiguous
};

// The side a driver serves: display, settings and the TLS link.
class CUpgradeFace
{
public:
    virtual ~CUpgradeFace() = default;

    // Settings, read at the moment of use: the upload rate (bits per second) and the serial device.
    // Called under the driver's lock, on whichever thread the sequence runs (the worker's included).
    virtual int UploadBaudRate() = 0;
    virtual std::string PortName() = 0;
    // Milliseconds added to the flasher's answer time-outs on a network port (interface/extradelayms).
    virtual int ExtraDelayMs() { return 0; }

    // The TLS side, on the face's own thread after the driver call that asked for it has left the lock.
    virtual void SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures) = 0;
    virtual void StartingFlashOperations() = 0;

    // Reports, one at a time and in order, on any of the driver's threads (see the header's map).
    // A new status: apply its view.
    virtual void OnUpgradeStatus(const UpgradeView& view, const UpgradeSnapshot& snapshot) = 0;
    // The upload's progress, at most every kProgressInterval, and always its last value.
    virtual void OnUpgradeProgress(const UpgradeProgress& progress) = 0;
    // A run (started by StartProgramming or Retry) ended: kDone or the failure; once per run, after
    // the status that ended it.
    virtual void OnUpgradeEnd(UpgradeStatus status) = 0;
};

class CUpgradeDriver : private CUpgradeHost
{
public:
    // Progress reports are at least this far apart (about 20 a second).
    static constexpr std::chrono::milliseconds kProgressInterval{50};

    explicit CUpgradeDriver(CUpgradeFace& face);
    ~CUpgradeDriver() override;
    CUpgradeDriver(const CUpgradeDriver&) = delete;
    CUpgradeDriver& operator=(const CUpgradeDriver&) = delete;

    // Ends the worker, the timers and the port; idempotent. Not from a face callback.
    void Shutdown();

    // Runs f(sequence, image) under the lock, then delivers what it led to; returns f's result (by
    // value). What the face asks of the sequence goes through here or the operations below.
    template <typename F> auto Run(F&& f)
    {
        const AfterCall after{*this};
        std::lock_guard<std::mutex> lock(m_lock);
        return f(m_sequence, *m_image);
    }

    // The sequence's events, each through Run.
    void ConnectionChanged(bool bConnected);
    void SetDeviceVersion(int nHWVMajor, int nHWVMinor, int nHWVRevision, int nSWVMajor, int nSWVMinor,
                          int nSWVRelease);
    void SetProduct(std::optional<UpgradeProduct> product);
    void Show();
    // As CUpgradeSequence::LoadImage; CFirmwareException passes through.
    bool LoadImage(const std::string& path, bool rawHexAllowed);
    ProgramRefusal CheckProgram();
    void BeginProgram();
    bool StartProgramming();
    bool Retry();
    // The face's window (or session) was closed: an ended or failed upgrade is over.
    void WindowClosed();

    // Unlocked, for the face's thread while no run is under way (no port open, no timer pending):
    // reading what a load or a report left behind.
    const CUpgradeSequence& Sequence() const { return m_sequence; }
    CUpgradeSequence& Sequence() { return m_sequence; }
    CFirmwareImage& Image() { return *m_image; }
    // What the flasher saw since the last StartProgramming or Retry (or StartFromFlasher through Run): erase
    // and block transmissions beyond the first of each command, and those of them that got no answer.
    struct FlasherCounts
    {
        std::uint32_t repetitions = 0;
        std::uint32_t timeouts = 0;
    };
    FlasherCounts Counts() const;
    void ResetCounts();
    // A stop (the command line's Ctrl-C): the result of the command now on the line, when it comes, is
    // dropped and nothing more is sent; CommandStopped() then holds. Any thread. Shutdown follows.
    void StopAfterCommand() { m_stopAfterCommand = true; }
    bool CommandStopped() const { return m_commandStopped; }
    // The erase or block now on the line, from its hand-over to the port until its result: known
    // before the status report of its step reaches the face. Any thread.
    COSLProtocol::CommandAwaited CommandOnLine() const { return m_protocol.Awaited(); }

private:
    // The protocol, whose results go to the driver.
    class Protocol : public COSLProtocol
    {
    public:
        explicit Protocol(CUpgradeDriver& driver) : m_driver(driver) {}
        ~Protocol() override { Shutdown(); }
        void OnCommandResult(OSL_RESULT res) override { m_driver.OnCommandResult(res); }
        // Counted while erase and block commands run, then sent or handled as the protocol does.
        bool Tx(const ByteVector& bytes) override;
        void OnRxData(ByteVector& bytes) override;
        // Erase and block commands started, their transmissions and the answer chunks (any thread).
        std::atomic<bool> counting{false};
        std::atomic<std::uint32_t> commands{0};
        std::atomic<std::uint32_t> transmissions{0};
        std::atomic<std::uint32_t> answers{0};

    private:
        CUpgradeDriver& m_driver;
    };

    // Something the worker does: a timer's expiry, a queued result, a port close.
    struct Work
    {
        enum class Kind
        {
            kTimer,
            kResult,
            kClose,
        };
        Kind kind;
        int timer = 0;                                           // kTimer: index of the UpgradeTimer
        std::uint64_t generation = 0;                            // kTimer: the arming; kClose: the port's
        COSLProtocol::OSL_RESULT result = COSLProtocol::OSL_ACK; // kResult
    };

    // A report waiting for the face.
    struct Report
    {
        enum class Kind
        {
            kStatus,
            kProgress,
            kEnd,
        };
        Kind kind = Kind::kStatus;
        const UpgradeView* view = nullptr;
        UpgradeSnapshot snapshot;
        UpgradeProgress progress;
    };

    struct AfterCall
    {
        CUpgradeDriver& driver;
        ~AfterCall() { driver.AfterFaceCall(); }
    };

    // CUpgradeHost, all called by the sequence under m_lock.
    int UploadBaudRate() override;
    std::string PortName() override;
    void SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures) override;
    void StartingFlashOperations() override;
    void StartTimer(UpgradeTimer timer, int ms) override;
    void StopTimer(UpgradeTimer timer) override;
    bool OpenPort(const std::string& portName, int baudIndex) override;
    void ClosePort() override;
    bool SendEnquiry(std::uint32_t retries) override;
    bool SendEraseAA(std::uint32_t retries) override;
    bool SendEraseAB(std::uint32_t retries) override;
    bool WriteBlock(std::uint32_t address, const ByteVector& data, int addressMode,
                    std::uint32_t retries) override;
    bool ResetDevice() override;
    bool WaitForQuietLine(int quietMs, int budgetMs) override;
    std::uint32_t TakeLineDoubts() override;
    int LatestAnswerMs() override;
    void OnUpgradeStatus(const UpgradeView& view) override;
    void OnUpgradeProgress(const UpgradeProgress& progress) override;

    // A protocol result, on the reader or the protocol's timer thread.
    void OnCommandResult(COSLProtocol::OSL_RESULT res);
    // The TLS requests of a face call, then the reports; after m_lock is released.
    void AfterFaceCall();
    // Hands the waiting reports to the face unless another thread is doing so; m_lock not held.
    void Deliver();
    // Queues a report; m_lock held.
    void Push(Report report);
    void Post(Work work);
    void WorkerProc();
    void Handle(const Work& work);

    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kTimers = 3;

    CUpgradeFace& m_face;

    mutable std::mutex m_lock;
    std::unique_ptr<CFirmwareImage> m_image;
    CUpgradeSequence m_sequence;
    // The arming each sequence timer waits for (0: none); an expiry of another arming does nothing.
    std::array<std::uint64_t, kTimers> m_timerArmed{};
    std::uint64_t m_nextArming = 0;
    // Counts the port's openings: a close queued by the reader thread closes only the port it saw.
    std::uint64_t m_portGeneration = 0;
    bool m_onReaderThread = false; // the sequence runs on the reader thread now (its port cannot close)
    bool m_stopping = false;
    // TLS requests of the running face call, carried out after the lock is released.
    std::optional<std::array<int, 3>> m_switchRequest;
    bool m_startingFlashRequest = false;
    // Progress: the run's reports so far and the last value held back by the rate.
    bool m_runActive = false;
    bool m_progressSent = false;
    std::optional<UpgradeProgress> m_heldProgress;
    Clock::time_point m_lastProgressOut{};

    std::mutex m_outLock;
    std::vector<Report> m_outbox;
    bool m_delivering = false;

    std::mutex m_workLock;
    std::condition_variable m_workWake;
    std::deque<Work> m_work;
    std::array<std::optional<Clock::time_point>, kTimers> m_due{};
    std::array<std::uint64_t, kTimers> m_dueArming{};
    bool m_workStop = false;
    std::thread m_worker;

    // Last: destroyed first, so its threads end before anything they reach goes.
    Protocol m_protocol;
    std::atomic<bool> m_stopAfterCommand{false};
    std::atomic<bool> m_commandStopped{false};
};
