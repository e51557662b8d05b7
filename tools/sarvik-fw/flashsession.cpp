#include "flashsession.h"

#include "device/bridge/zeldevicebridge.h"
#include "device/bridge/zelproduct.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <cinttypes>

namespace
{
// The progress bar is redrawn at most this often; the last value always shows.
constexpr auto kBarRepaint = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
} // namespace

CFlashSession::CFlashSession(std::string device, int baudRate, int uploadBaudRate, Output output)
    : m_deviceName(std::move(device)), m_baudRate(baudRate), m_uploadBaudRate(uploadBaudRate),
      m_output(output), m_bridge(std::make_unique<CZELDeviceBridge>())
{
    CUpgradeFace& face = *this;
    m_driver = std::make_unique<CUpgradeDriver>(face);

    CZELDeviceBridge* c = m_bridge.get();
    QObject::connect(c, &CZELDeviceBridge::ConnectionChanged, &m_context,
                     [this](bool up)
                     {
                         m_linkUp = up;
                         m_driver->ConnectionChanged(up);
                     });
    QObject::connect(c, &CZELDeviceBridge::VersionChanged, &m_context,
                     [this](int hwMajor, int hwMinor, int hwRevision, int swMajor, int swMinor, int swRelease)
                     {
                         m_driver->Run(
                             [&](CUpgradeSequence& s, CFirmwareImage&)
                             {
                                 s.SetDeviceVersion(hwMajor, hwMinor, hwRevision, swMajor, swMinor,
                                                    swRelease);
                                 m_device.softwareVersion = s.DeviceSoftwareVersion();
                                 m_device.hardwareVersion = s.DeviceHardwareVersion();
                             });
                         m_versionsRead = true;
                     });
    QObject::connect(c, &CZELDeviceBridge::DeviceChanged, &m_context,
                     [this](const ZEL_PRODUCT* product)
                     {
                         if (product)
                             m_device.product = UpgradeProduct{product->identifier.toStdString(),
                                                               product->productCode, product->addressMode};
                         else
                             m_device.product.reset();
                         m_driver->SetProduct(m_device.product);
                     });
    QObject::connect(c, &CZELDeviceBridge::UIDChanged, &m_context,
                     [this](const QString& id)
                     {
                         m_device.identifier = id.toStdString();
                         m_identifierRead = true;
                     });
}

CFlashSession::~CFlashSession()
{
    // The driver's threads report to this object: end them first.
    m_driver->Shutdown();
    m_bridge->Shutdown();
}

bool CFlashSession::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred())
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return pred();
        QEventLoop loop;
        QTimer::singleShot(std::min<std::chrono::milliseconds>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(end - now),
                               std::chrono::milliseconds(20)),
                           &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool CFlashSession::Connect(int osi2, unsigned osi7, std::chrono::milliseconds timeout)
{
    m_device = Device();
    m_linkUp = false;
    m_versionsRead = false;
    m_identifierRead = false;
    m_error.clear();
    m_bridge->Close();
    if (!m_bridge->OpenDevice(QString::fromStdString(m_deviceName), m_baudRate))
    {
        m_error = "cannot open " + m_deviceName;
        return false;
    }
    m_bridge->Connect(osi2, osi7);
    if (!WaitUntil([this] { return m_linkUp; }, timeout))
    {
        m_error = "no link to OSI 2 address " + std::to_string(osi2) + " on " + m_deviceName;
        Disconnect();
        return false;
    }
    if (!WaitUntil([this] { return m_versionsRead && m_identifierRead; }, timeout))
    {
        m_error = "the device at OSI 2 address " + std::to_string(osi2) + " did not report its versions";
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
}

void CFlashSession::Load(const std::string& path, bool rawHex)
{
    m_driver->LoadImage(path, rawHex);
}

UpgradeStatus CFlashSession::Upgrade()
{
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        m_final.reset();
    }
    m_lastTenth = -1;
    m_barShown = false;
    m_lastProgress = UpgradeProgress();
    m_driver->BeginProgram();
    const bool started = m_driver->StartProgramming();
    const auto final = [this]
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        return m_final;
    };
    if (!started)
        return final().value_or(UpgradeStatus::kRefusedNoProduct);
    // The event loop carries the bridge's link reports (the switch is seen as the link dropping) and
    // sleeps through the upload: the end's report wakes it (OnUpgradeEnd), nothing else needs it.
    while (!final())
    {
        QEventLoop loop;
        m_endLoop = &loop;
        if (!final())
            loop.exec();
        m_endLoop = nullptr;
    }
    return *final();
}

void CFlashSession::SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures)
{
    m_bridge->EnterFirmwareUploadMode(nPortID, nBaudrateID, nPortFeatures);
}

void CFlashSession::StartingFlashOperations()
{
    // The flasher takes over the same serial device: the link and its port go first.
    m_bridge->Disconnect();
    m_bridge->Close();
}

void CFlashSession::OnUpgradeEnd(UpgradeStatus status)
{
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        m_final = status;
    }
    // Posted: the loop runs on the main thread, and quitting it there is the only wake-up it needs.
    QMetaObject::invokeMethod(
        &m_context,
        [this]
        {
            if (m_endLoop)
                m_endLoop->quit();
        },
        Qt::QueuedConnection);
}

void CFlashSession::OnUpgradeStatus(const UpgradeView& view, const UpgradeSnapshot&)
{
    switch (view.status)
    {
    case UpgradeStatus::kRefusedNotConnected:
    case UpgradeStatus::kRefusedNoFirmware:
    case UpgradeStatus::kRefusedNoProduct:
    case UpgradeStatus::kRefusedOtherAddressMode:
    case UpgradeStatus::kRefusedEmptyImage:
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        m_final = view.status;
        break;
    }
    default:
        break;
    }
    if (m_output == Output::kQuiet)
        return;
    if (view.status == UpgradeStatus::kResetting && m_output == Output::kBar && m_barShown)
    {
        DrawProgress(m_lastProgress, true);
        std::fputc('\n', stdout);
        m_barShown = false;
    }
    // States 0 and 1 are what the link does around the upgrade; the steps are the rest.
    if (view.status == UpgradeStatus::kIdle || view.status == UpgradeStatus::kConnected)
        return;
    if (m_barShown)
    {
        std::fputc('\n', stdout);
        m_barShown = false;
    }
    std::printf("%s\n", view.plainText);
    std::fflush(stdout);
}

void CFlashSession::OnUpgradeProgress(const UpgradeProgress& progress)
{
    m_lastProgress = progress;
    if (m_output == Output::kQuiet || progress.total == 0)
        return;
    if (m_output == Output::kLines)
    {
        const int tenth = static_cast<int>(10ull * progress.done / progress.total);
        if (tenth == m_lastTenth)
            return;
        m_lastTenth = tenth;
        std::printf("%3d%%  %s\n", tenth * 10, CUpgradeSequence::ProgressText(progress).c_str());
        std::fflush(stdout);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool last = progress.done >= progress.total;
    if (!last && m_barShown && now - m_lastDraw < kBarRepaint)
        return;
    m_lastDraw = now;
    DrawProgress(progress, last);
}

void CFlashSession::DrawProgress(const UpgradeProgress& progress, bool last)
{
    if (progress.total == 0)
        return;
    const double share = static_cast<double>(progress.done) / progress.total;
    const int filled = static_cast<int>(share * kBarWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    const double seconds = std::chrono::duration<double>(progress.elapsed).count();
    const double rate = seconds > 0 ? progress.done / seconds : 0;
    std::printf("\r[%s] %3d%%  %s  %.0f B/s\x1b[K", bar.c_str(), static_cast<int>(share * 100),
                CUpgradeSequence::ProgressText(progress).c_str(), rate);
    (void)last;
    std::fflush(stdout);
    m_barShown = true;
}
