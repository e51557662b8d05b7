#include "flashsession.h"

#include <cerrno>

#include "device/bridge/zeldevicebridge.h"
#include "device/bridge/zelproduct.h"
#include "transport/asyncw32.h"
#include "transport/deviceport.h"
#include "flashdisplay.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <memory>
#include <mutex>

namespace
{
// Longest a command on the line takes to end: the erase's answer time-out and its retries.
constexpr auto kCommandEndWait = std::chrono::seconds(45);
// The reset's pause after its command, and a margin for the end's report.
constexpr auto kResetEndWait = std::chrono::milliseconds(CUpgradeSequence::kResetMs + 1000);

// Every QSettings of the process shares one cache of the settings file, which Qt guards with locks of
// its own that ThreadSanitizer cannot see; the bridges of the port threads read it as they are made and
// opened, so they are made and opened one at a time.
std::mutex g_settingsLock;

std::unique_ptr<CZELDeviceBridge> MakeBridge()
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return std::make_unique<CZELDeviceBridge>();
}
} // namespace

CFlashSession::CFlashSession(std::string device, int baudRate, int uploadBaudRate, CFlashDisplay& display,
                             std::size_t portIndex, const std::atomic<int>& stop)
    : m_deviceName(std::move(device)), m_baudRate(baudRate), m_uploadBaudRate(uploadBaudRate),
      m_display(display), m_port(portIndex), m_stop(stop), m_bridge(MakeBridge())
{
    CUpgradeFace& face = *this;
    m_driver = std::make_unique<CUpgradeDriver>(face);

    // The bridge reports on its reader and timer threads: each report is carried to the session's
    // thread through the session's own queue (Post), not through Qt's queued delivery.
    CZELDeviceBridge* c = m_bridge.get();
    // The bridge's own link-up work (address assignment, cyclic requests) is queued to it through
    // Qt's event list, whose hand-over between threads Qt makes with locks ThreadSanitizer cannot
    // see. Here it runs from the session's queue instead, first, as Qt's delivery ran it, so every
    // report of the link's threads reaches this thread through a lock of our own.
    QObject::disconnect(c, &CZELDeviceBridge::ConnectionChanged, c, &CZELDeviceBridge::OnLinkChange);
    QObject::connect(
        c, &CZELDeviceBridge::ConnectionChanged, &m_context,
        [this](bool up)
        {
            Post(
                [this, up]
                {
                    m_bridge->OnLinkChange(up);
                    m_linkUp = up;
                    m_driver->ConnectionChanged(up);
                });
        },
        Qt::DirectConnection);
    QObject::connect(
        c, &CZELDeviceBridge::VersionChanged, &m_context,
        [this](int hwMajor, int hwMinor, int hwRevision, int swMajor, int swMinor, int swRelease)
        {
            Post(
                [=]
                {
                    m_driver->Run(
                        [&](CUpgradeSequence& s, CFirmwareImage&)
                        {
                            s.SetDeviceVersion(hwMajor, hwMinor, hwRevision, swMajor, swMinor, swRelease);
                            m_device.softwareVersion = s.DeviceSoftwareVersion();
                            m_device.hardwareVersion = s.DeviceHardwareVersion();
                        });
                    m_versionsRead = true;
                });
        },
        Qt::DirectConnection);
    QObject::connect(
        c, &CZELDeviceBridge::DeviceChanged, &m_context,
        [this](const ZEL_PRODUCT* product)
        {
            std::optional<UpgradeProduct> known;
            if (product)
                known = UpgradeProduct{product->identifier.toStdString(), product->productCode,
                                       product->addressMode};
            Post(
                [this, known]
                {
                    m_device.product = known;
                    m_driver->SetProduct(m_device.product);
                });
        },
        Qt::DirectConnection);
    QObject::connect(
        c, &CZELDeviceBridge::UIDChanged, &m_context,
        [this](const QString& id)
        {
            Post(
                [this, text = id.toStdString()]
                {
                    m_device.identifier = text;
                    m_identifierRead = true;
                });
        },
        Qt::DirectConnection);
}

CFlashSession::~CFlashSession()
{
    // The driver's and the bridge's threads report to this object: end them first.
    m_driver->Shutdown();
    m_bridge->Shutdown();
    CAsyncW32::ReleaseHandOver(m_deviceName);
}

bool CFlashSession::Waker::event(QEvent* e)
{
    // The queue's lock first: the event was made under it, so it is ours to read and Qt's to free after.
    m_session.RunPosted();
    return e->type() == kWake || QObject::event(e);
}

void CFlashSession::Post(std::function<void()> call)
{
    QEvent* wake = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // One wake-up per batch: the session's loop takes everything queued until then.
        if (m_queue.empty())
            wake = new QEvent(Waker::kWake);
        m_queue.push_back(std::move(call));
    }
    if (wake)
        QCoreApplication::postEvent(&m_waker, wake);
}

void CFlashSession::RunPosted()
{
    for (;;)
    {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            if (m_queue.empty())
                return;
            call = std::move(m_queue.front());
            m_queue.pop_front();
        }
        call();
    }
}

bool CFlashSession::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                              bool stopEnds, std::chrono::milliseconds slice)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred())
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end || (stopEnds && Stopping()))
            return pred();
        QEventLoop loop;
        QTimer::singleShot(std::min<std::chrono::milliseconds>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(end - now), slice),
                           &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool CFlashSession::Connect(int osi2, unsigned osi7, std::chrono::milliseconds timeout)
{
    m_device = Device();
    m_osi2 = osi2;
    m_linkUp = false;
    m_versionsRead = false;
    m_identifierRead = false;
    m_error = Said();
    m_bridge->Close();
    {
        std::lock_guard<std::mutex> guard(g_settingsLock);
        m_portOpened = m_bridge->OpenDevice(QString::fromStdString(m_deviceName), m_baudRate);
    }
    if (!m_portOpened)
    {
        if (CDevicePort::IsNetworkName(m_deviceName))
        {
            // A network port says why, naming the server.
            const std::string problem = m_bridge->Problem();
            m_error = problem.empty()
                          ? Say(QT_TRANSLATE_NOOP("sarvik-fw", "cannot open %1"), {m_deviceName})
                          : Say(QT_TRANSLATE_NOOP("sarvik-fw", "cannot open %1: %2"), {m_deviceName, problem});
            return false;
        }
        // Why, in the words the window and sarvik-trace use: missing, permission, in use, ...
        PortOpenError reason = m_bridge->LastOpenError();
        if (reason.reason == PortOpenError::Reason::kNone)
            reason = PortOpenError::Diagnose(CAsyncW32::DevicePath(m_deviceName), EIO);
        m_error = Said{reason.Text(), reason.Text(TrIn)};
        return false;
    }
    // The option, else the setting the bridge read.
    m_bridge->SetExtraAnswerDelay(m_extraDelayMs);
    m_bridge->Connect(osi2, osi7);
    m_display.Phase(m_port, osi2, Tr(QT_TRANSLATE_NOOP("sarvik-fw", "connecting")));
    const bool up = WaitUntil([this] { return m_linkUp; }, timeout);
    if (!up || Stopping())
    {
        m_error = Stopping() ? Say(QT_TRANSLATE_NOOP("sarvik-fw", "interrupted"))
                             : Say(QT_TRANSLATE_NOOP("sarvik-fw", "no link to OSI 2 address %1 on %2"),
                                   {std::to_string(osi2), m_deviceName});
        Disconnect();
        return false;
    }
    if (!WaitUntil([this] { return m_versionsRead && m_identifierRead; }, timeout) || Stopping())
    {
        m_error = Stopping()
                      ? Say(QT_TRANSLATE_NOOP("sarvik-fw", "interrupted"))
                      : Say(QT_TRANSLATE_NOOP("sarvik-fw",
                                              "the device at OSI 2 address %1 did not report its versions"),
                            {std::to_string(osi2)});
        Disconnect();
        return false;
    }
    m_driver->Show();
    return true;
}

void CFlashSession::Disconnect()
{
    m_bridge->Disconnect();
    m_bridge->Close();
    // Reports the bridge queued before the port closed are taken now, not in the next Connect.
    QCoreApplication::processEvents();
    RunPosted();
}

void CFlashSession::Load(const std::string& path, bool rawHex)
{
    m_driver->LoadImage(path, rawHex);
}

void CFlashSession::LoadFor(const UpgradeProduct& product, const std::string& path, bool rawHex)
{
    m_device = Device();
    m_device.product = product;
    m_driver->SetProduct(product);
    m_driver->LoadImage(path, rawHex);
}

FailureCause CFlashSession::LastFailureCause()
{
    std::lock_guard<std::mutex> lock(m_resultLock);
    return m_failureCause;
}

std::optional<UpgradeStatus> CFlashSession::Final()
{
    std::lock_guard<std::mutex> lock(m_resultLock);
    return m_final;
}

UpgradeStatus CFlashSession::Upgrade(int osi2)
{
    m_osi2 = osi2;
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        m_final.reset();
        m_switchRequested = false;
    }
    m_interrupted = m_leftInFlasher = false;
    m_driver->ResetCounts();
    if (Stopping())
    {
        m_interrupted = true;
        return UpgradeStatus::kConnected;
    }
    m_driver->BeginProgram();
    if (!m_driver->StartProgramming())
        return Final().value_or(UpgradeStatus::kRefusedNoProduct);
    return RunToEnd();
}

UpgradeStatus CFlashSession::UpgradeInFlasher(int osi2)
{
    m_osi2 = osi2;
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        m_final.reset();
        // The device is in its flasher already: whatever happens, that is where a stop leaves it.
        m_switchRequested = true;
    }
    m_interrupted = m_leftInFlasher = false;
    m_driver->ResetCounts();
    if (Stopping())
    {
        m_interrupted = m_leftInFlasher = true;
        return UpgradeStatus::kIdle;
    }
    if (!m_driver->Run([](CUpgradeSequence& s, CFirmwareImage&) { return s.StartFromFlasher(); }))
        return Final().value_or(UpgradeStatus::kRefusedNoProduct);
    return RunToEnd();
}

UpgradeStatus CFlashSession::RunToEnd()
{
    // The loop carries the bridge's link reports (the switch is seen as the link dropping) and
    // otherwise sleeps: the end's report wakes it, and it looks at the stop count ten times a second. A
    // stop during the erase or the upload lets the command on the line finish (Abandon); the reset is
    // let run to its end, so the device then starts what it holds. A second signal ends either at once.
    const auto resetting = [this]
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        return m_lastStatus == UpgradeStatus::kResetting;
    };
    bool told = false;
    for (;;)
    {
        WaitUntil([&] { return Final().has_value() || (Stopping() && (!resetting() || StoppingAtOnce())); },
                  std::chrono::hours(24), false, std::chrono::milliseconds(100));
        if (const auto status = Final())
            return *status;
        if (Stopping() && (!resetting() || StoppingAtOnce()))
        {
            Abandon();
            std::lock_guard<std::mutex> lock(m_resultLock);
            return m_lastStatus;
        }
        if (Stopping() && !told)
        {
            told = true;
            m_display.Error(
                m_port, Tr(QT_TRANSLATE_NOOP("sarvik-fw",
                                             "stopping: the device at OSI 2 address %1 is written and resets; "
                                             "waiting for the reset's end (at most %2 s); a second signal "
                                             "ends at once"),
                           {std::to_string(m_osi2.load()),
                            std::to_string(std::chrono::ceil<std::chrono::seconds>(kResetEndWait).count())}));
        }
    }
}

void CFlashSession::Abandon()
{
    m_interrupted = true;
    UpgradeStatus status = UpgradeStatus::kIdle;
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        m_leftInFlasher = m_switchRequested;
        status = m_lastStatus;
    }
    // An erase or a block on the line is let end (its answer or its last time-out) before the port
    // closes; the enquiries and the pauses before them have nothing to finish. The user hears what is
    // awaited and for how long at most, and that a second signal does not wait. The protocol knows a
    // command on the line before the status report of its step has come here.
    const COSLProtocol::CommandAwaited onLine = m_driver->CommandOnLine();
    const bool erasing = onLine == COSLProtocol::kCommandErase ||
                         (onLine == COSLProtocol::kCommandNone && status == UpgradeStatus::kErasing);
    if (!StoppingAtOnce() && (onLine != COSLProtocol::kCommandNone || status == UpgradeStatus::kErasing ||
                              status == UpgradeStatus::kUploading))
    {
        m_display.Error(
            m_port,
            Tr(erasing
                   ? QT_TRANSLATE_NOOP("sarvik-fw",
                                       "stopping: waiting for the erase's answer (at most %1 s); a second "
                                       "signal ends at once and leaves the device in its flasher")
                   : QT_TRANSLATE_NOOP("sarvik-fw",
                                       "stopping: waiting for the answer to the block in flight (at most "
                                       "%1 s); a second signal ends at once and leaves the device in its "
                                       "flasher"),
               {std::to_string(std::chrono::ceil<std::chrono::seconds>(kCommandEndWait).count())}));
        m_driver->StopAfterCommand();
        WaitUntil([this]
                  { return m_driver->CommandStopped() || Final().has_value() || StoppingAtOnce(); },
                  kCommandEndWait, false);
    }
    // The driver's worker, timers and port end here: no thread sends anything after it.
    m_driver->Shutdown();
    m_bridge->Disconnect();
    m_bridge->Close();
    // A stop in the pause before the flasher's open: the device handed over is let go.
    CAsyncW32::ReleaseHandOver(m_deviceName);
}

void CFlashSession::SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures)
{
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        m_switchRequested = true;
    }
    m_bridge->EnterFirmwareUploadMode(nPortID, nBaudrateID, nPortFeatures);
}

void CFlashSession::StartingFlashOperations()
{
    // The flasher takes over the same serial device: the link goes first, and its port is handed over
    // open, so no other program can take the device in the pause before the flasher opens it.
    m_bridge->Disconnect();
    m_bridge->HandOverOnClose();
    m_bridge->Close();
}

void CFlashSession::OnUpgradeEnd(UpgradeStatus status)
{
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        m_final = status;
    }
    // Wakes the session's loop, which then finds the end.
    Post([] {});
}

void CFlashSession::OnUpgradeStatus(const UpgradeView& view, const UpgradeSnapshot& snapshot)
{
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        m_lastStatus = view.status;
        m_failureCause = snapshot.failureCause;
        switch (view.status)
        {
        case UpgradeStatus::kRefusedNotConnected:
        case UpgradeStatus::kRefusedNoFirmware:
        case UpgradeStatus::kRefusedNoProduct:
        case UpgradeStatus::kRefusedOtherAddressMode:
        case UpgradeStatus::kRefusedEmptyImage:
        case UpgradeStatus::kRefusedUnknownRate:
        case UpgradeStatus::kRefusedRawSocket:
            m_final = view.status;
            break;
        default:
            break;
        }
    }
    // States 0 and 1 are what the link does around the upgrade; the steps are the rest. A failure or a
    // refusal is not shown as a step: it ends the device's run, whose error line says it once.
    switch (view.status)
    {
    case UpgradeStatus::kIdle:
    case UpgradeStatus::kConnected:
    case UpgradeStatus::kSwitchModeFailed:
    case UpgradeStatus::kNoFlasherAnswer:
    case UpgradeStatus::kEraseFailed:
    case UpgradeStatus::kBlockFailed:
    case UpgradeStatus::kRefusedNotConnected:
    case UpgradeStatus::kRefusedNoFirmware:
    case UpgradeStatus::kRefusedNoProduct:
    case UpgradeStatus::kRefusedOtherAddressMode:
    case UpgradeStatus::kRefusedEmptyImage:
    case UpgradeStatus::kRefusedUnknownRate:
        return;
    default:
        break;
    }
    // The window's last line asks to close the window; a terminal has none to close.
    if (view.status == UpgradeStatus::kDone)
        m_display.Status(
            m_port, m_osi2,
            Tr(QT_TRANSLATE_NOOP("sarvik-fw", "All done: the device restarts with the new firmware")));
    else
        m_display.Status(m_port, m_osi2, StatusSaid(view).shown);
}

void CFlashSession::OnUpgradeProgress(const UpgradeProgress& progress)
{
    m_display.Progress(m_port, m_osi2, progress);
}
