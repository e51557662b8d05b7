#pragma once
// CFlashSession: the command line's face of the firmware upgrade, for one device at a time. It brings
// the TLS link up through the device bridge (CZELDeviceBridge), reads versions, product and
// identifier, and runs the upgrade on the upgrade driver (CUpgradeDriver), the same driver the
// window's CFirmwareUpgrade runs on: this class keeps the terminal output, the rates and the TLS side.
//
// Threads: the main thread runs the Qt Core event loop (the bridge's signals arrive queued there),
// every operation here and the TLS requests. The driver's reports (OnUpgradeStatus, OnUpgradeProgress,
// OnUpgradeEnd) come on whichever of its threads made them, one at a time and in order, and are printed
// there; the output state (bar, last tenth, last progress) is touched only by them, and by Upgrade
// before it starts the run. Guarded by m_resultLock: the run's end and a refusal, which the main
// thread waits for. The destructor ends the driver's threads (Shutdown) before anything else goes.

#include "firmware/image/firmwareimage.h"
#include "firmware/upgrade/upgradedriver.h"
#include "firmware/upgrade/upgradesequence.h"

#include <QObject>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CZELDeviceBridge;
class QEventLoop;

class CFlashSession : private CUpgradeFace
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
    // Unlocked, for the main thread while no upgrade runs.
    CFirmwareImage& Image() { return m_driver->Image(); }
    CUpgradeSequence& Sequence() { return m_driver->Sequence(); }
    CUpgradeDriver& Driver() { return *m_driver; }

    // Runs the upgrade to its end; the final status (kDone or the failure) is returned.
    UpgradeStatus Upgrade();
    const std::string& Error() const { return m_error; }

private:
    // CUpgradeFace
    int UploadBaudRate() override { return m_uploadBaudRate; }
    std::string PortName() override { return m_deviceName; }
    void SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures) override;
    void StartingFlashOperations() override;
    void OnUpgradeStatus(const UpgradeView& view, const UpgradeSnapshot& snapshot) override;
    void OnUpgradeProgress(const UpgradeProgress& progress) override;
    void OnUpgradeEnd(UpgradeStatus status) override;

    // Runs the event loop until pred holds or the time is over; returns pred's last result.
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
    void DrawProgress(const UpgradeProgress& progress, bool last);

    const std::string m_deviceName;
    const int m_baudRate;
    const int m_uploadBaudRate;
    const Output m_output;
    QObject m_context; // receiver of the bridge's signals and of posted results: the main thread
    std::unique_ptr<CZELDeviceBridge> m_bridge;
    std::unique_ptr<CUpgradeDriver> m_driver;
    Device m_device;
    bool m_linkUp = false;
    bool m_versionsRead = false;
    bool m_identifierRead = false;
    QEventLoop* m_endLoop = nullptr; // main thread: the loop Upgrade waits in for the end
    std::mutex m_resultLock;
    std::optional<UpgradeStatus> m_final; // kDone, the failure that ended the upgrade, or a refusal
    std::string m_error;
    // Progress display: the last value, when it was last drawn and the last tenth printed as a line.
    UpgradeProgress m_lastProgress;
    std::chrono::steady_clock::time_point m_lastDraw{};
    int m_lastTenth = -1;
    bool m_barShown = false;
};
