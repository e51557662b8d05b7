#include "flashsession.h"

#include "device/bridge/zeldevicebridge.h"
#include "device/bridge/zelproduct.h"
#include "flashdisplay.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>

CFlashSession::CFlashSession(std::string device, int baudRate, int uploadBaudRate, CFlashDisplay& display,
                             std::size_t portIndex, const std::atomic<bool>& stop)
    : m_deviceName(std::move(device)), m_baudRate(baudRate), m_uploadBaudRate(uploadBaudRate),
      m_display(display), m_port(portIndex), m_stop(stop), m_bridge(std::make_unique<CZELDeviceBridge>())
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

    // The bridge reports on its reader and timer threads: each report is carried to the session's
    // thread through the session's own queue (Post), not through Qt's queued delivery.
    CZELDeviceBridge* c = m_bridge.get();
    QObject::connect(
        c, &CZELDeviceBridge::ConnectionChanged, &m_context,
        [this](bool up)
        {
            Post(
                [this, up]
                {
                    m_linkUp = up;
                    m_sequence->ConnectionChanged(up);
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
                    m_sequence->SetDeviceVersion(hwMajor, hwMinor, hwRevision, swMajor, swMinor, swRelease);
                    m_device.softwareVersion = m_sequence->DeviceSoftwareVersion();
                    m_device.hardwareVersion = m_sequence->DeviceHardwareVersion();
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
                    m_sequence->SetProduct(m_device.product);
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

CFlashSession::~CFlashSession()
{
    // The reader and timer threads call OnCommandResult, which this class implements: end them first.
    COSLProtocol::Shutdown();
    m_bridge->Shutdown();
}

bool CFlashSession::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                              bool stopEnds)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred())
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end || (stopEnds && Stopping()))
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
    m_osi2 = osi2;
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
    m_display.Phase(m_port, osi2, "connecting");
    const bool up = WaitUntil([this] { return m_linkUp; }, timeout);
    if (!up || Stopping())
    {
        m_error = Stopping() ? std::string("interrupted")
                             : "no link to OSI 2 address " + std::to_string(osi2) + " on " + m_deviceName;
        Disconnect();
        return false;
    }
    if (!WaitUntil([this] { return m_versionsRead && m_identifierRead; }, timeout) || Stopping())
    {
        m_error = Stopping() ? std::string("interrupted")
                             : "the device at OSI 2 address " + std::to_string(osi2) +
                                   " did not report its versions";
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
    RunPosted();
}

void CFlashSession::Load(const std::string& path, bool rawHex)
{
    m_sequence->LoadImage(path, rawHex);
}

void CFlashSession::LoadFor(const UpgradeProduct& product, const std::string& path, bool rawHex)
{
    m_device = Device();
    m_device.product = product;
    m_sequence->SetProduct(product);
    m_sequence->LoadImage(path, rawHex);
}

UpgradeStatus CFlashSession::Upgrade(int osi2)
{
    m_osi2 = osi2;
    m_final.reset();
    m_interrupted = m_leftInFlasher = m_abandoned = m_switchRequested = false;
    m_commands = 0;
    m_transmissions = 0;
    m_answers = 0;
    if (Stopping())
    {
        m_interrupted = true;
        return UpgradeStatus::kConnected;
    }
    m_sequence->BeginProgram();
    if (!m_sequence->StartProgramming())
        return m_final.value_or(UpgradeStatus::kRefusedNoProduct);
    return RunToEnd();
}

UpgradeStatus CFlashSession::UpgradeInFlasher(int osi2)
{
    m_osi2 = osi2;
    m_final.reset();
    m_interrupted = m_leftInFlasher = m_abandoned = false;
    // The device is in its flasher already: whatever happens, that is where a stop leaves it.
    m_switchRequested = true;
    m_commands = 0;
    m_transmissions = 0;
    m_answers = 0;
    if (Stopping())
    {
        m_interrupted = m_leftInFlasher = true;
        return UpgradeStatus::kIdle;
    }
    m_display.Status(m_port, osi2,
                     "Waiting for the flasher at " + std::to_string(m_uploadBaudRate) + " bit/s ...");
    if (!m_sequence->StartInFlasher())
        return m_final.value_or(UpgradeStatus::kRefusedNoProduct);
    return RunToEnd();
}

UpgradeStatus CFlashSession::RunToEnd()
{
    // A stop is taken at once while no flasher command is on the line (the switch request and the
    // pauses); a running command is let finish, and its result (posted) then ends the upgrade. The
    // reset is let run to its end: the device then starts whatever it holds.
    const auto stopNow = [this]
    {
        const std::uint32_t state = m_sequence->CurrentState();
        return Stopping() && state != CUpgradeSequence::kWaitingForFlasher &&
               state != CUpgradeSequence::kErasing && state != CUpgradeSequence::kUploading &&
               state != CUpgradeSequence::kResetting;
    };
    for (;;)
    {
        // The result of the command in flight still has to come through the event loop after a stop.
        WaitUntil([&] { return m_final.has_value() || m_abandoned || stopNow(); }, std::chrono::hours(24),
                  false);
        if (m_final || m_abandoned)
            break;
        if (stopNow())
        {
            Abandon();
            break;
        }
    }
    if (m_abandoned)
        return m_lastStatus;
    return *m_final;
}

void CFlashSession::Abandon()
{
    m_abandoned = true;
    m_interrupted = true;
    m_leftInFlasher = m_switchRequested;
    for (QTimer* t : {&m_switchModeTimer, &m_flasherStartTimer, &m_resetTimer})
        t->stop();
    COSLProtocol::Close();
    m_bridge->Disconnect();
    m_bridge->Close();
}

CFlashSession::Counts CFlashSession::FlasherCounts() const
{
    Counts counts;
    const std::uint32_t sent = m_transmissions.load();
    const std::uint32_t answered = m_answers.load();
    counts.repetitions = sent > m_commands ? sent - m_commands : 0;
    counts.timeouts = sent > answered ? sent - answered : 0;
    return counts;
}

void CFlashSession::OnCommandResult(OSL_RESULT res)
{
    Post(
        [this, res]
        {
            if (m_abandoned)
                return;
            // The command in flight has ended: a stop takes effect here, before the next one goes out.
            const std::uint32_t state = m_sequence->CurrentState();
            if (Stopping() && (state == CUpgradeSequence::kWaitingForFlasher ||
                               state == CUpgradeSequence::kErasing || state == CUpgradeSequence::kUploading))
            {
                Abandon();
                return;
            }
            m_sequence->EvaluateCommandResult(res);
        });
}

bool CFlashSession::Tx(const ByteVector& bytes)
{
    if (m_counting.load(std::memory_order_relaxed))
        m_transmissions.fetch_add(1, std::memory_order_relaxed);
    return COSLProtocol::Tx(bytes);
}

void CFlashSession::OnRxData(ByteVector& bytes)
{
    if (m_counting.load(std::memory_order_relaxed) && !bytes.empty())
        m_answers.fetch_add(1, std::memory_order_relaxed);
    COSLProtocol::OnRxData(bytes);
}

void CFlashSession::SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures)
{
    m_switchRequested = true;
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
    m_counting = false;
    return COSLProtocol::SendEnquiry(retries);
}

bool CFlashSession::SendEraseAA(std::uint32_t retries)
{
    m_counting = true;
    ++m_commands;
    return COSLProtocol::SendEraseAA(retries);
}

bool CFlashSession::SendEraseAB(std::uint32_t retries)
{
    m_counting = true;
    ++m_commands;
    return COSLProtocol::SendEraseAB(retries);
}

bool CFlashSession::WriteBlock(std::uint32_t address, const ByteVector& data, int addressMode,
                               std::uint32_t retries)
{
    m_counting = true;
    ++m_commands;
    return COSLProtocol::WriteBlock(address, data, addressMode, retries);
}

bool CFlashSession::ResetDevice()
{
    m_counting = false;
    return COSLProtocol::ResetDevice();
}

void CFlashSession::OnUpgradeStatus(const UpgradeView& view)
{
    m_lastStatus = view.status;
    switch (view.status)
    {
    case UpgradeStatus::kDone:
    case UpgradeStatus::kSwitchModeFailed:
    case UpgradeStatus::kNoFlasherAnswer:
    case UpgradeStatus::kEraseFailed:
    case UpgradeStatus::kBlockFailed:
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
    // States 0 and 1 are what the link does around the upgrade; the steps are the rest.
    if (view.status == UpgradeStatus::kIdle || view.status == UpgradeStatus::kConnected)
        return;
    m_display.Status(m_port, m_osi2, view.plainText);
}

void CFlashSession::OnUpgradeProgress(const UpgradeProgress& progress)
{
    m_display.Progress(m_port, m_osi2, progress);
}
