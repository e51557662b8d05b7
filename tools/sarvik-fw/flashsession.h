#pragma once
// CFlashSession: the command line's face of the firmware upgrade, for one device at a time on one
// port. It brings the TLS link up through the device bridge (CZELDeviceBridge), reads versions,
// product and identifier, and runs the upgrade sequence (CUpgradeSequence) as its host, with the
// bootloader protocol (COSLProtocol) it is; the window's CFirmwareUpgrade runs the very same sequence.
// A device already waiting in its flasher is upgraded from the enquiry on (UpgradeInFlasher). No Qt
// Widgets: a Qt Core event loop carries every report to the session's thread.
//
// Threads: the session's thread (the thread that made it: the main thread, or a port's worker) runs
// the event loop, every operation here, the sequence and the calls into the display. OnCommandResult
// runs on the port's reader thread or the protocol's timer thread, and the bridge's signals on the
// link's threads (direct connections): each only queues its report (Post) for the session's thread;
// Tx and OnRxData run there too and only count (atomics). Guarded by m_queueLock: the queue of
// reports, and the wake-up event from its making until the session's thread takes the queue; a posted
// event only wakes the session's loop, so the reports pass a lock of our own, not Qt's queue. The protocol's
// own lock (COSLProtocol) guards what its threads share. The stop flag is set by the signal handler and only
// read here. The destructor ends both threads (Shutdown) before anything else goes.

#include "firmware/bootloader/oslprotocol.h"
#include "firmware/image/firmwareimage.h"
#include "firmware/upgrade/upgradesequence.h"

#include <QEvent>
#include <QObject>
#include <QTimer>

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

class CFlashSession : public COSLProtocol, private CUpgradeHost
{
public:
    struct Device
    {
        std::string softwareVersion = CUpgradeSequence::kUnknownVersion;
        std::string hardwareVersion = CUpgradeSequence::kUnknownVersion;
        std::optional<UpgradeProduct> product;
        std::string identifier; // the unique identifier as the device reports it
    };

    // What the flasher saw of the last upgrade: erase and block transmissions beyond the first of each
    // command, and those of them that got no answer in time.
    struct Counts
    {
        std::uint32_t repetitions = 0;
        std::uint32_t timeouts = 0;
    };

    // stop: set (by a signal) when the run is to end; the session then stops at the next safe point.
    CFlashSession(std::string device, int baudRate, int uploadBaudRate, CFlashDisplay& display,
                  std::size_t portIndex, const std::atomic<bool>& stop);
    ~CFlashSession() override;

    // Opens the port and brings the link up to (osi2, osi7), then waits for versions, product and
    // identifier; false with Error() when the port cannot be opened, the link does not come up or the
    // run is stopped.
    bool Connect(int osi2, unsigned osi7, std::chrono::milliseconds timeout);
    // Ends the link and closes the port.
    void Disconnect();
    const Device& Connected() const { return m_device; }

    // Loads the package (or a raw S-record file) for the connected product; throws CFirmwareException.
    void Load(const std::string& path, bool rawHex);
    // The same for a device in its flasher, whose product the user names (no link tells it).
    void LoadFor(const UpgradeProduct& product, const std::string& path, bool rawHex);
    CFirmwareImage& Image() { return m_image; }
    CUpgradeSequence& Sequence() { return *m_sequence; }

    // Runs the upgrade to its end; the final status (kDone or the failure) is returned. When the run
    // is stopped, Interrupted() holds afterwards and the status is the one the upgrade was in.
    UpgradeStatus Upgrade(int osi2);
    // The same from the enquiry on, for a device waiting in its flasher (LoadFor first).
    UpgradeStatus UpgradeInFlasher(int osi2);
    // The last Upgrade was stopped by the stop flag; LeftInFlasher: after the switch request went out.
    bool Interrupted() const { return m_interrupted; }
    bool LeftInFlasher() const { return m_leftInFlasher; }
    Counts FlasherCounts() const;
    // Runs call on the session's thread, in the order posted; from any thread.
    void Post(std::function<void()> call);
    const std::string& Error() const { return m_error; }

    // A bootloader result, on the reader or the timer thread: posted to the session's thread.
    void OnCommandResult(OSL_RESULT res) override;
    // Counted, then sent or handled as the protocol does.
    bool Tx(const ByteVector& bytes) override;
    void OnRxData(ByteVector& bytes) override;

private:
    // CUpgradeHost
    int UploadBaudRate() override { return m_uploadBaudRate; }
    std::string PortName() override { return m_deviceName; }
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
    void OnUpgradeStatus(const UpgradeView& view) override;
    void OnUpgradeProgress(const UpgradeProgress& progress) override;

    // Runs what was posted (session's thread).
    void RunPosted();
    QTimer& Timer(UpgradeTimer timer);
    // Runs the event loop until pred holds, the time is over or (with stopEnds) the run is stopped;
    // pred's last result.
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                   bool stopEnds = true);
    // Waits for the upgrade's end; a stop ends it at the next safe point (Abandon).
    UpgradeStatus RunToEnd();
    // Ends the upgrade for a stop: timers stopped, the flasher port closed, nothing more sent.
    void Abandon();
    bool Stopping() const { return m_stop.load(std::memory_order_relaxed); }

    const std::string m_deviceName;
    const int m_baudRate;
    const int m_uploadBaudRate;
    CFlashDisplay& m_display;
    const std::size_t m_port;
    const std::atomic<bool>& m_stop;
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

    QObject m_context; // context of the bridge's connections: the session's thread
    Waker m_waker{*this};
    std::mutex m_queueLock;
    std::deque<std::function<void()>> m_queue;
    std::unique_ptr<CZELDeviceBridge> m_bridge;
    CFirmwareImage m_image;
    std::unique_ptr<CUpgradeSequence> m_sequence;
    QTimer m_switchModeTimer;
    QTimer m_flasherStartTimer;
    QTimer m_resetTimer;
    Device m_device;
    int m_osi2 = -1;
    bool m_linkUp = false;
    bool m_versionsRead = false;
    bool m_identifierRead = false;
    std::optional<UpgradeStatus> m_final; // kDone or the failure that ended the upgrade
    UpgradeStatus m_lastStatus = UpgradeStatus::kIdle;
    bool m_switchRequested = false;
    bool m_interrupted = false;
    bool m_leftInFlasher = false;
    bool m_abandoned = false; // results still posted after Abandon are dropped
    std::string m_error;
    // Erase and block commands started, their transmissions and the answers that came (any thread).
    std::atomic<bool> m_counting{false};
    std::uint32_t m_commands = 0;
    std::atomic<std::uint32_t> m_transmissions{0};
    std::atomic<std::uint32_t> m_answers{0};
};
