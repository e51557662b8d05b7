/*
 * Builds the lamp dialog from its form and adds shortcut keys, tooltips, accessible texts and a
 * notice line. User input leaves through the signals of the widgets that the accessors hand out,
 * and a controller writes the display back through the same pointers. EnableControls and
 * ShowCurrentsRead each store one piece of state and then call UpdateNotice, which turns both into
 * the notice text.
 */
#include "device/control/zelvisualdialog.h"

#include "ui_zelvisualdialog.h"

#include <QKeySequence>
#include <QShortcut>
#include <QTime>

ZELVisualDialog::ZELVisualDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ZELVisualDialog)
{
    // Creates the widgets, so it must run before any ui pointer below is used.
    ui->setupUi(this);

    // Keys for the lamps, the same in every language; Shift and Ctrl with Y are the modified clicks
    // of the yellow lamp. A key does what the click does, so it does nothing while the button is
    // disabled (link down).
    auto addKey = [this](const QKeySequence& key, QAbstractButton* button, auto action)
    {
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, button,
                [button, action]
                {
                    // click() ignores a disabled button by itself, but the Shift and Ctrl actions
                    // emit signals directly and need this check.
                    if (button->isEnabled())
                        action();
                });
    };
    const auto click = [](QAbstractButton* button) { return [button] { button->click(); }; };
    addKey(QKeySequence(Qt::Key_R), ui->pbRED, click(ui->pbRED));
    addKey(QKeySequence(Qt::Key_E), ui->pbYELRED, click(ui->pbYELRED));
    addKey(QKeySequence(Qt::Key_Y), ui->pbYEL, click(ui->pbYEL));
    // A direct emit skips the plain clicked signal, so Shift+Y runs the modified action alone.
    addKey(QKeySequence(Qt::SHIFT | Qt::Key_Y), ui->pbYEL, [this] { emit ui->pbYEL->clickedWithShift(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_Y), ui->pbYEL, [this] { emit ui->pbYEL->clickedWithCtrl(); });
    addKey(QKeySequence(Qt::Key_G), ui->pbGRN, click(ui->pbGRN));
    addKey(QKeySequence(Qt::Key_F5), ui->pbRefresh, click(ui->pbRefresh));

    ui->pbRED->setToolTip(tr("Red on (key R)"));
    ui->pbYELRED->setToolTip(tr("Yellow-red on (key E)"));
    ui->pbGRN->setToolTip(tr("Green on (key G)"));
    ui->pbRefresh->setToolTip(tr("Read the lamp currents again (key F5)"));
    ui->pbRED->setAccessibleDescription(tr("Sets red on. Key R."));
    ui->pbYELRED->setAccessibleDescription(tr("Sets yellow-red on. Key E."));
    ui->pbYEL->setAccessibleDescription(
        tr("Sets yellow on. Key Y; Shift+Y steady yellow, Ctrl+Y flashing yellow."));
    ui->pbGRN->setAccessibleDescription(tr("Sets green on. Key G."));
    ui->lblIntensityActValue->setAccessibleName(tr("Intensity reported by the device: dim"));
    ui->hsIntensity->setAccessibleName(tr("Intensity: dim or full"));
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
