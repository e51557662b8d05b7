// The remote-control dialog without a line: its form, the enable rules, the yellow button's modified
// clicks, and the display rules driven through the controller's display slots (lamp icons, blinking,
// defects, ignored actual values, link down, intensity, meters), read back from the real widgets.

#include "device/control/keymodpushbutton.h"
#include "device/control/trafficlightcontroller.h"
#include "device/control/zelvisualdialog.h"
#include "remotetestutil.h"
#include "settings/appidentity.h"

#include <QElapsedTimer>
#include <QLCDNumber>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace RemoteTest;

namespace
{
// The four lamps as "red yel-red yel grn" icon names, in this order.
QString Lamps(const ZELVisualDialog& d)
{
    return QStringList{ShownIcon(d.RedButton()), ShownIcon(d.YellowRedButton()), ShownIcon(d.YellowButton()),
                       ShownIcon(d.GreenButton())}
        .join(QLatin1Char(' '));
}

// The controller's blink timer.
QTimer* BlinkTimer(const CTrafficLightController& c)
{
    return c.findChild<QTimer*>(QStringLiteral("blinkTimer"), Qt::FindDirectChildrenOnly);
}

// Runs one step of a display script on the controller's slots:
//   actual CODE ON BLINK | defect CODE OK | blink | linkdown | ignore 0/1 | current CODE MA
bool RunStep(CTrafficLightController& c, const QString& step)
{
    const QStringList w = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty())
        return false;
    if (w[0] == QLatin1String("actual") && w.size() == 4)
        c.SetActualValue(w[1].toInt(), w[2] == QLatin1String("1"), w[3] == QLatin1String("1"));
    else if (w[0] == QLatin1String("defect") && w.size() == 3)
        c.SetDefectValue(w[1].toInt(), w[2] == QLatin1String("1"));
    else if (w[0] == QLatin1String("blink") && w.size() == 1)
        c.UpdateBlinkCycle();
    else if (w[0] == QLatin1String("linkdown") && w.size() == 1)
        c.OnLinkChange(false);
    else if (w[0] == QLatin1String("ignore") && w.size() == 2)
        QSettings().setValue(QStringLiteral("behavior/ignoreactval"), w[1] == QLatin1String("1"));
    else if (w[0] == QLatin1String("current") && w.size() == 3)
        c.SetGUICurrentDrain(w[1].toInt(), w[2].toDouble());
    else
        return false;
    return true;
}

// Durations (ms) of the lit and dark phases of the yellow lamp, watched for `forMs`.
struct Phases
{
    QList<qint64> lit;
    QList<qint64> dark;
};

Phases WatchYellow(const ZELVisualDialog& d, int forMs)
{
    Phases p;
    QElapsedTimer clock;
    clock.start();
    QString shown = ShownIcon(d.YellowButton());
    qint64 since = 0;
    bool first = true; // the first phase started before the watch did: not measured
    while (clock.elapsed() < forMs)
    {
        QTest::qWait(5);
        const QString now = ShownIcon(d.YellowButton());
        if (now == shown)
            continue;
        const qint64 at = clock.elapsed();
        if (!first)
            (shown == QLatin1String("yel-on") ? p.lit : p.dark) << at - since;
        first = false;
        shown = now;
        since = at;
    }
    return p;
}

qint64 Median(QList<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? -1 : v[v.size() / 2];
}
} // namespace

class TestZelVisualDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void form();
    void enableRulesFollowTheLink_data();
    void enableRulesFollowTheLink();
    void modifiedClicks_data();
    void modifiedClicks();
    void modifiedSpaceKeys_data();
    void modifiedSpaceKeys();
    void displayRules_data();
    void displayRules();
    void blinkTiming_data();
    void blinkTiming();
    void intensityReportSendsNothing();
    void currentMeters();
    void refusedCommandIsReported_data();
    void refusedCommandIsReported();
    void closeReportsToTheOwner();

private:
    QTemporaryDir m_config;
};

void TestZelVisualDialog::initTestCase()
{
    // A settings store of the test's own; the lamp icons are there and all differ.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kTestApplicationName));
    QList<QImage> seen;
    for (const QString& name : LampIconNames())
    {
        const QImage image = LampImage(name);
        QVERIFY2(!image.isNull(), qPrintable(name));
        QVERIFY2(!seen.contains(image), qPrintable(name));
        seen << image;
    }
}

void TestZelVisualDialog::init()
{
    QSettings().clear();
}

void TestZelVisualDialog::form()
{
    // The form's title, size limit, texts, icons and ranges; a new controller shows every lamp off.
    CTrafficLightController c;
    ZELVisualDialog* d = c.Dialog();
    QVERIFY(d);
    QCOMPARE(d->objectName(), QStringLiteral("ZELVisualDialog"));
    QCOMPARE(d->windowTitle(), QStringLiteral("ZEL Remote Control")); // as the menu names it
    QCOMPARE(d->maximumSize(), QSize(596, 199));
    QVERIFY(!d->isSizeGripEnabled());
    QVERIFY(!d->windowIcon().isNull());
    QCOMPARE(Lamps(*d), QStringLiteral("red-off yel-red-off yel-off grn-off"));
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(d->RedButton()), static_cast<QAbstractButton*>(d->YellowRedButton()),
          static_cast<QAbstractButton*>(d->YellowButton()), static_cast<QAbstractButton*>(d->GreenButton())})
    {
        QVERIFY(b->text().isEmpty());
        QCOMPARE(b->iconSize(), QSize(32, 32));
    }
    QCOMPARE(d->YellowRedButton()->minimumWidth(), 64);
    // Plain text that names each of the yellow lamp's three commands with its key and click.
    QCOMPARE(d->YellowButton()->toolTip(),
             QStringLiteral("Flashing yellow (Alt+Y, or click); steady yellow (Alt+Shift+Y, or Shift+click); "
                            "yellow flasher (Ctrl+Alt+Y, or Ctrl+click)"));
    QVERIFY(!Qt::mightBeRichText(d->YellowButton()->toolTip()));
    QCOMPARE(d->OffButton()->text(), QStringLiteral("&OFF")); // Alt+O
    QCOMPARE(d->OffButton()->font().pointSize(), 15);
    QCOMPARE(d->OffButton()->minimumHeight(), 44);
    QCOMPARE(d->RefreshButton()->text(), QStringLiteral("R&efresh"));
    QCOMPARE(d->IntensitySlider()->minimum(), 0);
    QCOMPARE(d->IntensitySlider()->maximum(), 1);
    QCOMPARE(d->IntensitySlider()->orientation(), Qt::Horizontal);
    QCOMPARE(ShownBulb(d->IntensityBulb()), QStringLiteral("bulb-off"));
    for (QLCDNumber* m : {d->RedMeter(), d->YellowMeter(), d->GreenMeter()})
    {
        QCOMPARE(m->maximumHeight(), 30);
        QCOMPARE(m->value(), 0.0);
    }
    const QStringList labels{"lblAutoSetpoint", "lblCurrent", "lblIntensity", "lblLumDim", "lblLumFull"};
    const QStringList texts{"Automatic setpoint", "Current (mA)", "Intensity", "Dim", "Full"};
    for (int i = 0; i < labels.size(); ++i)
        QCOMPARE(d->findChild<QLabel*>(labels[i])->text(), texts[i]);
    QCOMPARE(d->findChild<QPushButton*>(QStringLiteral("pbClose"))->text(), QStringLiteral("&Close"));
}

void TestZelVisualDialog::enableRulesFollowTheLink_data()
{
    QTest::addColumn<bool>("linkUp");
    QTest::newRow("link down") << false;
    QTest::newRow("link up") << true;
}

void TestZelVisualDialog::enableRulesFollowTheLink()
{
    // The command controls follow ConnectionChanged; labels of the first column, meters, bulb and
    // Close stay enabled. A new controller starts with them disabled.
    QFETCH(bool, linkUp);
    CTrafficLightController c;
    ZELVisualDialog* d = c.Dialog();
    const QStringList commands{"pbRED",     "pbGRN",       "pbYEL",     "pbYELRED",  "pbOFF",
                               "pbRefresh", "hsIntensity", "lblLumDim", "lblLumFull"};
    const QStringList always{"lblAutoSetpoint", "lblCurrent", "lblIntensity",         "lcdRED",
                             "lcdYEL",          "lcdGRN",     "lblIntensityActValue", "pbClose"};
    for (const QString& name : commands)
        QVERIFY2(!d->findChild<QWidget*>(name)->isEnabled(), qPrintable(name));
    emit c.ConnectionChanged(linkUp);
    for (const QString& name : commands)
        QVERIFY2(d->findChild<QWidget*>(name)->isEnabled() == linkUp, qPrintable(name));
    for (const QString& name : always)
        QVERIFY2(d->findChild<QWidget*>(name)->isEnabled(), qPrintable(name));
}

void TestZelVisualDialog::modifiedClicks_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("signal");
    QTest::newRow("plain") << int(Qt::NoModifier) << "clicked";
    QTest::newRow("Shift") << int(Qt::ShiftModifier) << "shift";
    QTest::newRow("Ctrl") << int(Qt::ControlModifier) << "ctrl";
    QTest::newRow("Shift+Ctrl is plain") << int(Qt::ShiftModifier | Qt::ControlModifier) << "clicked";
    QTest::newRow("Alt is plain") << int(Qt::AltModifier) << "clicked";
}

void TestZelVisualDialog::modifiedClicks()
{
    // Exactly Shift or exactly Ctrl emits only its own signal; anything else only clicked(). The
    // button is drawn released afterwards in every case.
    QFETCH(int, modifiers);
    QFETCH(QString, signal);
    CKeyModPushButton b;
    b.resize(40, 40);
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QSignalSpy clicked(&b, &QPushButton::clicked);
    QSignalSpy shift(&b, &CKeyModPushButton::clickedWithShift);
    QSignalSpy ctrl(&b, &CKeyModPushButton::clickedWithCtrl);
    QTest::mouseClick(&b, Qt::LeftButton, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(clicked.count(), signal == QLatin1String("clicked") ? 1 : 0);
    QCOMPARE(shift.count(), signal == QLatin1String("shift") ? 1 : 0);
    QCOMPARE(ctrl.count(), signal == QLatin1String("ctrl") ? 1 : 0);
    QVERIFY(!b.isDown());
}

void TestZelVisualDialog::modifiedSpaceKeys_data()
{
    modifiedClicks_data();
}

void TestZelVisualDialog::modifiedSpaceKeys()
{
    // Space on the focused yellow button is its click from the keyboard, with the same rule for
    // Shift and Ctrl as the mouse; the button is drawn released afterwards.
    QFETCH(int, modifiers);
    QFETCH(QString, signal);
    CKeyModPushButton b;
    b.resize(40, 40);
    b.show();
    QVERIFY(QTest::qWaitForWindowActive(&b));
    b.setFocus();
    QSignalSpy clicked(&b, &QPushButton::clicked);
    QSignalSpy shift(&b, &CKeyModPushButton::clickedWithShift);
    QSignalSpy ctrl(&b, &CKeyModPushButton::clickedWithCtrl);
    QTest::keyClick(&b, Qt::Key_Space, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(clicked.count(), signal == QLatin1String("clicked") ? 1 : 0);
    QCOMPARE(shift.count(), signal == QLatin1String("shift") ? 1 : 0);
    QCOMPARE(ctrl.count(), signal == QLatin1String("ctrl") ? 1 : 0);
    QVERIFY(!b.isDown());
}

void TestZelVisualDialog::displayRules_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("lamps"); // red yel-red yel grn
    QTest::addColumn<int>("blinkMs");   // the blink timer's interval, 0 when it does not run
    const QString off = QStringLiteral("red-off yel-red-off yel-off grn-off");

    QTest::newRow("red on") << "actual 107 1 0"
                            << "red-on yel-red-off yel-off grn-off" << 0;
    QTest::newRow("yellow-red on") << "actual 110 1 0"
                                   << "red-off yel-red-on yel-off grn-off" << 0;
    QTest::newRow("yellow steady") << "actual 108 1 0"
                                   << "red-off yel-red-off yel-on grn-off" << 0;
    QTest::newRow("green on") << "actual 109 1 0"
                              << "red-off yel-red-off yel-off grn-on" << 0;
    QTest::newRow("one lamp at a time") << "actual 107 1 0; actual 109 1 0"
                                        << "red-off yel-red-off yel-off grn-on" << 0;
    QTest::newRow("image off") << "actual 107 1 0; actual 107 0 0" << off << 0;
    QTest::newRow("unknown image: all off") << "actual 109 1 0; actual 99 1 0" << off << 0;
    QTest::newRow("flashing yellow lit, 800") << "actual 108 1 1"
                                              << "red-off yel-red-off yel-on grn-off" << 800;
    QTest::newRow("flashing yellow dark, 800") << "actual 108 1 1; blink" << off << 800;
    QTest::newRow("flashing yellow lit again, 800") << "actual 108 1 1; blink; blink"
                                                    << "red-off yel-red-off yel-on grn-off" << 800;
    QTest::newRow("yellow flasher lit, 200") << "actual 61 1 1"
                                             << "red-off yel-red-off yel-on grn-off" << 200;
    QTest::newRow("yellow flasher dark, 800") << "actual 61 1 1; blink" << off << 800;
    QTest::newRow("yellow flasher lit again, 200") << "actual 61 1 1; blink; blink"
                                                   << "red-off yel-red-off yel-on grn-off" << 200;
    QTest::newRow("red after flashing stops the blinking") << "actual 108 1 1; blink; actual 107 1 0"
                                                           << "red-on yel-red-off yel-off grn-off" << 0;
    QTest::newRow("defective red") << "defect 107 0"
                                   << "red-defective yel-red-off yel-off grn-off" << 0;
    QTest::newRow("defective yellow-red, green") << "defect 110 0; defect 109 0"
                                                 << "red-off yel-red-defective yel-off grn-defective" << 0;
    QTest::newRow("yellow flasher defect shows on yellow")
        << "defect 61 0"
        << "red-off yel-red-off yel-defective grn-off" << 0;
    QTest::newRow("unknown defect changes nothing") << "actual 109 1 0; defect 99 0"
                                                    << "red-off yel-red-off yel-off grn-on" << 0;
    QTest::newRow("red good again, all off") << "defect 107 0; defect 107 1" << off << 0;
    QTest::newRow("red good again while red is shown")
        << "ignore 0; actual 107 1 0; defect 107 0; defect 107 1"
        << "red-on yel-red-off yel-off grn-off" << 0;
    QTest::newRow("red good while green is lit leaves red as it was")
        << "actual 109 1 0; defect 107 0; defect 107 1"
        << "red-defective yel-red-off yel-off grn-on" << 0;
    QTest::newRow("ignored: actual value of a defective red changes nothing")
        << "defect 107 0; actual 107 1 0"
        << "red-defective yel-red-off yel-off grn-off" << 0;
    QTest::newRow("not ignored: defective red replaced by lit red")
        << "ignore 0; defect 107 0; actual 107 1 0"
        << "red-on yel-red-off yel-off grn-off" << 0;
    QTest::newRow("not ignored once: the flag stays, ignored again")
        << "ignore 0; defect 107 0; actual 107 1 0; ignore 1; actual 107 0 0"
        << "red-on yel-red-off yel-off grn-off" << 0;
    QTest::newRow("never ignored: the yellow flasher while yellow is defective")
        << "defect 108 0; actual 61 1 1"
        << "red-off yel-red-off yel-on grn-off" << 200;
    QTest::newRow("its blinking shows the defective yellow")
        << "defect 108 0; actual 61 1 1; blink"
        << "red-off yel-red-off yel-defective grn-off" << 800;
    QTest::newRow("defect list naming yellow while it flashes: defective, lit phase")
        << "actual 108 1 1; defect 107 1; defect 108 1; defect 109 1; defect 110 1; defect 108 0"
        << "red-off yel-red-off yel-defective grn-off" << 800;
    QTest::newRow("defect list naming yellow while it flashes: defective, dark phase")
        << "actual 108 1 1; defect 107 1; defect 108 1; defect 109 1; defect 110 1; defect 108 0; blink"
        << "red-off yel-red-off yel-defective grn-off" << 800;
    QTest::newRow("yellow good while flashing yellow: lit, blinking restarted")
        << "actual 108 1 1; blink; defect 108 1"
        << "red-off yel-red-off yel-on grn-off" << 800;
    QTest::newRow("yellow good while the flasher runs: not lit, 800 restarted")
        << "actual 61 1 1; blink; defect 108 1" << off << 800;
    QTest::newRow("link down while flashing: all off, blinking stopped")
        << "actual 108 1 1; linkdown" << off << 0;
    QTest::newRow("link down keeps defects out of the lamps but the flags")
        << "defect 107 0; linkdown; actual 107 1 0" << off << 0;
}

void TestZelVisualDialog::displayRules()
{
    // Each script of display-slot calls leaves the lamps showing these icons and the blink timer
    // running with this interval (or stopped).
    QFETCH(QString, script);
    QFETCH(QString, lamps);
    QFETCH(int, blinkMs);
    CTrafficLightController c;
    QTimer* timer = BlinkTimer(c);
    QVERIFY(timer);
    for (const QString& step : script.split(QLatin1Char(';')))
        QVERIFY2(RunStep(c, step.trimmed()), qPrintable(step));
    QCOMPARE(Lamps(*c.Dialog()), lamps);
    QCOMPARE(timer->isActive() ? timer->interval() : 0, blinkMs);
    QVERIFY(timer->isSingleShot());
}

void TestZelVisualDialog::blinkTiming_data()
{
    QTest::addColumn<int>("image");
    QTest::addColumn<int>("litMs");
    QTest::addColumn<int>("darkMs");
    QTest::newRow("yellow flasher 200/800") << 61 << 200 << 800;
    QTest::newRow("flashing yellow 800/800") << 108 << 800 << 800;
}

void TestZelVisualDialog::blinkTiming()
{
    // Watched on the real button, the yellow lamp alternates with these lit and dark times (median
    // of the phases seen, within a wide margin for a loaded machine), whatever flasher/cycleperiod says.
    QFETCH(int, image);
    QFETCH(int, litMs);
    QFETCH(int, darkMs);
    QSettings().setValue(QStringLiteral("flasher/cycleperiod"), 3000);
    CTrafficLightController c;
    c.Dialog()->show();
    c.SetActualValue(image, true, true);
    const Phases p = WatchYellow(*c.Dialog(), 5200);
    QVERIFY2(p.lit.size() >= 2 && p.dark.size() >= 2,
             qPrintable(QStringLiteral("%1 lit, %2 dark phases").arg(p.lit.size()).arg(p.dark.size())));
    const qint64 lit = Median(p.lit);
    const qint64 dark = Median(p.dark);
    QVERIFY2(lit >= litMs * 0.8 && lit <= litMs + 250, qPrintable(QString::number(lit)));
    QVERIFY2(dark >= darkMs * 0.8 && dark <= darkMs + 250, qPrintable(QString::number(dark)));
}

void TestZelVisualDialog::intensityReportSendsNothing()
{
    // A reported intensity moves the slider and the bulb without any intensity command: with the
    // link down every command would be refused and reported, and none is.
    CTrafficLightController c;
    ZELVisualDialog* d = c.Dialog();
    QSignalSpy refused(&c, &CTrafficLightController::CommandNotSent);
    QSignalSpy moved(d->IntensitySlider(), &QSlider::valueChanged);
    c.SetGUIIntensity(true);
    QCOMPARE(d->IntensitySlider()->value(), 1);
    QCOMPARE(ShownBulb(d->IntensityBulb()), QStringLiteral("bulb"));
    c.SetGUIIntensity(false);
    QCOMPARE(d->IntensitySlider()->value(), 0);
    QCOMPARE(ShownBulb(d->IntensityBulb()), QStringLiteral("bulb-off"));
    QCOMPARE(moved.count(), 0);
    QCOMPARE(refused.count(), 0);
    // The user's move is a command (refused here, with the link down), and keeps its position.
    d->IntensitySlider()->setValue(1);
    QCOMPARE(refused.count(), 1);
    QCOMPARE(d->IntensitySlider()->value(), 1);
}

void TestZelVisualDialog::currentMeters()
{
    // Current drains go to the meter of their lamp; yellow-red has none and changes nothing; the
    // meters keep their values over a link loss.
    CTrafficLightController c;
    ZELVisualDialog* d = c.Dialog();
    c.SetGUICurrentDrain(107, 123.4);
    c.SetGUICurrentDrain(108, 56.7);
    c.SetGUICurrentDrain(109, 89.0);
    c.SetGUICurrentDrain(110, 999.0);
    c.OnLinkChange(false);
    QCOMPARE(d->RedMeter()->value(), 123.4);
    QCOMPARE(d->YellowMeter()->value(), 56.7);
    QCOMPARE(d->GreenMeter()->value(), 89.0);
    // A four-digit current with its decimal keeps every digit on the meter.
    for (QLCDNumber* m : {d->RedMeter(), d->YellowMeter(), d->GreenMeter()})
    {
        QSignalSpy overflow(m, &QLCDNumber::overflow);
        QVERIFY(!m->checkOverflow(1234.5));
        m->display(1234.5);
        QCOMPARE(overflow.count(), 0);
    }
}

void TestZelVisualDialog::refusedCommandIsReported_data()
{
    QTest::addColumn<QString>("slot");
    for (const char* slot :
         {"SetRedSetpoint", "SetGreenSetpoint", "SetYellowSetpoint", "SetYellowSteadySetpoint",
          "SetYellowFlasherSetpoint", "SetYellowRedSetpoint", "SetOffSetpoint", "RefreshCurrentMeters"})
        QTest::newRow(slot) << slot;
}

void TestZelVisualDialog::refusedCommandIsReported()
{
    // With the link down every command slot is refused by the device layer, and says so once.
    QFETCH(QString, slot);
    CTrafficLightController c;
    QSignalSpy refused(&c, &CTrafficLightController::CommandNotSent);
    QVERIFY(QMetaObject::invokeMethod(&c, slot.toLatin1().constData(), Qt::DirectConnection));
    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.at(0).at(0).toString(),
             QStringLiteral("Command not sent: there is no link to the device"));
}

void TestZelVisualDialog::closeReportsToTheOwner()
{
    // The dialog is a child of the controller's parent widget, shown without a modal loop; Close
    // finishes it once, and the controller deletes it.
    QWidget owner;
    auto* c = new CTrafficLightController(&owner);
    QPointer<ZELVisualDialog> d = c->Dialog();
    QVERIFY(d);
    QCOMPARE(d->parentWidget(), &owner);
    QSignalSpy finished(d.data(), &QDialog::finished);
    c->ShowDialog();
    QVERIFY(d->isVisible());
    QVERIFY(!d->isModal());
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("pbClose")), Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    QVERIFY(!d->isVisible());
    delete c;
    QVERIFY(d.isNull());
}

QTEST_MAIN(TestZelVisualDialog)
#include "tst_zelvisualdialog.moc"
