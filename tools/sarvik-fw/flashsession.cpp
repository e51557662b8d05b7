#include "flashsession.h"

#include "device/bridge/zeldevicebridge.h"
#include "device/bridge/zelproduct.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>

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
    CUpgradeHost& host = *this;
    m_sequence = std::make_unique<CUpgradeSequence>(host, m_image);
    for (QTimer* t : {&m_switchModeTimer, &m_flasherStartTimer, &m_resetTimer})
        t->setSingleShot(true);
    QObject::connect(&m_switchModeTimer, &QTimer::timeout, &m_context,
                     [this] { m_sequence->SwitchModeFailed(); });
    QObject::connect(&m_flasherStartTimer, &QTimer::timeout, &m_context,
                     [this] { m_sequence->StartUpgradeProcess(); });
    QObject::connect(&m_resetTimer, &QTimer::timeout, &m_context,
                     [this] { m_sequence->EndUpgradeProcess(); });

    CZELDeviceBridge* c = m_bridge.get();
    QObject::connect(c, &CZELDeviceBridge::ConnectionChanged, &m_context,
                     [this](bool up)
                     {
                         m_linkUp = up;
                         m_sequence->ConnectionChanged(up);
                     });
    QObject::connect(c, &CZELDeviceBridge::VersionChanged, &m_context,
                     [this](int hwMajor, int hwMinor, int hwRevision, int swMajor, int swMinor, int swRelease)
                     {
                         m_sequence->SetDeviceVersion(hwMajor, hwMinor, hwRevision, swMajor, swMinor,
                                                      swRelease);
                         m_device.softwareVersion = m_sequence->DeviceSoftwareVersion();
                         m_device.hardwareVersion = m_sequence->DeviceHardwareVersion();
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
                         m_sequence->SetProduct(m_device.product);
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
    // The reader and timer threads call OnCommandResult, which this class implements: end them first.
    COSLProtocol::Shutdown();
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
    m_sequence->Show();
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
    m_sequence->LoadImage(path, rawHex);
}

UpgradeStatus CFlashSession::Upgrade()
{
    m_final.reset();
    m_lastTenth = -1;
    m_barShown = false;
    m_sequence->BeginProgram();
    if (!m_sequence->StartProgramming())
        return m_final.value_or(UpgradeStatus::kRefusedNoProduct);
    WaitUntil([this] { return m_final.has_value(); }, std::chrono::hours(24));
    return *m_final;
}

void CFlashSession::OnCommandResult(OSL_RESULT res)
{
    QMetaObject::invokeMethod(
        &m_context, [this, res] { m_sequence->EvaluateCommandResult(res); }, Qt::QueuedConnection);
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

QTimer& CFlashSession::Timer(UpgradeTimer timer)
{
    switch (timer)
    {
    case UpgradeTimer::kSwitchMode:
        return m_switchModeTimer;
    case UpgradeTimer::kFlasherStart:
        return m_flasherStartTimer;
    case UpgradeTimer::kReset:
        break;
    }
    return m_resetTimer;
}

void CFlashSession::StartTimer(UpgradeTimer timer, int ms)
{
    Timer(timer).start(ms);
}

void CFlashSession::StopTimer(UpgradeTimer timer)
{
    Timer(timer).stop();
}

bool CFlashSession::OpenPort(const std::string& portName, int baudIndex)
{
    return COSLProtocol::OpenPort(portName, baudIndex);
}

void CFlashSession::ClosePort()
{
    COSLProtocol::Close();
}

bool CFlashSession::SendEnquiry(std::uint32_t retries)
{
    return COSLProtocol::SendEnquiry(retries);
}

bool CFlashSession::SendEraseAA(std::uint32_t retries)
{
    return COSLProtocol::SendEraseAA(retries);
}

bool CFlashSession::SendEraseAB(std::uint32_t retries)
{
    return COSLProtocol::SendEraseAB(retries);
}

bool CFlashSession::WriteBlock(std::uint32_t address, const ByteVector& data, int addressMode,
                               std::uint32_t retries)
{
    return COSLProtocol::WriteBlock(address, data, addressMode, retries);
}

bool CFlashSession::ResetDevice()
{
    return COSLProtocol::ResetDevice();
}

void CFlashSession::OnUpgradeStatus(const UpgradeView& view)
{
    switch (view.status)
    {
    case UpgradeStatus::kDone:
    case UpgradeStatus::kSwitchModeFailed:
    case UpgradeStatus::kNoFlasherAnswer:
    case UpgradeStatus::kEraseFailed:
    case UpgradeStatus::kBlockFailed:
        m_final = view.status;
        break;
    case UpgradeStatus::kRefusedNotConnected:
    case UpgradeStatus::kRefusedNoFirmware:
    case UpgradeStatus::kRefusedNoProduct:
    case UpgradeStatus::kRefusedOtherAddressMode:
    case UpgradeStatus::kRefusedEmptyImage:
        m_final = view.status;
        break;
    default:
        break;
    }
    if (m_output == Output::kQuiet)
        return;
    if (view.status == UpgradeStatus::kResetting && m_output == Output::kBar && m_barShown)
    {
        DrawProgress(m_sequence->Progress(), true);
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
