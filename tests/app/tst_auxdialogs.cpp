// The main window's dialogs with real widgets (offscreen): the about box, the options dialog taking
// effect on the next Connect, flasher synchronisation and the OSI 2 address change against the
// simulated ZEL device on a pseudo-terminal, and the status text that says what Connect is doing.

#include "app/flashersyncdialog.h"
#include "app/mainwindow.h"
#include "app/messagesdock.h"
#include "app/optionsdialog.h"
#include "app/setosi2addressdialog.h"
#include "device/control/trafficlightcontroller.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "sim/zelsimulator.h"
#include "testlanguage.h"
#include "tests/common/testutil.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

using namespace SettingsKeys;
using namespace std::chrono_literals;

namespace
{
const QString kNoAnswer =
    QString::fromUtf8("No answer from the device \u2014 check cable, rate and OSI 2 address (or it waits in its "
                      "flasher: Upgrade Firmware)");

QString ConnectingText(const QString& device, int rate)
{
    return QString::fromUtf8("Connecting to %1 at %2 bit/s\u2026").arg(device).arg(rate);
}

// The window and the parts a test looks at.
struct Window
{
    std::unique_ptr<MainWindow> w{new MainWindow(false)};

    QAction* action(const char* name) const { return w->findChild<QAction*>(QLatin1String(name)); }
    QAbstractItemModel* model() const { return w->findChild<QTableView*>("listTrace")->model(); }
    QLabel* linkStatus() const { return w->findChild<QLabel*>("lblLinkStatus"); }
    // The confirmation field of the status bar, empty while hidden (nobody can read it then).
    QString confirmation() const
    {
        auto* label = w->findChild<QLabel*>("lblConfirmation");
        return label && label->isVisibleTo(w.get()) ? label->text() : QString();
    }
    QString linkStatusText() const { return linkStatus() ? linkStatus()->text() : QStringLiteral("(none)"); }
    bool linkUp() const { return action("actionFSync")->isEnabled(); }
    bool portOpen() const { return action("actionDisconnect")->isEnabled(); }
};

// Runs `trigger`; every modal dialog it opens is handed once to `act`, which closes it.
void WithModals(const std::function<void()>& trigger, const std::function<void(QWidget*)>& act)
{
    QPointer<QWidget> handled;
    bool busy = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout,
                     [&]
                     {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (!modal || modal == handled || busy)
                             return;
                         handled = modal;
                         busy = true;
                         act(modal);
                         busy = false;
                     });
    watcher.start(20);
    trigger();
}

// A link-layer user-data frame as the device received it.
struct UserDataFrame
{
    int function = -1; // control & 0x0F: 3 send/confirm, 4 send/no-reply
    int address = -1;
    ZelSimBytes data;
};

QList<UserDataFrame> UserDataFrames(const ZelSimSnapshot& s)
{
    QList<UserDataFrame> frames;
    for (const ZelSimFrame& f : s.received)
        if (f.bytes.size() >= 8 && f.bytes[0] == 0x68)
            frames.append(
                {f.bytes[4] & 0x0F, f.bytes[5], ZelSimBytes(f.bytes.begin() + 6, f.bytes.end() - 2)});
    return frames;
}

// "00 09 04 05 J 01 ..." with J standing for the job number, any byte.
bool Matches(const ZelSimBytes& data, const QString& pattern)
{
    const QStringList tokens = pattern.split(' ', Qt::SkipEmptyParts);
    if (tokens.size() != int(data.size()))
        return false;
    for (int i = 0; i < tokens.size(); ++i)
        if (tokens[i] != "J" && tokens[i].toUInt(nullptr, 16) != data[std::size_t(i)])
            return false;
    return true;
}

int CountMatching(const ZelSimSnapshot& s, const QString& pattern)
{
    int n = 0;
    for (const UserDataFrame& f : UserDataFrames(s))
        n += Matches(f.data, pattern);
    return n;
}
} // namespace

class TestAuxDialogs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void aboutBoxShowsVersion();
    void connectSaysWhatItIsDoing_data();
    void connectSaysWhatItIsDoing();
    void connectStatusFollowsTheLink();
    void optionsTakeEffectOnNextConnect();
    void optionsCancelKeepsConnection();
    void portPickedFromTheList();
    void flasherSync_data();
    void flasherSync();
    void flasherSyncButtonsFollowLink();
    void flasherDialogShowsItsFocus();
    void refusedFlasherSyncIsReported();
    void addressChangeReconnectsAtNewAddress();
    void addressChangeCancelled();
    void addressDialogSaysWhatItsKeysDo();
    void lostPortIsSaidAndReconnects();
    void lostPortReadableAt720_data();
    void lostPortReadableAt720();
    void refusedAddressChangeStoresNothing();
    void refusedSecondAddressChangeStoresNothing();
    void flasherSyncCycleCountOutOfRangeIsNamed_data();
    void flasherSyncCycleCountOutOfRangeIsNamed();

private:
    // Connects `t` to `sim` and waits for the link.
    bool ConnectUp(Window& t, ZelSimulator& sim);

    QTemporaryDir m_config;
    TestLanguage m_language;
};

void TestAuxDialogs::initTestCase()
{
    // A settings store of the test's own.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
}

void TestAuxDialogs::init()
{
    QSettings().clear();
}

void TestAuxDialogs::cleanup()
{
    m_language.Clear();
}

bool TestAuxDialogs::ConnectUp(Window& t, ZelSimulator& sim)
{
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
    t.action("actionConnect")->trigger();
    return QTest::qWaitFor([&] { return t.linkUp(); }, 10000);
}

void TestAuxDialogs::aboutBoxShowsVersion()
{
    // About opens "About Sarvik" with "Version 1.22.2" and beside it the build's release (the project's
    // version), the icon and the logo; Ok closes and deletes it.
    Window t;
    QStringList seen;
    WithModals([&] { t.action("actionAbout")->trigger(); },
               [&](QWidget* dialog)
               {
                   seen << dialog->objectName() << dialog->windowTitle()
                        << dialog->findChild<QLabel*>("lblVersion")->text()
                        << dialog->findChild<QLabel*>("lblRelease")->text()
                        << dialog->findChild<QLabel*>("lblTopline")->text();
                   seen << QString::number(!dialog->findChild<QLabel*>("lblInfoicon")->pixmap().isNull())
                        << QString::number(!dialog->findChild<QLabel*>("label")->pixmap().isNull());
                   QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
               });
    QCOMPARE(seen, (QStringList{"AboutDialog", "About Sarvik", "Version 1.22.2",
                                "Sarvik release " + QString::fromLatin1(AppIdentity::kVersion), "Sarvik", "1",
                                "1"}));
    QVERIFY(!t.w->findChild<QDialog*>("AboutDialog"));
}

void TestAuxDialogs::connectSaysWhatItIsDoing_data()
{
    QTest::addColumn<bool>("bareName"); // the device named without a path
    QTest::newRow("a path: shown as typed") << false;
    QTest::newRow("a bare name: shown with the device it opens") << true;
}

void TestAuxDialogs::connectSaysWhatItIsDoing()
{
    // Connect on a line where nothing answers says that it connects, with device and rate, and
    // after the first unanswered series that nothing answers; Disconnect clears the text.
    QFETCH(bool, bareName);
    PtyPair pty;
    QVERIFY(pty.ok());
    // "ptmx" is looked up under /dev and opens a fresh pseudo-terminal master, where nobody answers.
    const QString device = bareName ? QStringLiteral("ptmx") : QString::fromStdString(pty.slavePath());
    const QString shown = bareName ? QStringLiteral("ptmx (/dev/ptmx)") : device;
    QSettings().setValue(kInterfaceDevice, device);
    Window t;
    QVERIFY(t.linkStatus());
    QVERIFY(t.linkStatus()->text().isEmpty());
    t.action("actionConnect")->trigger();
    QVERIFY(t.portOpen());
    QCOMPARE(t.linkStatusText(), ConnectingText(shown, 9600));
    // The link-down report of Connect itself is no unanswered series (that takes five 100 ms
    // time-outs), also once queued reports have been delivered.
    QCoreApplication::processEvents();
    QCOMPARE(t.linkStatusText(), ConnectingText(shown, 9600));
    QTRY_COMPARE_WITH_TIMEOUT(t.linkStatusText(), kNoAnswer, 10000);
    if (!bareName) // the status requests went out meanwhile: five of them before the link was given up
        QVERIFY(pty.read(25, 2000ms).size() >= 25);
    t.action("actionDisconnect")->trigger();
    QVERIFY(t.linkStatus()->text().isEmpty());
}

void TestAuxDialogs::connectStatusFollowsTheLink()
{
    // The text clears when the link comes up, says "no answer" when it is lost, and clears again
    // when the device answers once more.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    sim.SetSilent(true);
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
    QSettings().setValue(kInterfaceBaudrate, 38400);
    Window t;
    t.action("actionConnect")->trigger();
    QCOMPARE(t.linkStatusText(), ConnectingText(QString::fromStdString(sim.SlavePath()), 38400));
    QTRY_COMPARE_WITH_TIMEOUT(t.linkStatusText(), kNoAnswer, 10000);
    sim.SetSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);
    QVERIFY(t.linkStatus()->text().isEmpty());
    sim.SetSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(!t.linkUp(), 10000);
    QCOMPARE(t.linkStatusText(), kNoAnswer);
    sim.SetSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);
    QVERIFY(t.linkStatus()->text().isEmpty());
}

void TestAuxDialogs::optionsTakeEffectOnNextConnect()
{
    // OK in Options while connected disconnects and rebuilds the trace at the new level (empty);
    // the next Connect opens at the new rate and traces at the new level.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelOsi2);
    Window t;
    QVERIFY(ConnectUp(t, sim));
    QTRY_VERIFY(t.model()->rowCount() > 0); // rows come in batches
    QCOMPARE(t.model()->columnCount(), 14);

    WithModals([&] { t.action("actionOptions")->trigger(); },
               [&](QWidget* dialog)
               {
                   auto* rate = dialog->findChild<QComboBox*>("comboBoxBaudrate");
                   rate->setCurrentIndex(rate->findText("19200"));
                   dialog->findChild<QRadioButton*>("radioTraceIEC870")->setChecked(true);
                   QTest::mouseClick(
                       dialog->findChild<QDialogButtonBox*>("btOkCancel")->button(QDialogButtonBox::Ok),
                       Qt::LeftButton);
               });
    QVERIFY(!t.w->findChild<OptionsDialog*>());
    QCOMPARE(QSettings().value(kInterfaceBaudrate).toInt(), 19200);
    QVERIFY(t.action("actionConnect")->isEnabled());
    QVERIFY(!t.portOpen());
    // The window says that OK ended the link, not only by the icon.
    QCOMPARE(
        t.confirmation(),
        QStringLiteral("The new options are saved; the link was disconnected. Press Connect to use them."));
    QCOMPARE(t.model()->columnCount(), 3);
    QCOMPARE(t.model()->rowCount(), 0);

    t.action("actionConnect")->trigger();
    QCOMPARE(t.linkStatusText(), ConnectingText(QString::fromStdString(sim.SlavePath()), 19200));
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);
    // Raw serial rows: the status request first, as bytes (rows come in batches).
    QTRY_VERIFY(t.model()->rowCount() > 0);
    QCOMPARE(t.model()->index(0, 0).data().toString(), QStringLiteral("TX"));
    QCOMPARE(t.model()->index(0, 2).data().toString(), QStringLiteral("10 49 01 4A 16"));
}

void TestAuxDialogs::optionsCancelKeepsConnection()
{
    // Cancel in Options leaves the link, the trace and the store as they were.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelOsi7);
    Window t;
    QVERIFY(ConnectUp(t, sim));
    const QStringList keys = QSettings().allKeys();
    WithModals([&] { t.action("actionOptions")->trigger(); },
               [&](QWidget* dialog)
               {
                   auto* rate = dialog->findChild<QComboBox*>("comboBoxBaudrate");
                   rate->setCurrentIndex(rate->findText("2400"));
                   QTest::mouseClick(
                       dialog->findChild<QDialogButtonBox*>("btOkCancel")->button(QDialogButtonBox::Cancel),
                       Qt::LeftButton);
               });
    QCOMPARE(QSettings().allKeys(), keys);
    QVERIFY(t.portOpen());
    QVERIFY(t.linkUp());
    QCOMPARE(t.model()->columnCount(), 8);
}

void TestAuxDialogs::portPickedFromTheList()
{
    // A port picked from the list (here a link to the device in a directory SARVIK_SERIAL_LINKS
    // names) becomes the device name, and Connect brings the link up through it.
    QTemporaryDir dev;
    QVERIFY(dev.isValid());
    QVERIFY(QDir(dev.path()).mkpath("serial/by-id"));
    const QString byId = dev.filePath("serial/by-id");
    const QString link = byId + "/usb-Brannok_ZEL_Service_Cable_BK000123-if00-port0";
    ZelSimConfig cfg;
    cfg.linkPath = link.toStdString();
    ZelSimulator sim(cfg);
    QVERIFY(sim.Start());
    qputenv("SARVIK_SERIAL_LINKS", byId.toUtf8());
    Window t;
    QString picked;
    WithModals([&] { t.action("actionOptions")->trigger(); },
               [&](QWidget* modal)
               {
                   auto* dialog = qobject_cast<OptionsDialog*>(modal);
                   if (!dialog)
                       return;
                   auto* ports = dialog->findChild<QComboBox*>("comboBoxPorts");
                   const int index = ports->findData(link);
                   if (index >= 0)
                   {
                       picked = ports->itemText(index);
                       ports->setCurrentIndex(index);
                       emit ports->activated(index);
                   }
                   QTest::mouseClick(
                       dialog->findChild<QDialogButtonBox*>("btOkCancel")->button(QDialogButtonBox::Ok),
                       Qt::LeftButton);
               });
    qunsetenv("SARVIK_SERIAL_LINKS");
    QVERIFY2(picked.startsWith(link), qPrintable(picked));
    QCOMPARE(QSettings().value(kInterfaceDevice).toString(), link);
    t.action("actionConnect")->trigger();
    QCOMPARE(t.linkStatusText(), ConnectingText(link, 9600));
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);
}

void TestAuxDialogs::flasherSync_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("telegram"); // J: the job number
    QTest::addColumn<int>("function");     // 4 send/no-reply, 3 send/confirm
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("cycles");

    QTest::newRow("soft, defaults: 12 cycles to all, broadcast")
        << QVariantMap{} << "pbSoftSync"
        << "00 09 04 05 J 01 04 FF 83 0C 00" << 4 << 255 << 12;
    QTest::newRow("hard, defaults: 0 cycles to all, broadcast")
        << QVariantMap{} << "pbHardSync"
        << "00 09 04 05 J 01 04 FF 83 00 00" << 4 << 255 << 0;
    QTest::newRow("soft, 5 cycles, no broadcast: own channel and address")
        << QVariantMap{{kFlasherSoftSyncCycles, 5},
                       {kFlasherSyncOsi2Broadcast, false},
                       {kFlasherSyncOsi7Broadcast, false}}
        << "pbSoftSync"
        << "00 09 04 05 J 01 04 01 83 05 00" << 3 << 1 << 5;
    QTest::newRow("hard, only the OSI 7 broadcast: all channels, own address")
        << QVariantMap{{kFlasherSoftSyncCycles, 99}, {kFlasherSyncOsi2Broadcast, false}} << "pbHardSync"
        << "00 09 04 05 J 01 04 FF 83 00 00" << 3 << 1 << 0;
}

void TestAuxDialogs::flasherSync()
{
    // Soft and hard synchronisation reach the device as one telegram with the stored flags and
    // cycles, the dialog closes, the device executes it and the link goes on.
    QFETCH(QVariantMap, settings);
    QFETCH(QString, button);
    QFETCH(QString, telegram);
    QFETCH(int, function);
    QFETCH(int, address);
    QFETCH(int, cycles);
    for (auto it = settings.begin(); it != settings.end(); ++it)
        QSettings().setValue(it.key(), it.value());
    ZelSimulator sim;
    QVERIFY(sim.Start());
    Window t;
    QVERIFY(ConnectUp(t, sim));

    QStringList seen;
    WithModals([&] { t.action("actionFSync")->trigger(); },
               [&](QWidget* dialog)
               {
                   auto* soft = dialog->findChild<QPushButton*>("pbSoftSync");
                   auto* hard = dialog->findChild<QPushButton*>("pbHardSync");
                   seen << dialog->windowTitle() << QString::number(soft->isEnabled() && hard->isEnabled());
                   QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
               });
    QCOMPARE(seen, (QStringList{"Flasher Synchronization", "1"}));
    QVERIFY(!t.w->findChild<QDialog*>("FlasherSyncDialog")); // no meta object of its own: by name

    QVERIFY(sim.WaitFor([&](const ZelSimSnapshot& s) { return s.flasherSync.count == 1; }, 10s));
    const ZelSimSnapshot s = sim.Snapshot();
    QList<UserDataFrame> syncs;
    for (const UserDataFrame& f : UserDataFrames(s))
        if (f.data.size() > 8 && f.data[8] == 0x83)
            syncs << f;
    QCOMPARE(syncs.size(), 1);
    QVERIFY2(Matches(syncs[0].data, telegram), ToHex(syncs[0].data).c_str());
    QCOMPARE(syncs[0].function, function);
    QCOMPARE(syncs[0].address, address);
    QCOMPARE(s.flasherSync.cycles, cycles);
    QCOMPARE(s.flasherSync.broadcast, address == 255);

    // Polling goes on after it, whether or not the frame was answered.
    const int polls = s.polls;
    QVERIFY(sim.WaitFor([&](const ZelSimSnapshot& now) { return now.polls >= polls + 3; }, 10s));
    QVERIFY(t.linkUp());
}

void TestAuxDialogs::flasherSyncButtonsFollowLink()
{
    // The dialog opens with both buttons enabled; a lost link disables them, a link that comes back
    // enables them; Cancel closes it and sends nothing.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    Window t;
    QVERIFY(ConnectUp(t, sim));
    QStringList states;
    WithModals([&] { t.action("actionFSync")->trigger(); },
               [&](QWidget* dialog)
               {
                   auto* soft = dialog->findChild<QPushButton*>("pbSoftSync");
                   auto* hard = dialog->findChild<QPushButton*>("pbHardSync");
                   const auto state = [&]
                   { return QString::number(soft->isEnabled()) + QString::number(hard->isEnabled()); };
                   states << state();
                   sim.SetSilent(true);
                   static_cast<void>(
                       QTest::qWaitFor([&] { return !soft->isEnabled(); }, 10000)); // the states tell
                   states << state();
                   sim.SetSilent(false);
                   static_cast<void>(QTest::qWaitFor([&] { return soft->isEnabled(); }, 10000));
                   states << state();
                   QTest::mouseClick(dialog->findChild<QPushButton*>("pbCancel"), Qt::LeftButton);
               });
    QCOMPARE(states, (QStringList{"11", "00", "11"}));
    QVERIFY(!t.w->findChild<QDialog*>("FlasherSyncDialog")); // no meta object of its own: by name
    QCOMPARE(sim.Snapshot().flasherSync.count, 0);
}

void TestAuxDialogs::addressChangeReconnectsAtNewAddress()
{
    // Accepting 42 sends the change to the present address; one second later the window is
    // disconnected, the trace empty and address/osi2 holds 42; the next Connect comes up at 42.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelOsi2);
    Window t;
    QVERIFY(ConnectUp(t, sim));

    QStringList seen;
    QElapsedTimer sinceOk;
    WithModals([&] { t.action("actionSetOSI2Address")->trigger(); },
               [&](QWidget* dialog)
               {
                   auto* spin = dialog->findChild<QSpinBox*>("spinOSI2Address");
                   seen << dialog->windowTitle() << QString::number(spin->value());
                   spin->setValue(42);
                   sinceOk.start();
                   QTest::mouseClick(
                       dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok),
                       Qt::LeftButton);
               });
    QCOMPARE(seen, (QStringList{"Set OSI 2 Address", "1"}));
    QVERIFY(!t.w->findChild<QDialog*>("SetOSI2AddressDialog")); // no meta object of its own: by name
    // Nothing is stored or broken before the second is over.
    QVERIFY(t.portOpen());
    QVERIFY(!QSettings().contains(kAddressOsi2));

    QVERIFY(sim.WaitFor([&](const ZelSimSnapshot& s) { return s.osi2AddressChanges == 1; }, 10s));
    const QString change = QStringLiteral("00 08 FE 03 J 01 03 FF 84 2A");
    int sentToOld = 0;
    for (const UserDataFrame& f : UserDataFrames(sim.Snapshot()))
        sentToOld += Matches(f.data, change) && f.address == 1 && f.function == 3;
    QVERIFY(sentToOld >= 1);

    QTRY_VERIFY_WITH_TIMEOUT(!t.portOpen(), 10000);
    QVERIFY(sinceOk.elapsed() >= 950);
    QVERIFY(t.action("actionConnect")->isEnabled());
    // The trace is kept, with the telegram of the change to the old address in it.
    QVERIFY(t.model()->rowCount() > 0);
    bool changeShown = false;
    for (int row = 0; row < t.model()->rowCount(); ++row)
    {
        const int last = t.model()->columnCount() - 1;
        changeShown = changeShown || t.model()->index(row, last).data().toString().contains(
                                         QStringLiteral("00 08 FE 03"));
    }
    QVERIFY(changeShown);
    QCOMPARE(QSettings().value(kAddressOsi2).toInt(), 42);
    QCOMPARE(t.confirmation(),
             QString::fromUtf8("OSI 2 address changed to 42 \u2014 press Connect"));

    sim.ClearRecord();
    t.action("actionConnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);
    const ZelSimSnapshot after = sim.Snapshot();
    QVERIFY(after.statusRequests >= 1);
    QCOMPARE(after.osi2Address, 42);
    QCOMPARE(after.foreignFrames, 0);
}

void TestAuxDialogs::addressChangeCancelled()
{
    // Cancel in the address dialog sends nothing, stores nothing and keeps the connection.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    Window t;
    QVERIFY(ConnectUp(t, sim));
    WithModals([&] { t.action("actionSetOSI2Address")->trigger(); },
               [&](QWidget* dialog)
               {
                   dialog->findChild<QSpinBox*>("spinOSI2Address")->setValue(42);
                   QTest::mouseClick(
                       dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel),
                       Qt::LeftButton);
               });
    QTest::qWait(1500);
    QVERIFY(t.portOpen());
    QVERIFY(t.linkUp());
    QVERIFY(!QSettings().contains(kAddressOsi2));
    QCOMPARE(sim.Snapshot().osi2AddressChanges, 0);
    QCOMPARE(CountMatching(sim.Snapshot(), "00 08 FE 03 J 01 03 FF 84 2A"), 0);
}

void TestAuxDialogs::lostPortIsSaidAndReconnects()
{
    // The simulator goes away under a running link (its pseudo-terminal closes): the window says the
    // port was lost, not a cable fault, and logs it; when a device is at the same port again it
    // connects by itself and the link comes up.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyZEL"));
    ZelSimConfig cfg;
    cfg.linkPath = link.toStdString();
    auto sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(sim->Start());
    QSettings().setValue(kInterfaceDevice, link);
    Window t;
    t.action("actionConnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);

    sim.reset(); // stops it, closes the pseudo-terminal, removes the link
    const QString lost = QString::fromUtf8("Port %1 lost \u2014 Sarvik connects again when it is back").arg(link);
    QTRY_COMPARE_WITH_TIMEOUT(t.linkStatusText(), lost, 5000);
    QVERIFY(!t.linkUp());
    // Longer than five unanswered requests: still the lost port, never the cable hint.
    QTest::qWait(2000);
    QCOMPARE(t.linkStatusText(), lost);

    sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(sim->Start());
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 15000);
    QVERIFY(sim->Snapshot().statusRequests >= 1);
    QVERIFY(t.portOpen());
    const QStringList log = t.w->findChild<MessagesDock*>()->Lines();
    const auto logged = [&log](const QString& text)
    { return std::any_of(log.begin(), log.end(), [&](const QString& l) { return l.endsWith(text); }); };
    QVERIFY2(logged(lost), qPrintable(log.join('\n')));
    QVERIFY2(logged(QStringLiteral("Link up: the device answers")), qPrintable(log.join('\n')));
    QVERIFY(logged(QStringLiteral("Link down")));

    // Disconnect ends the waiting too: a port lost afterwards is not reopened.
    t.action("actionDisconnect")->trigger();
    sim.reset();
    sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(sim->Start());
    QTest::qWait(2500);
    QVERIFY(!t.portOpen());
}

void TestAuxDialogs::lostPortReadableAt720_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("folder"); // where the port's link is, below a temporary folder
    QTest::addColumn<QString>("lost");   // the status text with %1 for the port
    const QString plain = QString::fromUtf8("Port %1 lost \u2014 Sarvik connects again when it is back");
    const QString german =
        QString::fromUtf8("Port %1 verloren \u2013 Sarvik verbindet erneut, sobald er wieder da ist");
    const QString byId = QStringLiteral("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00");
    QTest::newRow("en, short name") << "en" << QString() << plain;
    QTest::newRow("de, short name") << "de" << QString() << german;
    QTest::newRow("en, by-id name") << "en" << byId << plain;
    QTest::newRow("de, by-id name") << "de" << byId << german;
}

void TestAuxDialogs::lostPortReadableAt720()
{
    // At the window's width of 720 pixels the status bar shows the whole text of a lost port, in
    // English and German: a long name gives up its middle, never the words after it. The tool tip
    // and the message log have the text with the whole name.
    QFETCH(QString, language);
    QFETCH(QString, folder);
    QFETCH(QString, lost);
    QVERIFY(m_language.Use(language));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(folder.isEmpty() ? QStringLiteral(".") : folder));
    const QString link = QDir(dir.filePath(folder)).filePath(QStringLiteral("ttyZEL-port0"));
    ZelSimConfig cfg;
    cfg.linkPath = link.toStdString();
    auto sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(sim->Start());
    QSettings().setValue(kInterfaceDevice, link);
    Window t;
    t.w->resize(720, 540);
    t.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.w.get()));
    t.action("actionConnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);
    sim.reset();
    const QString full = lost.arg(link);
    QTRY_COMPARE_WITH_TIMEOUT(t.linkStatus()->toolTip(), full, 5000);
    QCoreApplication::processEvents();
    QLabel* label = t.linkStatus();
    QVERIFY(label->isVisible());
    const QString shown = label->text();
    // The words around the name stand as they are; the name is there, or its start and end.
    const QString before = lost.section(QStringLiteral("%1"), 0, 0);
    const QString after = lost.section(QStringLiteral("%1"), 1);
    QVERIFY2(shown.startsWith(before) && shown.endsWith(after), qPrintable(shown));
    const QString name = shown.mid(before.size(), shown.size() - before.size() - after.size());
    QVERIFY2(name == link || (name.contains(QChar(0x2026)) && link.endsWith(name.section(QChar(0x2026), 1)) &&
                              link.startsWith(name.section(QChar(0x2026), 0, 0))),
             qPrintable(name));
    QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(QStringLiteral("%1 px, needs %2: %3")
                                                                         .arg(label->width())
                                                                         .arg(label->sizeHint().width())
                                                                         .arg(shown)));
    QVERIFY2(label->geometry().right() <= t.w->statusBar()->width(), "inside the status bar");
    const QStringList log = t.w->findChild<MessagesDock*>()->Lines();
    QVERIFY2(std::any_of(log.begin(), log.end(), [&](const QString& l) { return l.endsWith(full); }),
             qPrintable(log.join('\n')));
}

void TestAuxDialogs::addressDialogSaysWhatItsKeysDo()
{
    // Cancel is the default button, and the dialog says so in view: Enter cancels, and the Alt key of
    // its OK button sends the address.
    SetOSI2AddressDialog d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    auto* box = d.findChild<QDialogButtonBox*>("buttonBox");
    QVERIFY(box->button(QDialogButtonBox::Cancel)->isDefault());
    const QString ok = box->button(QDialogButtonBox::Ok)->text();
    const int amp = ok.indexOf(QLatin1Char('&'));
    QVERIFY(amp >= 0 && amp + 1 < ok.size());
    auto* keys = d.findChild<QLabel*>("lblOSI2Keys");
    QVERIFY(keys && keys->isVisible());
    QVERIFY(keys->text().startsWith(QStringLiteral("Enter cancels.")));
    QVERIFY2(keys->text().contains(QStringLiteral("Alt+") + ok.at(amp + 1).toUpper()), qPrintable(keys->text()));
    QVERIFY(keys->height() >= keys->heightForWidth(keys->width())); // not cut
}

void TestAuxDialogs::flasherDialogShowsItsFocus()
{
    // Whichever button has the keyboard focus looks different from itself without it, from the moment
    // the dialog opens and whether the focus came by Tab or by a click: the one that Space presses is
    // in view. Cancel, the default button, too.
    FlasherSyncDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QPushButton* soft = dialog.SoftSyncButton();
    QPushButton* hard = dialog.HardSyncButton();
    auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("pbCancel"));
    QVERIFY(cancel);
    auto* first = qobject_cast<QPushButton*>(QApplication::focusWidget());
    QVERIFY2(first && first->window() == &dialog, "a button has the focus when the dialog opens");
    const auto look = [](QWidget* w)
    {
        QCoreApplication::processEvents();
        return w->grab().toImage();
    };
    const QImage firstFocused = look(first);
    QPushButton* other = first == soft ? hard : soft;
    other->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(other->hasFocus());
    QVERIFY2(look(first) != firstFocused, qPrintable(first->objectName()));
    for (QPushButton* button : {soft, hard, cancel})
    {
        QPushButton* elsewhere = button == soft ? hard : soft;
        elsewhere->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(elsewhere->hasFocus());
        const QImage without = look(button);
        QTest::keyClick(elsewhere, Qt::Key_Tab);
        for (int i = 0; i < 3 && !button->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(button->hasFocus(), qPrintable(button->objectName()));
        QVERIFY2(look(button) != without, qPrintable(button->objectName() + " by Tab"));
        button->setFocus(Qt::MouseFocusReason);
        QVERIFY2(look(button) != without, qPrintable(button->objectName() + " by click"));
    }
}

void TestAuxDialogs::refusedFlasherSyncIsReported()
{
    // A synchronisation the device layer refuses (a lamp command still waits for its answer) closes the
    // dialog like an accepted one, but the status bar says it was not sent, and nothing reaches the device.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    Window t;
    QVERIFY(ConnectUp(t, sim));
    auto* status = t.w->findChild<QLabel*>("lblCommandStatus");
    QVERIFY(status);
    QVERIFY(status->text().isEmpty());
    auto* controller = t.w->findChild<CTrafficLightController*>();
    QVERIFY(controller);
    // The identifier is the last of the requests after link-up: once it shows, the request slot is free.
    auto* uid = t.w->findChild<QLabel*>("lblUID");
    QVERIFY(uid);
    QTRY_VERIFY_WITH_TIMEOUT(!uid->text().isEmpty(), 10000);

    sim.SetSilent(true);
    controller->SetRedSetpoint(); // takes the request slot; the silent device never answers it
    QVERIFY(status->text().isEmpty());
    WithModals([&] { t.action("actionFSync")->trigger(); }, [&](QWidget* dialog)
               { QTest::mouseClick(dialog->findChild<QPushButton*>("pbSoftSync"), Qt::LeftButton); });
    QVERIFY(!t.w->findChild<QDialog*>("FlasherSyncDialog"));
    QVERIFY2(status->text().startsWith("Command not sent:"), qPrintable(status->text()));

    sim.SetSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);
    QTest::qWait(500);
    for (const UserDataFrame& f : UserDataFrames(sim.Snapshot()))
        QVERIFY2(!(f.data.size() > 8 && f.data[8] == 0x83), ToHex(f.data).c_str());
}

void TestAuxDialogs::refusedAddressChangeStoresNothing()
{
    // A change the device layer refuses (port open, link down) is reported to the user, stores
    // nothing and does not disconnect, so the next Connect still talks to the address the device has.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    sim.SetSilent(true);
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
    Window t;
    t.action("actionConnect")->trigger();
    QVERIFY(t.action("actionSetOSI2Address")->isEnabled());
    QVERIFY(!t.linkUp());

    QStringList seen;
    WithModals([&] { t.action("actionSetOSI2Address")->trigger(); },
               [&](QWidget* modal)
               {
                   if (auto* box = qobject_cast<QMessageBox*>(modal))
                   {
                       seen << box->windowTitle() << box->text();
                       box->button(QMessageBox::Ok)->click();
                       return;
                   }
                   modal->findChild<QSpinBox*>("spinOSI2Address")->setValue(42);
                   QTest::mouseClick(
                       modal->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok),
                       Qt::LeftButton);
               });
    QTest::qWait(1500);
    QVERIFY(!QSettings().contains(kAddressOsi2));
    QVERIFY(t.portOpen());
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0), QStringLiteral("Set OSI 2 Address"));
    QVERIFY2(seen.at(1).contains("The OSI 2 address was not changed."), qPrintable(seen.at(1)));
    QCOMPARE(CountMatching(sim.Snapshot(), "00 08 FE 03 J 01 03 FF 84 2A"), 0);

    // The device answers again: the link comes up at the address it has.
    sim.SetSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);
    QCOMPARE(sim.Snapshot().osi2Address, 1);
}

void TestAuxDialogs::refusedSecondAddressChangeStoresNothing()
{
    // A second change refused within the second after an accepted one (the first still waits for its
    // answer) stores nothing: the disconnect after the first stores the first's address.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    Window t;
    QVERIFY(ConnectUp(t, sim));
    // The identifier is the last of the requests after link-up: once it shows, the request slot is free.
    auto* uid = t.w->findChild<QLabel*>("lblUID");
    QVERIFY(uid);
    QTRY_VERIFY_WITH_TIMEOUT(!uid->text().isEmpty(), 10000);
    sim.SetSilent(true); // the first change is never answered, so it keeps the request slot

    QStringList seen;
    const auto change = [&](int address)
    {
        WithModals([&] { t.action("actionSetOSI2Address")->trigger(); },
                   [&](QWidget* modal)
                   {
                       if (auto* box = qobject_cast<QMessageBox*>(modal))
                       {
                           seen << box->text();
                           box->button(QMessageBox::Ok)->click();
                           return;
                       }
                       modal->findChild<QSpinBox*>("spinOSI2Address")->setValue(address);
                       QTest::mouseClick(
                           modal->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok),
                           Qt::LeftButton);
                   });
    };
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    change(42);
    QVERIFY(seen.isEmpty());
    change(77);
    QVERIFY(sinceFirst.elapsed() < 900); // both within the second
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen.at(0).contains("The OSI 2 address was not changed."), qPrintable(seen.at(0)));

    QTRY_VERIFY_WITH_TIMEOUT(!t.portOpen(), 10000);
    QCOMPARE(QSettings().value(kAddressOsi2).toInt(), 42);
    QTest::qWait(1500); // no later store either
    QCOMPARE(QSettings().value(kAddressOsi2).toInt(), 42);
}

void TestAuxDialogs::flasherSyncCycleCountOutOfRangeIsNamed_data()
{
    QTest::addColumn<int>("cycles");
    QTest::newRow("256") << 256;
    QTest::newRow("1000") << 1000;
    QTest::newRow("negative") << -3;
}

void TestAuxDialogs::flasherSyncCycleCountOutOfRangeIsNamed()
{
    // A soft synchronisation with a stored cycle count outside 1 to 255 sends nothing and the status bar
    // names the count and its setting instead of calling the device busy.
    QFETCH(int, cycles);
    QSettings().setValue(kFlasherSoftSyncCycles, cycles);
    ZelSimulator sim;
    QVERIFY(sim.Start());
    Window t;
    QVERIFY(ConnectUp(t, sim));
    auto* status = t.w->findChild<QLabel*>("lblCommandStatus");
    QVERIFY(status);
    WithModals([&] { t.action("actionFSync")->trigger(); }, [&](QWidget* dialog)
               { QTest::mouseClick(dialog->findChild<QPushButton*>("pbSoftSync"), Qt::LeftButton); });
    QVERIFY(!t.w->findChild<QDialog*>("FlasherSyncDialog"));
    QCOMPARE(status->text(), QString("Command not sent: the soft cycle count %1 (flasher/softsynccycles) is "
                                     "outside 1 to 255; set it in the options")
                                 .arg(cycles));
    QTest::qWait(500);
    QCOMPARE(sim.Snapshot().flasherSync.count, 0);
    for (const UserDataFrame& f : UserDataFrames(sim.Snapshot()))
        QVERIFY2(!(f.data.size() > 8 && f.data[8] == 0x83), ToHex(f.data).c_str());
}

QTEST_MAIN(TestAuxDialogs)
#include "tst_auxdialogs.moc"
