// The remote control end to end: the dialog's real widgets clicked offscreen, the controller, the whole
// TLS stack over a pseudo-terminal, and the simulated ZEL device. Each click reaches the device as its
// exact telegram (read from the simulator's record of what it executed), and what the device reports
// back shows on the dialog. A command refused because the request slot is busy is reported.

#include "device/control/keymodpushbutton.h"
#include "device/control/trafficlightcontroller.h"
#include "device/control/zelvisualdialog.h"
#include "remotetestutil.h"
#include "settings/appidentity.h"
#include "sim/zelsimulator.h"
#include "tests/common/testutil.h"

#include <QAccessible>
#include <QLCDNumber>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace RemoteTest;

namespace
{
constexpr int kLinkUpMs = 10000;
constexpr int kReportMs = 5000;

QString Lamps(const ZELVisualDialog& d)
{
    return QStringList{ShownIcon(d.RedButton()), ShownIcon(d.YellowRedButton()), ShownIcon(d.YellowButton()),
                       ShownIcon(d.GreenButton())}
        .join(QLatin1Char(' '));
}

// The lamps and the blink timer's interval (0 when it does not run), read at one moment.
QString LampsAndBlink(const CTrafficLightController& c)
{
    const QTimer* timer = c.findChild<QTimer*>(QStringLiteral("blinkTimer"), Qt::FindDirectChildrenOnly);
    const int blink = timer && timer->isActive() ? timer->interval() : 0;
    return Lamps(*c.Dialog()) + QStringLiteral(" | ") + QString::number(blink);
}

// A telegram as hex text with its job number (byte 4) written as J.
QString WithoutJob(const ZelSimBytes& t)
{
    QStringList bytes = QString::fromStdString(ToHex(ByteVector(t.begin(), t.end()))).split(QLatin1Char(' '));
    if (bytes.size() > 4)
        bytes[4] = QStringLiteral("J");
    return bytes.join(QLatin1Char(' '));
}

// The telegrams the device executed with this function group, application and DE type.
QStringList Executed(const ZelSimulator& sim, int fg, int app, int deType)
{
    QStringList out;
    for (const ZelSimBytes& t : sim.Snapshot().telegrams)
    {
        if (t.size() > 8 && t[2] == fg && t[3] == app && t[8] == deType)
            out << WithoutJob(t);
    }
    return out;
}

// The lines of the simulator's decoded log that say what the device did ("device: ...").
QStringList DeviceDid(const ZelSimulator& sim, const QString& prefix)
{
    QStringList out;
    for (const std::string& line : sim.Snapshot().log)
    {
        const QString l = QString::fromStdString(line);
        if (l.startsWith(prefix))
            out << l;
    }
    return out;
}

// The simulator and a controller connected to it through a pseudo-terminal, link up and the
// link-up reports (actual value, intensity, defects, versions, identifier) shown.
struct Rig
{
    explicit Rig(ZelSimConfig cfg) : sim(WithLog(cfg)) {}
    static ZelSimConfig WithLog(ZelSimConfig cfg)
    {
        cfg.recordLog = true;
        return cfg;
    }

    bool Start()
    {
        if (!sim.Start())
            return false;
        c = std::make_unique<CTrafficLightController>();
        // Heard on the GUI thread, after the slots of every report queued before it have run. The
        // identifier is the last of the five link-up requests.
        bool identified = false;
        QObject gui;
        QObject::connect(c.get(), &CTrafficLightController::UIDChanged, &gui, [&] { identified = true; });
        if (!c->OpenDevice(QString::fromStdString(sim.SlavePath()), 9600))
            return false;
        c->Connect(1, 1);
        c->ShowDialog();
        return QTest::qWaitFor([&] { return identified; }, kLinkUpMs) && c->IsLinkUp();
    }

    ZELVisualDialog& Dialog() const { return *c->Dialog(); }

    ZelSimulator sim;
    std::unique_ptr<CTrafficLightController> c; // goes first: it never talks to a stopped simulator
};
} // namespace

class TestRemoteControl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void lampButtons_data();
    void lampButtons();
    void lampKeys_data();
    void lampKeys();
    void strayKeysSendNothing_data();
    void strayKeysSendNothing();
    void accessibleLampState_data();
    void accessibleLampState();
    void linkDownNotice();
    void deviceThatDoesNotAct();
    void intensitySlider();
    void refreshFillsTheMeters();
    void busyCommandIsReported();
    void linkDownStopsTheBlinking();

private:
    QTemporaryDir m_config;
};

void TestRemoteControl::initTestCase()
{
    // A settings store of the test's own.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kTestApplicationName));
}

void TestRemoteControl::init()
{
    QSettings().clear();
}

void TestRemoteControl::lampButtons_data()
{
    QTest::addColumn<int>("before");     // image the device shows before the click (steady)
    QTest::addColumn<QString>("button"); // object name
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("cyclePeriod"); // flasher/cycleperiod, ms
    QTest::addColumn<QString>("telegram");
    QTest::addColumn<QString>("understood"); // the simulator's decoded log
    QTest::addColumn<QString>("shown");      // lamps and blink interval once the device has reported
    const int none = Qt::NoModifier;
    const QString yellowLit = QStringLiteral("red-off yel-red-off yel-on grn-off");

    QTest::newRow("red") << 109 << "pbRED" << none << 1000 << "00 0A 04 05 J 01 05 01 37 01 6B 01"
                         << "device: setpoint red on"
                         << "red-on yel-red-off yel-off grn-off | 0";
    QTest::newRow("yellow-red") << 109 << "pbYELRED" << none << 1000 << "00 0A 04 05 J 01 05 01 37 01 6E 01"
                                << "device: setpoint yellow-red on"
                                << "red-off yel-red-on yel-off grn-off | 0";
    QTest::newRow("green") << 107 << "pbGRN" << none << 1000 << "00 0A 04 05 J 01 05 01 37 01 6D 01"
                           << "device: setpoint green on"
                           << "red-off yel-red-off yel-off grn-on | 0";
    QTest::newRow("OFF") << 109 << "pbOFF" << none << 1000 << "00 0A 04 05 J 01 05 01 37 01 6B 00"
                         << "device: setpoint red off"
                         << "red-off yel-red-off yel-off grn-off | 0";
    QTest::newRow("yellow: flashing yellow")
        << 107 << "pbYEL" << none << 1000 << "00 0A 04 05 J 01 05 01 37 01 6C 52"
        << "device: setpoint yellow flashing 1000 ms" << yellowLit + " | 800";
    QTest::newRow("yellow at 3000 ms")
        << 107 << "pbYEL" << none << 3000 << "00 0A 04 05 J 01 05 01 37 01 6C F2"
        << "device: setpoint yellow flashing 3000 ms" << yellowLit + " | 800";
    QTest::newRow("Shift+yellow: steady yellow")
        << 107 << "pbYEL" << int(Qt::ShiftModifier) << 1000 << "00 0A 04 05 J 01 05 01 37 01 6C 01"
        << "device: setpoint yellow on" << yellowLit + " | 0";
    QTest::newRow("Ctrl+yellow: yellow flasher")
        << 107 << "pbYEL" << int(Qt::ControlModifier) << 1200 << "00 0A 04 05 J 01 05 01 37 01 3D 62"
        << "device: setpoint yellow flasher flashing 1200 ms" << yellowLit + " | 200";
    QTest::newRow("Shift+Ctrl+yellow: a plain click")
        << 107 << "pbYEL" << int(Qt::ShiftModifier | Qt::ControlModifier) << 1000
        << "00 0A 04 05 J 01 05 01 37 01 6C 52"
        << "device: setpoint yellow flashing 1000 ms" << yellowLit + " | 800";
}

void TestRemoteControl::lampButtons()
{
    // One click sends exactly this setpoint telegram to the device, which takes it as this setpoint
    // and reports the new actual value; the dialog then shows that lamp lit (blinking this fast).
    QFETCH(int, before);
    QFETCH(QString, button);
    QFETCH(int, modifiers);
    QFETCH(int, cyclePeriod);
    QFETCH(QString, telegram);
    QFETCH(QString, understood);
    QFETCH(QString, shown);
    QSettings().setValue(QStringLiteral("flasher/cycleperiod"), cyclePeriod);
    ZelSimConfig cfg;
    cfg.initialImage = before;
    cfg.initialImageState = 1;
    Rig rig(cfg);
    QVERIFY(rig.Start());
    const QString beforeShown = LampsAndBlink(*rig.c);
    QVERIFY2(beforeShown.contains(before == 107 ? QStringLiteral("red-on") : QStringLiteral("grn-on")),
             qPrintable(beforeShown));
    QCOMPARE(Executed(rig.sim, 4, 5, 0x37), QStringList());

    auto* b = rig.Dialog().findChild<QPushButton*>(button);
    QVERIFY(b && b->isEnabled());
    QTest::mouseClick(b, Qt::LeftButton, Qt::KeyboardModifiers(modifiers));

    QTRY_COMPARE_WITH_TIMEOUT(Executed(rig.sim, 4, 5, 0x37), QStringList{telegram}, kReportMs);
    QCOMPARE(DeviceDid(rig.sim, QStringLiteral("device: setpoint")), QStringList{understood});
    QTRY_COMPARE_WITH_TIMEOUT(LampsAndBlink(*rig.c), shown, kReportMs);
}

void TestRemoteControl::lampKeys_data()
{
    QTest::addColumn<int>("before"); // image the device shows before the key (steady)
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("telegram");
    QTest::addColumn<QString>("understood"); // the simulator's decoded log
    const int alt = Qt::AltModifier;
    QTest::newRow("Alt+R: red") << 109 << int(Qt::Key_R) << alt << "00 0A 04 05 J 01 05 01 37 01 6B 01"
                                << "device: setpoint red on";
    QTest::newRow("Alt+L: yellow-red") << 109 << int(Qt::Key_L) << alt
                                       << "00 0A 04 05 J 01 05 01 37 01 6E 01"
                                       << "device: setpoint yellow-red on";
    QTest::newRow("Alt+Y: flashing yellow")
        << 107 << int(Qt::Key_Y) << alt << "00 0A 04 05 J 01 05 01 37 01 6C 52"
        << "device: setpoint yellow flashing 1000 ms";
    QTest::newRow("Alt+Shift+Y: steady yellow")
        << 107 << int(Qt::Key_Y) << int(Qt::AltModifier | Qt::ShiftModifier)
        << "00 0A 04 05 J 01 05 01 37 01 6C 01"
        << "device: setpoint yellow on";
    QTest::newRow("Alt+Ctrl+Y: yellow flasher")
        << 107 << int(Qt::Key_Y) << int(Qt::AltModifier | Qt::ControlModifier)
        << "00 0A 04 05 J 01 05 01 37 01 3D 52"
        << "device: setpoint yellow flasher flashing 1000 ms";
    QTest::newRow("Alt+G: green") << 107 << int(Qt::Key_G) << alt << "00 0A 04 05 J 01 05 01 37 01 6D 01"
                                  << "device: setpoint green on";
    QTest::newRow("Alt+O: OFF") << 109 << int(Qt::Key_O) << alt << "00 0A 04 05 J 01 05 01 37 01 6B 00"
                                << "device: setpoint red off";
}

void TestRemoteControl::strayKeysSendNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    const int none = Qt::NoModifier;
    QTest::newRow("R") << int(Qt::Key_R) << none;
    QTest::newRow("E") << int(Qt::Key_E) << none;
    QTest::newRow("L") << int(Qt::Key_L) << none;
    QTest::newRow("Y") << int(Qt::Key_Y) << none;
    QTest::newRow("Shift+Y") << int(Qt::Key_Y) << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Y") << int(Qt::Key_Y) << int(Qt::ControlModifier);
    QTest::newRow("G") << int(Qt::Key_G) << none;
    QTest::newRow("O") << int(Qt::Key_O) << none;
    QTest::newRow("F5") << int(Qt::Key_F5) << none;
}

void TestRemoteControl::strayKeysSendNothing()
{
    // A letter, Shift or Ctrl with a letter, or F5 pressed while the live dialog has focus changes no
    // signal head and reads nothing: no setpoint and no current request goes out.
    QFETCH(int, key);
    QFETCH(int, modifiers);
    ZelSimConfig cfg;
    cfg.initialImage = 109;
    cfg.initialImageState = 1;
    Rig rig(cfg);
    QVERIFY(rig.Start());
    QVERIFY(QTest::qWaitForWindowActive(&rig.Dialog()));
    auto* close = rig.Dialog().findChild<QPushButton*>(QStringLiteral("pbClose"));
    QVERIFY(close);
    close->setFocus(); // the button every key reaches first; Space or Enter there would only close
    const QStringList before = Executed(rig.sim, 4, 5, 0x37);
    const QStringList currentsBefore = Executed(rig.sim, 4, 5, 0x31);
    const int requestsBefore = int(rig.sim.Snapshot().received.size());
    QTest::keyClick(&rig.Dialog(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Several poll cycles: a command would have gone out within them.
    QTest::qWait(1500);
    QCOMPARE(Executed(rig.sim, 4, 5, 0x37), before);
    QCOMPARE(Executed(rig.sim, 4, 5, 0x31), currentsBefore);
    QVERIFY(rig.Dialog().isVisible());
    QVERIFY(int(rig.sim.Snapshot().received.size()) > requestsBefore); // the link went on polling
}

void TestRemoteControl::lampKeys()
{
    // Key events alone, sent to the shown dialog, send the same setpoint telegram as the click and
    // the device takes it as that setpoint.
    QFETCH(int, before);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, telegram);
    QFETCH(QString, understood);
    ZelSimConfig cfg;
    cfg.initialImage = before;
    cfg.initialImageState = 1;
    Rig rig(cfg);
    QVERIFY(rig.Start());
    QVERIFY(QTest::qWaitForWindowActive(&rig.Dialog()));
    QCOMPARE(Executed(rig.sim, 4, 5, 0x37), QStringList());

    QTest::keyClick(&rig.Dialog(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QTRY_COMPARE_WITH_TIMEOUT(Executed(rig.sim, 4, 5, 0x37), QStringList{telegram}, kReportMs);
    QCOMPARE(DeviceDid(rig.sim, QStringLiteral("device: setpoint")), QStringList{understood});
}

void TestRemoteControl::accessibleLampState_data()
{
    QTest::addColumn<int>("image"); // the device's image after the setpoint
    QTest::addColumn<int>("state"); // 1 on, 2 flashing
    QTest::addColumn<QVariantList>("defects");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name"); // the accessible name it then has
    QTest::newRow("red on") << 107 << 1 << QVariantList{} << "pbRED"
                            << "Red lamp: on";
    QTest::newRow("yellow flashing") << 108 << 2 << QVariantList{} << "pbYEL"
                                     << "Yellow lamp: flashing";
    QTest::newRow("green defective") << 107 << 1 << QVariantList{109} << "pbGRN"
                                     << "Green lamp: defective";
    QTest::newRow("yellow-red off") << 107 << 1 << QVariantList{} << "pbYELRED"
                                    << "Yellow-red lamp: off";
}

void TestRemoteControl::accessibleLampState()
{
    // What a screen reader hears of a lamp button (its QAccessible interface: name, role, state)
    // follows the device's actual value and defect list, and says that the button acts.
    QFETCH(int, image);
    QFETCH(int, state);
    QFETCH(QVariantList, defects);
    QFETCH(QString, button);
    QFETCH(QString, name);
    ZelSimConfig cfg;
    cfg.initialImage = image;
    cfg.initialImageState = state;
    for (const QVariant& d : defects)
        cfg.defects.push_back(d.toInt());
    Rig rig(cfg);
    QVERIFY(rig.Start());
    auto* b = rig.Dialog().findChild<QPushButton*>(button);
    QVERIFY(b);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(b);
    QVERIFY(face);
    QTRY_COMPARE_WITH_TIMEOUT(face->text(QAccessible::Name), name, kReportMs);
    QCOMPARE(face->role(), QAccessible::Button);
    QVERIFY(!face->state().disabled);
    QVERIFY(!face->text(QAccessible::Description).isEmpty());
    // The meters say their value with the unit.
    QAccessibleInterface* meter = QAccessible::queryAccessibleInterface(rig.Dialog().RedMeter());
    QVERIFY(meter->text(QAccessible::Name).endsWith(QStringLiteral(" mA")));

    // Link down: every lamp is off, and the button says it cannot act.
    rig.c->Disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(face->text(QAccessible::Name), name.section(':', 0, 0) + ": off", kReportMs);
    QVERIFY(face->state().disabled);
}

void TestRemoteControl::deviceThatDoesNotAct()
{
    // A setpoint the device takes but that brings no new actual value is reported a few seconds
    // later; one that does bring it is not.
    ZelSimConfig cfg;
    cfg.commandReplies = false;
    Rig rig(cfg);
    QVERIFY(rig.Start());
    QSignalSpy said(rig.c.get(), &CTrafficLightController::CommandNotSent);
    rig.Dialog().RedButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(Executed(rig.sim, 4, 5, 0x37).size(), 1, kReportMs);
    QCOMPARE(said.size(), 0); // sent, not refused
    QTRY_COMPARE_WITH_TIMEOUT(said.size(), 1, 15000);
    QCOMPARE(said.front().front().toString(),
             QStringLiteral("The device did not act on the command within 5 s"));

    Rig acting(ZelSimConfig{});
    QVERIFY(acting.Start());
    QSignalSpy silent(acting.c.get(), &CTrafficLightController::CommandNotSent);
    acting.Dialog().GreenButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(ShownIcon(acting.Dialog().GreenButton()) == QStringLiteral("grn-on"), kReportMs);
    QTest::qWait(6000);
    QCOMPARE(silent.size(), 0);
}

void TestRemoteControl::linkDownNotice()
{
    // With the link down the dialog says so in words, not only by greyed controls; with the link up
    // it says when the meters were last read once they have been.
    CTrafficLightController unconnected;
    QVERIFY(unconnected.Dialog()->Notice()->text().contains(QStringLiteral("No link")));
    Rig rig(ZelSimConfig{});
    QVERIFY(rig.Start());
    QLabel* notice = rig.c->Dialog()->Notice();
    QVERIFY(!notice->text().contains(QStringLiteral("No link")));
    rig.Dialog().RefreshButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(notice->text().startsWith(QStringLiteral("Currents read at ")), kReportMs);
    rig.c->Disconnect();
    QVERIFY(notice->text().contains(QStringLiteral("No link")));
}

void TestRemoteControl::intensitySlider()
{
    // The device's report of full intensity moved the slider and lit the bulb without a command;
    // moving the slider sends level 10 (dim) and 100 (full), and the device's answers turn the bulb.
    ZelSimConfig cfg;
    cfg.intensity = 100;
    Rig rig(cfg);
    QVERIFY(rig.Start());
    QSlider* slider = rig.Dialog().IntensitySlider();
    QTRY_COMPARE_WITH_TIMEOUT(ShownBulb(rig.Dialog().IntensityBulb()), QStringLiteral("bulb"), kReportMs);
    QCOMPARE(slider->value(), 1);
    QCOMPARE(Executed(rig.sim, 4, 5, 0x31), QStringList());

    QTest::keyClick(slider, Qt::Key_Left);
    QCOMPARE(slider->value(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(Executed(rig.sim, 4, 5, 0x31), QStringList{"00 09 04 05 J 01 04 01 31 0A 00"},
                              kReportMs);
    QTRY_COMPARE_WITH_TIMEOUT(ShownBulb(rig.Dialog().IntensityBulb()), QStringLiteral("bulb-off"), kReportMs);

    QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(slider->value(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(
        Executed(rig.sim, 4, 5, 0x31),
        (QStringList{"00 09 04 05 J 01 04 01 31 0A 00", "00 09 04 05 J 01 04 01 31 64 00"}), kReportMs);
    QTRY_COMPARE_WITH_TIMEOUT(ShownBulb(rig.Dialog().IntensityBulb()), QStringLiteral("bulb"), kReportMs);
    QCOMPARE(DeviceDid(rig.sim, QStringLiteral("device: intensity")),
             (QStringList{"device: intensity 10 (dim)", "device: intensity 100 (full)"}));
}

void TestRemoteControl::refreshFillsTheMeters()
{
    // Refresh sends the current-meter request; the three meters show the device's answer (0.1 mA
    // units, read from the simulator's record of its answers) and yellow-red has none.
    ZelSimConfig cfg;
    cfg.initialImage = 107;
    cfg.initialImageState = 1;
    Rig rig(cfg);
    QVERIFY(rig.Start());
    QTest::mouseClick(rig.Dialog().RefreshButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Executed(rig.sim, 4, 18, 0x82), QStringList{"00 07 04 12 J 01 02 01 82"},
                              kReportMs);

    ZelSimBytes answer;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&]
        {
            for (const ZelSimBytes& a : rig.sim.Snapshot().answers)
            {
                if (a.size() >= 15 && a[2] == 4 && a[8] == 0x82)
                    answer = a;
            }
            return !answer.empty();
        }(),
        kReportMs);
    const double red = (answer[9] | answer[10] << 8) / 10.0;
    const double yellow = (answer[11] | answer[12] << 8) / 10.0;
    const double green = (answer[13] | answer[14] << 8) / 10.0;
    QVERIFY(red > 0 || yellow > 0 || green > 0);
    QTRY_COMPARE_WITH_TIMEOUT(rig.Dialog().RedMeter()->value(), red, kReportMs);
    QCOMPARE(rig.Dialog().YellowMeter()->value(), yellow);
    QCOMPARE(rig.Dialog().GreenMeter()->value(), green);
}

void TestRemoteControl::busyCommandIsReported()
{
    // A second click while the first command still waits in the request slot (the device has gone
    // quiet) is refused, and the controller says so; the first one stays the one pending.
    Rig rig(ZelSimConfig{});
    QVERIFY(rig.Start());
    QSignalSpy refused(rig.c.get(), &CTrafficLightController::CommandNotSent);
    rig.sim.SetSilent(true);
    QTest::qWait(150); // an answer already on its way has arrived; the link is still up
    QVERIFY(rig.c->IsLinkUp());
    QTest::mouseClick(rig.Dialog().RedButton(), Qt::LeftButton);
    QCOMPARE(refused.count(), 0);
    QVERIFY(rig.c->IsRequestPending());
    QTest::mouseClick(rig.Dialog().GreenButton(), Qt::LeftButton);
    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.at(0).at(0).toString(),
             QStringLiteral("Command not sent: the device is busy, please try again"));
}

void TestRemoteControl::linkDownStopsTheBlinking()
{
    // When the device goes away while yellow flashes, all lamps go off, the blinking stops and the
    // command controls are disabled; the meters keep their values.
    ZelSimConfig cfg;
    cfg.initialImage = 108;
    cfg.initialImageState = 0x52;
    Rig rig(cfg);
    QVERIFY(rig.Start());
    QTest::mouseClick(rig.Dialog().RefreshButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(rig.Dialog().YellowMeter()->value() > 0, kReportMs);
    const double yellow = rig.Dialog().YellowMeter()->value();
    QTRY_VERIFY_WITH_TIMEOUT(LampsAndBlink(*rig.c).endsWith(QStringLiteral(" | 800")), kReportMs);

    QSignalSpy link(rig.c.get(), &CTrafficLightController::ConnectionChanged);
    rig.sim.SetSilent(true);
    // The spy hears the link loss on the timer thread; the dialog learns it through the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!link.isEmpty() && !link.last().at(0).toBool(), kLinkUpMs);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.Dialog().YellowButton()->isEnabled(), kReportMs);
    QTRY_COMPARE_WITH_TIMEOUT(LampsAndBlink(*rig.c),
                              QStringLiteral("red-off yel-red-off yel-off grn-off | 0"), kReportMs);
    QTest::qWait(1000); // longer than a blink phase: it does not resume
    QCOMPARE(LampsAndBlink(*rig.c), QStringLiteral("red-off yel-red-off yel-off grn-off | 0"));
    QCOMPARE(rig.Dialog().YellowMeter()->value(), yellow);
}

QTEST_MAIN(TestRemoteControl)
#include "tst_remotecontrol.moc"
