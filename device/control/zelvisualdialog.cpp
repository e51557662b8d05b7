#include "device/control/zelvisualdialog.h"

#include "ui_zelvisualdialog.h"

#include <QKeySequence>
#include <QLCDNumber>
#include <QShortcut>
#include <QTime>

namespace
{
constexpr int kMeterDigits = 6;

// A lamp's key from its translated text; Alt with the letter when a translation gives no valid key.
QKeySequence LampKey(const QString& text)
{
    const QKeySequence key = QKeySequence::fromString(text, QKeySequence::PortableText);
    if (key.count() == 1 && (key[0].keyboardModifiers() & Qt::AltModifier))
        return key;
    return QKeySequence(); // a translation that is no Alt key gives the lamp no key at all
}
} // namespace

ZELVisualDialog::ZELVisualDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ZELVisualDialog)
{
    ui->setupUi(this);

    // A stray key press must not change a live intersection: the lamps take only Alt with a letter
    // (their buttons have no text, so the letter is a shortcut of its own, chosen per language
    // beside the mnemonics of OFF, Refresh and Close) or Space on the focused button. The yellow
    // lamp's other two commands add Shift or Ctrl, as its modified clicks do. A key does what the
    // click does, so it does nothing while the button is disabled (link down).
    const QKeySequence red = LampKey(tr("Alt+R", "key of the red lamp"));
    const QKeySequence yellowRed = LampKey(tr("Alt+L", "key of the yellow-red lamp"));
    const QKeySequence yellow = LampKey(tr("Alt+Y", "key of the yellow lamp"));
    const QKeySequence green = LampKey(tr("Alt+G", "key of the green lamp"));
    const QKeySequence yellowSteady(yellow[0].toCombined() | Qt::SHIFT);
    const QKeySequence yellowFlasher(yellow[0].toCombined() | Qt::CTRL);
    auto addKey = [this](const QKeySequence& key, QAbstractButton* button, const char* name, auto action)
    {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setObjectName(QLatin1String(name));
        connect(shortcut, &QShortcut::activated, button,
                [button, action]
                {
                    if (button->isEnabled())
                        action();
                });
    };
    const auto click = [](QAbstractButton* button) { return [button] { button->click(); }; };
    addKey(red, ui->pbRED, "keyRed", click(ui->pbRED));
    addKey(yellowRed, ui->pbYELRED, "keyYellowRed", click(ui->pbYELRED));
    addKey(yellow, ui->pbYEL, "keyYellow", click(ui->pbYEL));
    addKey(yellowSteady, ui->pbYEL, "keyYellowSteady", [this] { emit ui->pbYEL->clickedWithShift(); });
    addKey(yellowFlasher, ui->pbYEL, "keyYellowFlasher", [this] { emit ui->pbYEL->clickedWithCtrl(); });
    addKey(green, ui->pbGRN, "keyGreen", click(ui->pbGRN));

    const auto shown = [](const QKeySequence& key) { return key.toString(QKeySequence::NativeText); };
    ui->pbRED->setToolTip(tr("Red on (%1)").arg(shown(red)));
    ui->pbYELRED->setToolTip(tr("Yellow-red on (%1)").arg(shown(yellowRed)));
    ui->pbYEL->setToolTip(tr("Flashing yellow (%1, or click); steady yellow (%2, or Shift+click); yellow "
                             "flasher (%3, or Ctrl+click)")
                              .arg(shown(yellow), shown(yellowSteady), shown(yellowFlasher)));
    ui->pbGRN->setToolTip(tr("Green on (%1)").arg(shown(green)));
    ui->pbRefresh->setToolTip(tr("Read the lamp currents again"));
    ui->pbRED->setAccessibleDescription(tr("Sets red on. %1, or Space on this button.").arg(shown(red)));
    ui->pbYELRED->setAccessibleDescription(
        tr("Sets yellow-red on. %1, or Space on this button.").arg(shown(yellowRed)));
    ui->pbYEL->setAccessibleDescription(
        tr("Sets flashing yellow: %1, or Space on this button. Steady yellow: %2, or Shift+Space. "
           "Yellow flasher: %3, or Ctrl+Space.")
            .arg(shown(yellow), shown(yellowSteady), shown(yellowFlasher)));
    ui->pbGRN->setAccessibleDescription(tr("Sets green on. %1, or Space on this button.").arg(shown(green)));
    ui->lblIntensityActValue->setAccessibleName(tr("Intensity reported by the device: dim"));
    ui->hsIntensity->setAccessibleName(tr("Intensity: dim or full"));
    // Room for four digits, a decimal point and one more digit (1234.5 mA) without losing the last;
    // the point takes no digit of its own.
    for (QLCDNumber* meter : {ui->lcdRED, ui->lcdYEL, ui->lcdGRN})
    {
        meter->setSmallDecimalPoint(true);
        meter->setDigitCount(kMeterDigits);
    }
    ShowCurrent(ui->lcdRED, tr("Red", "lamp colour"), 0.0);
    ShowCurrent(ui->lcdYEL, tr("Yellow", "lamp colour"), 0.0);
    ShowCurrent(ui->lcdGRN, tr("Green", "lamp colour"), 0.0);

    // What the greyed controls and the meters alone do not say: the link is down, and when the
    // currents were read.
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("lblNotice"));
    ui->closeLayout->insertWidget(0, m_notice);
}

// The meter must not be null. The spoken number follows the default locale: 12.5 reads "12.5 mA"
// in English and "12,5 mA" in German.
void ZELVisualDialog::ShowCurrent(QLCDNumber* meter, const QString& lamp, double dMilliAmps)
{
    meter->display(dMilliAmps);
    meter->setAccessibleName(tr("%1 lamp current: %2 mA").arg(lamp, QLocale().toString(dMilliAmps)));
}

void ZELVisualDialog::ShowCurrentsRead()
{
    m_currentsRead = QTime::currentTime();
    UpdateNotice();
}

// A missing link wins over the reading time, which is kept: after a read at 10:15 and a lost link,
// reconnecting shows 10:15 again until the next read.
void ZELVisualDialog::UpdateNotice()
{
    if (!m_linkUp)
        m_notice->setText(tr("No link to the device: connect to use the controls."));
    else if (m_currentsRead.isValid())
        m_notice->setText(
            tr("Currents read at %1").arg(QLocale().toString(m_currentsRead, QLocale::LongFormat)));
    else
        m_notice->clear();
}

// Frees the struct of pointers; the widgets, shortcuts and notice are children of the dialog and
// go with it.
ZELVisualDialog::~ZELVisualDialog()
{
    delete ui;
}

void ZELVisualDialog::EnableControls(bool bEnable)
{
    ui->pbRED->setEnabled(bEnable);
    ui->pbGRN->setEnabled(bEnable);
    ui->pbYEL->setEnabled(bEnable);
    ui->pbYELRED->setEnabled(bEnable);
    ui->pbOFF->setEnabled(bEnable);
    ui->pbRefresh->setEnabled(bEnable);
    ui->hsIntensity->setEnabled(bEnable);
    ui->lblLumDim->setEnabled(bEnable);
    ui->lblLumFull->setEnabled(bEnable);
    // Stored before UpdateNotice, which reads it to choose the text.
    m_linkUp = bEnable;
    UpdateNotice();
}

QLabel* ZELVisualDialog::Notice() const
{
    return m_notice;
}

// The dialog keeps ownership of the widgets it returns, so the pointers end with it.
QPushButton* ZELVisualDialog::RedButton() const
{
    return ui->pbRED;
}

QPushButton* ZELVisualDialog::YellowRedButton() const
{
    return ui->pbYELRED;
}

// Returns the derived type so that callers can connect the Shift and Ctrl click signals.
CKeyModPushButton* ZELVisualDialog::YellowButton() const
{
    return ui->pbYEL;
}

QPushButton* ZELVisualDialog::GreenButton() const
{
    return ui->pbGRN;
}

QPushButton* ZELVisualDialog::OffButton() const
{
    return ui->pbOFF;
}

QPushButton* ZELVisualDialog::RefreshButton() const
{
    return ui->pbRefresh;
}

QLCDNumber* ZELVisualDialog::RedMeter() const
{
    return ui->lcdRED;
}

QLCDNumber* ZELVisualDialog::YellowMeter() const
{
    return ui->lcdYEL;
}

QLCDNumber* ZELVisualDialog::GreenMeter() const
{
    return ui->lcdGRN;
}

// Changing the value from code emits valueChanged too, so a caller that only displays a level must
// block the signals first.
QSlider* ZELVisualDialog::IntensitySlider() const
{
    return ui->hsIntensity;
}

QLabel* ZELVisualDialog::IntensityBulb() const
{
    return ui->lblIntensityActValue;
}
