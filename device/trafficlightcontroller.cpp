#include "device/trafficlightcontroller.h"

#include "device/keymodpushbutton.h"
#include "device/zelvisualdialog.h"
#include "settings/settingskeys.h"
#include "transport/async.h"
#include "transport/baudrate.h"

#include <QApplication>
#include <QIcon>
#include <QLCDNumber>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <iterator>

namespace
{
// Frame type texts of the OSI 2 trace, by trace kind.
const char* FrameTypeText(int kind)
{
    switch (kind)
    {
    case kTraceKindVariable:
        return "Long";
    case kTraceKindFixed:
        return "Short";
    case kTraceKindSingleChar:
        return "Acknowledge";
    default:
        return "";
    }
}

// A unique identifier of this many bytes (block length 14) is shown as three groups of eight digits.
constexpr std::size_t kGroupedIdBlockLength = 14;
constexpr int kIdGroupDigits = 8;
// Bytes of the block length that are not identifier: channel and DE type.
constexpr std::size_t kBlockHeaderBytes = 2;

// Image codes whose defect flags a defect list first reports as good.
constexpr int kDefectListImages[] = {Osi7::kImageRed, Osi7::kImageYellow, Osi7::kImageGreen,
                                     Osi7::kImageYellowRed};
// Current-meter images, in the order of their 16-bit values from byte 9.
constexpr int kCurrentMeterImages[] = {Osi7::kImageRed, Osi7::kImageYellow, Osi7::kImageGreen};
// Current-meter unit: 0.1 mA.
constexpr double kCurrentMeterUnitsPerMilliAmp = 10.0;

int At(const ByteVector& bytes, std::size_t offset)
{
    return bytes[offset];
}

// The lamps of the remote-control dialog: image code and its three icons. The yellow flasher (61)
// is shown on the yellow lamp.
struct LampIcons
{
    int image;
    const char* off;
    const char* on;
    const char* defective;
};
constexpr LampIcons kLamps[] = {
    // image                  off                       on                       defective
    {Osi7::kImageRed, ":/32x32/red-off", ":/32x32/red-on", ":/32x32/red-defective"},
    {Osi7::kImageYellow, ":/32x32/yel-off", ":/32x32/yel-on", ":/32x32/yel-defective"},
    {Osi7::kImageGreen, ":/32x32/grn-off", ":/32x32/grn-on", ":/32x32/grn-defective"},
    {Osi7::kImageYellowRed, ":/32x32/yel-red-off", ":/32x32/yel-red-on", ":/32x32/yel-red-defective"},
};

const LampIcons* FindLamp(int image)
{
    if (image == int(Osi7::kImageYellowFlasher))
        image = Osi7::kImageYellow;
    for (const LampIcons& lamp : kLamps)
    {
        if (lamp.image == image)
            return &lamp;
    }
    return nullptr;
}

QIcon Icon(const char* resource)
{
    return QIcon(QString::fromLatin1(resource));
}

// Blinking of the yellow lamp: the yellow flasher 200 ms lit and 800 ms dark, flashing yellow 800 ms
// each. The period sent with the command (flasher/cycleperiod) is the device's, not the display's.
constexpr int kFlasherLitMs = 200;
constexpr int kBlinkMs = 800;

constexpr char kBulbFull[] = ":/16x16/bulb";
constexpr char kBulbDim[] = ":/16x16/bulb-off";

// Data of the address assignment on link up: 4 names the signal function group.
constexpr int kAssignmentP1 = 1;
constexpr int kAssignmentP2 = 4;
// Slider position of full intensity (0 is dim).
constexpr int kSliderFull = 1;
} // namespace

CTrafficLightController::CTrafficLightController(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<const ZEL_PRODUCT*>("const ZEL_PRODUCT*");
    // A program without widgets (sarvik-fw flash runs the controller on a QCoreApplication) gets
    // no dialog; the display slots then have nothing to show on.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    {
        m_dialog = new ZELVisualDialog(qobject_cast<QWidget*>(parent));
        connect(this, &CTrafficLightController::ConnectionChanged, m_dialog,
                &ZELVisualDialog::EnableControls);
        // The owner (the main window) learns that the dialog was closed, to offer it again; by name, as
        // this layer does not know the window's class.
        if (parent && parent->metaObject()->indexOfSlot("ZELDialogClosed(int)") >= 0)
            connect(m_dialog, SIGNAL(finished(int)), parent, SLOT(ZELDialogClosed(int)));
        connect(m_dialog->RedButton(), &QPushButton::clicked, this, &CTrafficLightController::SetRedSetpoint);
        connect(m_dialog->GreenButton(), &QPushButton::clicked, this,
                &CTrafficLightController::SetGreenSetpoint);
        connect(m_dialog->YellowButton(), &QPushButton::clicked, this,
                &CTrafficLightController::SetYellowSetpoint);
        connect(m_dialog->YellowButton(), &CKeyModPushButton::clickedWithShift, this,
                &CTrafficLightController::SetYellowSteadySetpoint);
        connect(m_dialog->YellowButton(), &CKeyModPushButton::clickedWithCtrl, this,
                &CTrafficLightController::SetYellowFlasherSetpoint);
        connect(m_dialog->YellowRedButton(), &QPushButton::clicked, this,
                &CTrafficLightController::SetYellowRedSetpoint);
        connect(m_dialog->OffButton(), &QPushButton::clicked, this, &CTrafficLightController::SetOffSetpoint);
        connect(m_dialog->IntensitySlider(), &QSlider::valueChanged, this,
                &CTrafficLightController::SetIntensity);
        connect(m_dialog->RefreshButton(), &QPushButton::clicked, this,
                &CTrafficLightController::RefreshCurrentMeters);
    }
    connect(this, &CTrafficLightController::ConnectionChanged, this, &CTrafficLightController::OnLinkChange);
    connect(this, &CTrafficLightController::ActualValueChanged, this,
            &CTrafficLightController::SetActualValue);
    connect(this, &CTrafficLightController::DefectValueChanged, this,
            &CTrafficLightController::SetDefectValue);
    connect(this, &CTrafficLightController::LuminosityChanged, this,
            &CTrafficLightController::SetGUIIntensity);
    connect(this, &CTrafficLightController::CurrentDraineChanged, this,
            &CTrafficLightController::SetGUICurrentDrain);

    m_blinkTimer = new QTimer(this);
    m_blinkTimer->setSingleShot(true);
    connect(m_blinkTimer, &QTimer::timeout, this, &CTrafficLightController::UpdateBlinkCycle);

    // Emitted on this thread, so the dialog starts disabled with all lamps off before we return.
    emit ConnectionChanged(false);
}

CTrafficLightController::~CTrafficLightController()
{
    delete m_dialog;
    delete m_blinkTimer;
    m_blinkTimer = nullptr;
    // The reader and timer threads call the overrides of this object: end them while it is whole.
    Shutdown();
}

ZELVisualDialog* CTrafficLightController::Dialog() const
{
    return m_dialog;
}

void CTrafficLightController::ShowDialog()
{
    if (!m_dialog)
        return;
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

bool CTrafficLightController::OpenDevice(const QString& deviceName, int nBaudRate)
{
    return OpenLink(deviceName.toUtf8().toStdString(), BaudRateToId(nBaudRate));
}

const ZEL_PRODUCT* CTrafficLightController::FindProductByCode(unsigned code)
{
    std::size_t count = 0;
    const ZEL_PRODUCT* products = ZelProducts(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (products[i].productCode == code)
            return &products[i];
    }
    return nullptr;
}

QString CTrafficLightController::FormatHexBytes(const ByteVector& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString text;
    if (bytes.empty())
        return text;
    text.reserve(int(bytes.size() * 3 - 1));
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (i != 0)
            text += QLatin1Char(' ');
        text += QLatin1Char(kDigits[bytes[i] >> 4]);
        text += QLatin1Char(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

void CTrafficLightController::OnTraceAsync(int layer, int direction, const ByteVector& bytes)
{
    if (direction != kTraceReceived && direction != kTraceSent)
        return;
    emit TraceAsync(direction == kTraceReceived, FormatHexBytes(bytes));
}

void CTrafficLightController::OnTraceOSI2(int layer, int direction, int kind, unsigned firstByte,
                                          unsigned secondByte, bool bPRM, bool bFCBorACD, bool bFCVorDFC,
                                          const std::string& function, unsigned address, unsigned checksum,
                                          const ByteVector& userData)
{
    if (direction != kTraceReceived && direction != kTraceSent)
        return;
    emit TraceOSI2(direction == kTraceReceived, QString::fromLatin1(FrameTypeText(kind)), int(firstByte),
                   int(secondByte), bPRM, bFCBorACD, bFCVorDFC, QString::fromUtf8(function), int(address),
                   int(checksum), FormatHexBytes(userData));
}

void CTrafficLightController::OnTraceOSI7(int layer, int direction, int length,
                                          const std::string& functionGroup, const std::string& applicationId,
                                          int jobNumber, int blockCount, const ByteVector& data)
{
    if (direction != kTraceReceived && direction != kTraceSent)
        return;
    emit TraceOSI7(direction == kTraceReceived, length, QString::fromUtf8(functionGroup),
                   QString::fromUtf8(applicationId), jobNumber, blockCount, FormatHexBytes(data));
}

void CTrafficLightController::LinkStateChanged(bool bLinkUp)
{
    emit ConnectionChanged(bLinkUp);
}

void CTrafficLightController::OnTelegram(const ByteVector& userData)
{
    if (userData.size() <= Osi7::kOffsetFunctionGroup)
        return;
    switch (userData[Osi7::kOffsetFunctionGroup])
    {
    case Osi7::kFgSignal:
        DecodeSignalTelegram(userData);
        break;
    case Osi7::kFgSystem:
        DecodeSystemTelegram(userData);
        break;
    default:
        break;
    }
}

// The decoders read fixed positions of the first block; a telegram that ends before the last position
// a DE type needs is dropped rather than read past its end.
void CTrafficLightController::DecodeSignalTelegram(const ByteVector& d)
{
    if (d.size() <= Osi7::kOffsetDeType || d[Osi7::kOffsetChannel] != (Osi7Address() & 0xFF))
        return;
    const std::size_t data = Osi7::kOffsetDeData;
    switch (d[Osi7::kOffsetDeType])
    {
    case Osi7::kDeSignalImage:
        // Byte 9 is not evaluated; byte 10 image code, byte 11 image state.
        if (d.size() < data + 3)
            return;
        emit ActualValueChanged(At(d, data + 1), (d[data + 2] & Osi7::kImageStateMask) != 0,
                                (d[data + 2] & Osi7::kImageStateFlashingBit) != 0);
        break;
    case Osi7::kDeDefectList:
    {
        if (d.size() < data + 1 || d.size() < data + 1 + d[data])
            return;
        for (int image : kDefectListImages)
            emit DefectValueChanged(image, true);
        const std::size_t count = d[data];
        if (count == 0)
        {
            // Nothing is defective any more: ask for the actual value again to show the lamps.
            QueueRequest(Osi7::kCyclicActualValue);
            return;
        }
        for (std::size_t i = 0; i < count; ++i)
            emit DefectValueChanged(At(d, data + 1 + i), false);
        break;
    }
    case Osi7::kDeIntensity:
        if (d.size() < data + 1)
            return;
        emit LuminosityChanged(d[data] > Osi7::kIntensityFullThreshold);
        break;
    case Osi7::kDeCurrentMeters:
    {
        if (d.size() < data + 2 * std::size(kCurrentMeterImages))
            return;
        std::size_t offset = data;
        for (int image : kCurrentMeterImages)
        {
            const unsigned units = d[offset] | (unsigned(d[offset + 1]) << 8); // little-endian
            emit CurrentDraineChanged(image, units / kCurrentMeterUnitsPerMilliAmp);
            offset += 2;
        }
        break;
    }
    default:
        break;
    }
}

void CTrafficLightController::DecodeSystemTelegram(const ByteVector& d)
{
    if (d.size() <= Osi7::kOffsetDeType)
        return;
    const std::size_t data = Osi7::kOffsetDeData;
    switch (d[Osi7::kOffsetDeType])
    {
    case Osi7::kDeVersions:
        // Hardware major, minor, revision, then software major, minor, release.
        if (d.size() < data + 6)
            return;
        emit VersionChanged(At(d, data), At(d, data + 1), At(d, data + 2), At(d, data + 3), At(d, data + 4),
                            At(d, data + 5));
        emit DeviceChanged(FindProductByCode(d[data]));
        break;
    case Osi7::kDeUniqueId:
    {
        const std::size_t blockLength = d[Osi7::kOffsetBlockLength];
        const std::size_t idBytes = blockLength > kBlockHeaderBytes ? blockLength - kBlockHeaderBytes : 0;
        if (d.size() < data + idBytes)
            return;
        QString text = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(d.data() + data), qsizetype(idBytes)).toHex());
        if (blockLength == kGroupedIdBlockLength)
        {
            // The later separator first, so the earlier one does not shift its position.
            text.insert(2 * kIdGroupDigits, QStringLiteral(" - "));
            text.insert(kIdGroupDigits, QStringLiteral(" - "));
        }
        emit UIDChanged(text.toUpper());
        break;
    }
    default:
        break;
    }
}

void CTrafficLightController::OnLinkChange(bool bLinkIsUp)
{
    using namespace SettingsKeys;
    if (!bLinkIsUp)
    {
        // Defect flags, meters and intensity stay: they describe the device, not the link.
        ShowAllLampsOff();
        m_blinkTimer->stop();
        m_currentImage = 0;
        m_displayState = 0;
        return;
    }
    // Once per link-up and before the cyclic requests. A request accepted just before the link
    // dropped still holds the slot; the assignment is then refused and not sent this time.
    if (m_settings.value(kAddressAssign, kDefaultAddressAssign).toBool())
        AssignOSI7Address(kAssignmentP1, kAssignmentP2,
                          m_settings.value(kAddressOsi7, kDefaultAddressOsi7).toInt());
    for (unsigned code : {Osi7::kCyclicActualValue, Osi7::kCyclicIntensity, Osi7::kCyclicDefects,
                          Osi7::kCyclicVersions, Osi7::kCyclicUniqueId})
        QueueRequest(code);
}

// ---- Command slots ----

void CTrafficLightController::ReportRefusal(bool bAccepted)
{
    if (bAccepted)
        return;
    // The device layer refuses silently; a click that does nothing must not look like success.
    emit CommandNotSent(IsLinkUp() ? tr("Command not sent: the device is busy, please try again")
                                   : tr("Command not sent: there is no link to the device"));
}

void CTrafficLightController::SetRedSetpoint()
{
    ReportRefusal(SetSetpoint(Osi7::kImageRed, Osi7::kImageStateOn));
}

void CTrafficLightController::SetGreenSetpoint()
{
    ReportRefusal(SetSetpoint(Osi7::kImageGreen, Osi7::kImageStateOn));
}

void CTrafficLightController::SetYellowSetpoint()
{
    const int period =
        m_settings.value(SettingsKeys::kFlasherCyclePeriod, SettingsKeys::kDefaultFlasherCyclePeriod).toInt();
    ReportRefusal(SetSetpoint(Osi7::kImageYellow, int(FlashingStateCode(period))));
}

void CTrafficLightController::SetYellowSteadySetpoint()
{
    ReportRefusal(SetSetpoint(Osi7::kImageYellow, Osi7::kImageStateOn));
}

void CTrafficLightController::SetYellowFlasherSetpoint()
{
    const int period =
        m_settings.value(SettingsKeys::kFlasherCyclePeriod, SettingsKeys::kDefaultFlasherCyclePeriod).toInt();
    ReportRefusal(SetSetpoint(Osi7::kImageYellowFlasher, int(FlashingStateCode(period))));
}

void CTrafficLightController::SetYellowRedSetpoint()
{
    ReportRefusal(SetSetpoint(Osi7::kImageYellowRed, Osi7::kImageStateOn));
}

void CTrafficLightController::SetOffSetpoint()
{
    // All lamps off is the red image switched off.
    ReportRefusal(SetSetpoint(Osi7::kImageRed, Osi7::kImageStateOff));
}

void CTrafficLightController::SetIntensity(int nIntensity)
{
    // A refusal leaves the slider where the user put it, until the device reports its intensity.
    ReportRefusal(SetIntensityLevel(nIntensity == kSliderFull));
}

void CTrafficLightController::RefreshCurrentMeters()
{
    ReportRefusal(RequestCurrentMeters());
}

void CTrafficLightController::SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures)
{
    ReportRefusal(EnterFirmwareUploadMode(nPortID, nBaudrateID, nPortFeatures));
}

// ---- Display slots ----

bool CTrafficLightController::DefectFlag(int nTLSImageCode) const
{
    switch (nTLSImageCode)
    {
    case Osi7::kImageRed:
        return m_defectRed;
    case Osi7::kImageYellow:
        return m_defectYellow;
    case Osi7::kImageGreen:
        return m_defectGreen;
    case Osi7::kImageYellowRed:
        return m_defectYellowRed;
    default:
        return false; // the yellow flasher (61) is never ignored
    }
}

QAbstractButton* CTrafficLightController::LampButton(int nTLSImageCode) const
{
    switch (nTLSImageCode)
    {
    case Osi7::kImageRed:
        return m_dialog->RedButton();
    case Osi7::kImageYellow:
    case Osi7::kImageYellowFlasher:
        return m_dialog->YellowButton();
    case Osi7::kImageGreen:
        return m_dialog->GreenButton();
    case Osi7::kImageYellowRed:
        return m_dialog->YellowRedButton();
    default:
        return nullptr;
    }
}

void CTrafficLightController::ShowAllLampsOff()
{
    if (!m_dialog)
        return;
    for (const LampIcons& lamp : kLamps)
        LampButton(lamp.image)->setIcon(Icon(lamp.off));
}

void CTrafficLightController::ShowYellowPhase(bool bLit)
{
    const LampIcons* yellow = FindLamp(Osi7::kImageYellow);
    if (m_dialog)
        m_dialog->YellowButton()->setIcon(Icon(m_defectYellow ? yellow->defective
                                               : bLit         ? yellow->on
                                                              : yellow->off));
}

void CTrafficLightController::SetActualValue(int nTLSImageCode, bool bOn, bool bBlink)
{
    if (!m_dialog)
        return;
    if (m_settings.value(SettingsKeys::kBehaviorIgnoreActVal, SettingsKeys::kDefaultBehaviorIgnoreActVal)
            .toBool() &&
        DefectFlag(nTLSImageCode))
        return;
    ShowAllLampsOff();
    m_blinkTimer->stop();
    m_currentImage = nTLSImageCode;
    if (!bOn)
    {
        m_displayState = 0;
    }
    else
    {
        m_displayState = 1;
        if (const LampIcons* lamp = FindLamp(nTLSImageCode))
            LampButton(nTLSImageCode)->setIcon(Icon(lamp->on));
    }
    if (bBlink)
    {
        m_blinkPhase = true;
        m_displayState = 2;
        m_blinkTimer->start(nTLSImageCode == int(Osi7::kImageYellowFlasher) ? kFlasherLitMs : kBlinkMs);
    }
}

void CTrafficLightController::UpdateBlinkCycle()
{
    m_blinkPhase = !m_blinkPhase;
    ShowYellowPhase(m_blinkPhase);
    const bool flasher = m_currentImage == int(Osi7::kImageYellowFlasher);
    m_blinkTimer->start(flasher && m_blinkPhase ? kFlasherLitMs : kBlinkMs);
}

void CTrafficLightController::SetDefectValue(int nTLSImageCode, bool bImageIsOk)
{
    if (!m_dialog)
        return;
    const LampIcons* lamp = FindLamp(nTLSImageCode);
    if (!lamp)
        return;
    QAbstractButton* button = LampButton(nTLSImageCode);
    const bool yellow = lamp->image == int(Osi7::kImageYellow);
    if (!bImageIsOk)
    {
        button->setIcon(Icon(lamp->defective));
    }
    else if (m_displayState == 0)
    {
        button->setIcon(Icon(lamp->off));
    }
    else
    {
        // Only the lamp of the image on show is lit again. On yellow that is steady or flashing
        // yellow (108); the yellow flasher comes back through its blinking.
        if (m_currentImage == lamp->image)
            button->setIcon(Icon(lamp->on));
        if (yellow && m_displayState == 2)
        {
            m_blinkPhase = true;
            m_blinkTimer->start(kBlinkMs);
        }
    }
    switch (lamp->image)
    {
    case Osi7::kImageRed:
        m_defectRed = !bImageIsOk;
        break;
    case Osi7::kImageYellow:
        m_defectYellow = !bImageIsOk;
        break;
    case Osi7::kImageGreen:
        m_defectGreen = !bImageIsOk;
        break;
    case Osi7::kImageYellowRed:
        m_defectYellowRed = !bImageIsOk;
        break;
    default:
        break;
    }
}

void CTrafficLightController::SetGUIIntensity(bool bFull)
{
    if (!m_dialog)
        return;
    m_dialog->IntensityBulb()->setPixmap(QPixmap(QString::fromLatin1(bFull ? kBulbFull : kBulbDim)));
    // The device's report moves the slider without sending it back as a command.
    const QSignalBlocker blocker(m_dialog->IntensitySlider());
    m_dialog->IntensitySlider()->setValue(bFull ? kSliderFull : 0);
}

void CTrafficLightController::SetGUICurrentDrain(int nTLSImageCode, double dMilliAmps)
{
    if (!m_dialog)
        return;
    switch (nTLSImageCode)
    {
    case Osi7::kImageRed:
        m_dialog->RedMeter()->display(dMilliAmps);
        break;
    case Osi7::kImageYellow:
        m_dialog->YellowMeter()->display(dMilliAmps);
        break;
    case Osi7::kImageGreen:
        m_dialog->GreenMeter()->display(dMilliAmps);
        break;
    default:
        break;
    }
}
