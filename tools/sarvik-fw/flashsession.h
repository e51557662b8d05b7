#pragma once
// CFlashSession: the command line's face of the firmware upgrade, for one device at a time on one
// port. It brings the TLS link up through the device bridge (CZELDeviceBridge), reads versions,
// product and identifier, and runs the upgrade on the upgrade driver (CUpgradeDriver), the same driver
// the window's CFirmwareUpgrade runs on: this class keeps the display, the rates, the stop and the TLS
// side. A device already waiting in its flasher is upgraded from the enquiry on (UpgradeInFlasher).
//
// Threads: the session's thread (the thread that made it: the main thread, or a port's worker) runs
// a Qt Core event loop, every operation here and the TLS requests. The bridge's signals run on the
// link's threads (direct connections) and only queue their report (Post) for the session's thread; the
// bridge's own link-up slot (OnLinkChange) runs from that queue as well, not from Qt's. The
// driver's reports (OnUpgradeStatus, OnUpgradeProgress, OnUpgradeEnd) come on whichever of its threads
// made them, one at a time and in order; they go to the display (thread-safe) and, for the end, to
// m_final. Guarded by m_queueLock: the queue of posted reports, and the wake-up event from its making
// until the session's thread takes the queue (a posted event only wakes the loop, so the reports pass
// a lock of our own, not Qt's queue). Guarded by m_resultLock: the run's end, the last status, its
// failure's cause and whether the switch was requested. The stop count is raised by the signal handler and only read here:
// the first signal stops at the next safe point, the second at once.
// The destructor ends the driver's threads (Shutdown) before anything else goes.

#include "firmware/image/firmwareimage.h"
#include "firmware/upgrade/upgradedriver.h"
#include "firmware/upgrade/upgradesequence.h"
#include "language.h"

#include <QEvent>
#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CFlashDisplay;
class CZELDeviceBridge;

class CFlashSession : private CUpgradeFace
{
public:
    struct Device
    {
        std::string softwareVersion = CUpgradeSequence::kUnknownVersion;
        std::string hardwareVersion = CUpgradeSequence::kUnknownVersion;
        std::optional<UpgradeProduct> product;
        std::string identifier; // the unique identifier as the device reports it
    };

    // stop: the signals received; from the first the session stops at the next safe point (saying what
    // it still waits for), from the second at once.
    CFlashSession(std::string device, int baudRate, int uploadBaudRate, CFlashDisplay& display,
                  std::size_t portIndex, const std::atomic<int>& stop);
    ~CFlashSession() override;

    // Opens the port and brings the link up to (osi2, osi7), then waits for versions, product and
    // identifier; false with Error() when the port cannot be opened, the link does not come up or the
    // run is stopped.
    bool Connect(int osi2, unsigned osi7, std::chrono::milliseconds timeout);
    // Milliseconds added to every answer time-out on a network port (owner's thread, before Connect).
    void SetExtraDelayMs(int ms) { m_extraDelayMs = ms; }
    // Ends the link and closes the port.
    void Disconnect();
    const Device& Connected() const { return m_device; }
    // The last Connect opened its port (a failure then is the link's or the identification's).
    bool PortOpened() const { return m_portOpened; }

    // Loads the package (or a raw S-record file) for the connected product; throws CFirmwareException.
    void Load(const std::string& path, bool rawHex);
    // The same for a device in its flasher, whose product the user names (no link tells it).
    void LoadFor(const UpgradeProduct& product, const std::string& path, bool rawHex);
    // Unlocked, for the session's thread while no upgrade runs.
    CFirmwareImage& Image() { return m_driver->Image(); }
    CUpgradeSequence& Sequence() { return m_driver->Sequence(); }

    // Runs the upgrade to its end; the final status (kDone or the failure) is returned. When the run
    // is stopped, Interrupted() holds afterwards and the status is the last one shown.
    UpgradeStatus Upgrade(int osi2);
    // The same from the enquiry on, for a device waiting in its flasher (LoadFor first).
    UpgradeStatus UpgradeInFlasher(int osi2);
    // The last Upgrade was stopped by the stop flag; LeftInFlasher: after the switch request went out.
    bool Interrupted() const { return m_interrupted; }
    bool LeftInFlasher() const { return m_leftInFlasher; }
    CUpgradeDriver::FlasherCounts FlasherCounts() const { return m_driver->Counts(); }
    // Why the last upgrade failed, beyond its step (the port busy, no answer, a refusal).
    FailureCause LastFailureCause();
    // The last failure's message, in English and in the user's language.
    const Said& Error() const { return m_error; }

    // Runs call on the session's thread, in the order posted; from any thread.
    void Post(std::function<void()> call);

private:
    // CUpgradeFace
    int UploadBaudRate() override { return m_uploadBaudRate; }
    int ExtraDelayMs() override { return m_extraDelayMs; }
    std::string PortName() override { return m_deviceName; }
    void SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures) override;
    void StartingFlashOperations() override;
    void OnUpgradeStatus(const UpgradeView& view, const UpgradeSnapshot& snapshot) override;
    void OnUpgradeProgress(const UpgradeProgress& progress) override;
    void OnUpgradeEnd(UpgradeStatus status) override;

    // Runs what was posted (session's thread).
    void RunPosted();
    // Runs the event loop until pred holds, the time is over or (with stopEnds) the run is stopped;
    // pred's last result. slice: how long the loop sleeps between looks at pred and the stop flag.
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout, bool stopEnds = true,
                   std::chrono::milliseconds slice = std::chrono::milliseconds(20));
    // Waits for the run's end; a stop ends it at once unless the reset runs (Abandon).
    UpgradeStatus RunToEnd();
    // Ends the upgrade for a stop: the driver's timers, threads and port end; nothing more is sent.
    void Abandon();
    bool Stopping() const { return m_stop.load(std::memory_order_relaxed) > 0; }
    bool StoppingAtOnce() const { return m_stop.load(std::memory_order_relaxed) > 1; }
    std::optional<UpgradeStatus> Final();

    // Receives the wake-up events on the session's thread and runs what was posted.
    class Waker : public QObject
    {
    public:
        static constexpr QEvent::Type kWake = QEvent::User;
        explicit Waker(CFlashSession& session) : m_session(session) {}
        bool event(QEvent* e) override;

    private:
        CFlashSession& m_session;
    };

    const std::string m_deviceName;
    const int m_baudRate;
    const int m_uploadBaudRate;
    int m_extraDelayMs = 0;
    CFlashDisplay& m_display;
    const std::size_t m_port;
    const std::atomic<int>& m_stop;
    QObject m_context; // context of the bridge's connections: the session's thread
    Waker m_waker{*this};
    std::mutex m_queueLock;
    std::deque<std::function<void()>> m_queue;
    std::unique_ptr<CZELDeviceBridge> m_bridge;
    std::unique_ptr<CUpgradeDriver> m_driver;
    Device m_device;
    std::atomic<int> m_osi2{-1}; // the address the display names, read on the driver's threads
    bool m_linkUp = false;
    bool m_portOpened = false;
    bool m_versionsRead = false;
    bool m_identifierRead = false;
    std::mutex m_resultLock;
    std::optional<UpgradeStatus> m_final; // kDone, the failure that ended the upgrade, or a refusal
    UpgradeStatus m_lastStatus = UpgradeStatus::kIdle;
    FailureCause m_failureCause = FailureCause::kNone;
    bool m_switchRequested = false;
    bool m_interrupted = false;
    bool m_leftInFlasher = false;
    Said m_error;
};
