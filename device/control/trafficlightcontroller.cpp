#include "device/control/trafficlightcontroller.h"

#include "device/control/keymodpushbutton.h"
#include "device/control/zelvisualdialog.h"
#include "settings/settingskeys.h"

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

// How long a setpoint the device took may go without a new actual value before the user is told
// that the device did not act on it.
constexpr int kActualValueWaitMs = 5000;

// Slider position of full intensity (0 is dim).
constexpr int kSliderFull = 1;
} // namespace

CTrafficLightController::CTrafficLightController(QObject* parent) : CZELDeviceBridge(parent)
{
    m_dialog = new ZELVisualDialog(qobject_cast<QWidget*>(parent));
    connect(this, &CTrafficLightController::ConnectionChanged, m_dialog, &ZELVisualDialog::EnableControls);
    // The owner (the main window) learns that the dialog was closed, to offer it again; by name, as
    // this layer does not know the window's class.
    if (parent && parent->metaObject()->indexOfSlot("ZELDialogClosed(int)") >= 0)
        connect(m_dialog, SIGNAL(finished(int)), parent, SLOT(ZELDialogClosed(int)));
    connect(m_dialog->RedButton(), &QPushButton::clicked, this, &CTrafficLightController::SetRedSetpoint);
    connect(m_dialog->GreenButton(), &QPushButton::clicked, this, &CTrafficLightController::SetGreenSetpoint);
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
    // OnLinkChange is connected by the base class (virtual: this class's override runs).
    connect(this, &CTrafficLightController::ActualValueChanged, this,
            &CTrafficLightController::SetActualValue);
    connect(this, &CTrafficLightController::DefectValueChanged, this,
            &CTrafficLightController::SetDefectValue);
    connect(this, &CTrafficLightController::LuminosityChanged, this,
            &CTrafficLightController::SetGUIIntensity);
    connect(this, &CTrafficLightController::CurrentDraineChanged, this,
            &CTrafficLightController::SetGUICurrentDrain);

    m_actualValueTimer = new QTimer(this);
    m_actualValueTimer->setSingleShot(true);
    connect(m_actualValueTimer, &QTimer::timeout, this,
            [this]
            {
                emit CommandNotSent(
                    tr("The device did not act on the command within %1 s").arg(kActualValueWaitMs / 1000));
            });

    m_blinkTimer = new QTimer(this);
    m_blinkTimer->setObjectName(QStringLiteral("blinkTimer"));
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

void CTrafficLightController::OnLinkChange(bool bLinkIsUp)
{
    if (!bLinkIsUp)
    {
        // Defect flags, meters and intensity stay: they describe the device, not the link.
        ShowAllLampsOff();
        m_blinkTimer->stop();
        m_actualValueTimer->stop(); // the link's loss is reported on its own
        m_currentImage = 0;
        m_displayState = 0;
        DescribeLamps();
    }
    CZELDeviceBridge::OnLinkChange(bLinkIsUp);
}

// ---- Command slots ----

void CTrafficLightController::SendSetpoint(int nTLSImageCode, int nState)
{
    const bool sent = SetSetpoint(nTLSImageCode, nState);
    ReportRefusal(sent);
    if (!sent)
        return;
    m_expectedImage = nTLSImageCode;
    m_expectedOn = nState != int(Osi7::kImageStateOff);
    m_actualValueTimer->start(kActualValueWaitMs);
}

void CTrafficLightController::SetRedSetpoint()
{
    SendSetpoint(Osi7::kImageRed, Osi7::kImageStateOn);
}

void CTrafficLightController::SetGreenSetpoint()
{
    SendSetpoint(Osi7::kImageGreen, Osi7::kImageStateOn);
}

void CTrafficLightController::SetYellowSetpoint()
{
    const int period =
        m_settings.value(SettingsKeys::kFlasherCyclePeriod, SettingsKeys::kDefaultFlasherCyclePeriod).toInt();
    SendSetpoint(Osi7::kImageYellow, int(FlashingStateCode(period)));
}

void CTrafficLightController::SetYellowSteadySetpoint()
{
    SendSetpoint(Osi7::kImageYellow, Osi7::kImageStateOn);
}

void CTrafficLightController::SetYellowFlasherSetpoint()
{
    const int period =
        m_settings.value(SettingsKeys::kFlasherCyclePeriod, SettingsKeys::kDefaultFlasherCyclePeriod).toInt();
    SendSetpoint(Osi7::kImageYellowFlasher, int(FlashingStateCode(period)));
}

void CTrafficLightController::SetYellowRedSetpoint()
{
    SendSetpoint(Osi7::kImageYellowRed, Osi7::kImageStateOn);
}

void CTrafficLightController::SetOffSetpoint()
{
    // All lamps off is the red image switched off.
    SendSetpoint(Osi7::kImageRed, Osi7::kImageStateOff);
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
        ShowLampIcon(lamp.image, lamp.off);
}

void CTrafficLightController::ShowLampIcon(int nTLSImageCode, const char* icon)
{
    const LampIcons* lamp = FindLamp(nTLSImageCode);
    LampButton(lamp->image)->setIcon(Icon(icon));
    m_shownIcons[lamp - kLamps] = icon;
}

void CTrafficLightController::DescribeLamps()
{
    if (!m_dialog)
        return;
    for (const LampIcons& lamp : kLamps)
    {
        const char* shown = m_shownIcons[&lamp - kLamps];
        // The blinking yellow alternates its icons; a screen reader hears "flashing" throughout.
        const bool flashing =
            lamp.image == int(Osi7::kImageYellow) && m_displayState == 2 &&
            (m_currentImage == int(Osi7::kImageYellow) || m_currentImage == int(Osi7::kImageYellowFlasher));
        const QString state = shown == lamp.defective ? tr("defective", "lamp state")
                              : flashing              ? tr("flashing", "lamp state")
                              : shown == lamp.on      ? tr("on", "lamp state")
                                                      : tr("off", "lamp state");
        QAbstractButton* button = LampButton(lamp.image);
        button->setAccessibleName(tr("%1 lamp: %2").arg(LampName(lamp.image), state));
    }
}

QString CTrafficLightController::LampName(int nTLSImageCode)
{
    switch (nTLSImageCode)
    {
    case Osi7::kImageRed:
        return tr("Red", "lamp colour");
    case Osi7::kImageYellow:
    case Osi7::kImageYellowFlasher:
        return tr("Yellow", "lamp colour");
    case Osi7::kImageGreen:
        return tr("Green", "lamp colour");
    case Osi7::kImageYellowRed:
        return tr("Yellow-red", "lamp colour");
    default:
        return QString();
    }
}

void CTrafficLightController::ShowYellowPhase(bool bLit)
{
    const LampIcons* yellow = FindLamp(Osi7::kImageYellow);
    if (m_dialog)
        ShowLampIcon(yellow->image, m_defectYellow ? yellow->defective : bLit ? yellow->on : yellow->off);
}

void CTrafficLightController::SetActualValue(int nTLSImageCode, bool bOn, bool bBlink)
{
    // The device acted once it reports the commanded image (even when the display ignores it); an
    // answer to an earlier request still shows the old one.
    if (nTLSImageCode == m_expectedImage && bOn == m_expectedOn)
        m_actualValueTimer->stop();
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
            ShowLampIcon(lamp->image, lamp->on);
    }
    if (bBlink)
    {
        m_blinkPhase = true;
        m_displayState = 2;
        m_blinkTimer->start(nTLSImageCode == int(Osi7::kImageYellowFlasher) ? kFlasherLitMs : kBlinkMs);
    }
    DescribeLamps();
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
    const bool yellow = lamp->image == int(Osi7::kImageYellow);
    if (!bImageIsOk)
    {
        ShowLampIcon(lamp->image, lamp->defective);
    }
    else if (m_displayState == 0)
    {
        ShowLampIcon(lamp->image, lamp->off);
    }
    else
    {
        // Only the lamp of the image on show is lit again. On yellow that is steady or flashing
        // yellow (108); the yellow flasher comes back through its blinking.
        if (m_currentImage == lamp->image)
            ShowLampIcon(lamp->image, lamp->on);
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
    DescribeLamps();
}

void CTrafficLightController::SetGUIIntensity(bool bFull)
{
    if (!m_dialog)
        return;
    m_dialog->IntensityBulb()->setPixmap(QPixmap(QString::fromLatin1(bFull ? kBulbFull : kBulbDim)));
    m_dialog->IntensityBulb()->setAccessibleName(bFull ? tr("Intensity reported by the device: full")
                                                       : tr("Intensity reported by the device: dim"));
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
        m_dialog->ShowCurrent(m_dialog->RedMeter(), LampName(nTLSImageCode), dMilliAmps);
        break;
    case Osi7::kImageYellow:
        m_dialog->ShowCurrent(m_dialog->YellowMeter(), LampName(nTLSImageCode), dMilliAmps);
        break;
    case Osi7::kImageGreen:
        m_dialog->ShowCurrent(m_dialog->GreenMeter(), LampName(nTLSImageCode), dMilliAmps);
        break;
    default:
        return;
    }
    m_dialog->ShowCurrentsRead();
}
