#pragma once
// CFlashSession: the command line's face of the firmware upgrade, for one device at a time. It brings
// the TLS link up through the device bridge (CZELDeviceBridge), reads versions, product and
// identifier, and runs the upgrade sequence (CUpgradeSequence) as its host, with the bootloader protocol
// (COSLProtocol) it is; the window's CFirmwareUpgrade runs the very same sequence. No Qt Widgets: a Qt
// Core event loop carries every report to the main thread.
//
// Threads: the main thread runs the event loop, every operation here, the sequence and all output.
// OnCommandResult runs on the port's reader thread or the protocol's timer thread and only posts the
// result to the main thread's event loop; the bridge's signals arrive queued on the main thread. The
// protocol's own lock (COSLProtocol) guards what those threads share; nothing here is shared with them.
// The destructor ends both threads (Shutdown) before anything else goes.

#include "firmware/bootloader/oslprotocol.h"
#include "firmware/image/firmwareimage.h"
#include "firmware/upgrade/upgradesequence.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CZELDeviceBridge;
class QEventLoop;

class CFlashSession : public COSLProtocol, private CUpgradeHost
{
public:
    // How the progress is shown.
    enum class Output
    {
        kBar,   // a progress bar redrawn in place (a terminal)
        kLines, // a line per status and per tenth of the upload
        kQuiet, // nothing but the results
    };

    struct Device
    {
        std::string softwareVersion = CUpgradeSequence::kUnknownVersion;
        std::string hardwareVersion = CUpgradeSequence::kUnknownVersion;
        std::optional<UpgradeProduct> product;
        std::string identifier; // the unique identifier as the device reports it
    };

    CFlashSession(std::string device, int baudRate, int uploadBaudRate, Output output);
    ~CFlashSession() override;

    // Opens the port and brings the link up to (osi2, osi7), then waits for versions, product and
    // identifier; false with Error() when the port cannot be opened or the link does not come up.
    bool Connect(int osi2, unsigned osi7, std::chrono::milliseconds timeout);
    // Ends the link and closes the port.
    void Disconnect();
    const Device& Connected() const { return m_device; }

    // Loads the package (or a raw S-record file) for the connected product; throws CFirmwareException.
    void Load(const std::string& path, bool rawHex);
    CFirmwareImage& Image() { return m_image; }
    CUpgradeSequence& Sequence() { return *m_sequence; }

    // Runs the upgrade to its end; the final status (kDone or the failure) is returned.
    UpgradeStatus Upgrade();
    const std::string& Error() const { return m_error; }

    // A bootloader result, on the reader or the timer thread: posted to the main thread.
    void OnCommandResult(OSL_RESULT res) override;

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

    QTimer& Timer(UpgradeTimer timer);
    // Runs the event loop until pred holds or the time is over; returns pred's last result.
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
    void DrawProgress(const UpgradeProgress& progress, bool last);

    const std::string m_deviceName;
    const int m_baudRate;
    const int m_uploadBaudRate;
    const Output m_output;
    QObject m_context; // receiver of the bridge's signals and of posted results: the main thread
    std::unique_ptr<CZELDeviceBridge> m_bridge;
    CFirmwareImage m_image;
    std::unique_ptr<CUpgradeSequence> m_sequence;
    QTimer m_switchModeTimer;
    QTimer m_flasherStartTimer;
    QTimer m_resetTimer;
    Device m_device;
    bool m_linkUp = false;
    bool m_versionsRead = false;
    bool m_identifierRead = false;
    std::optional<UpgradeStatus> m_final; // kDone or the failure that ended the upgrade
    std::string m_error;
    // Progress display: when it was last drawn and the last tenth printed as a line.
    std::chrono::steady_clock::time_point m_lastDraw{};
    int m_lastTenth = -1;
    bool m_barShown = false;
};
