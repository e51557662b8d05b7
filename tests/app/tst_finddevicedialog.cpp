// Find Device with real widgets (offscreen) against the simulated ZEL device on a pseudo-terminal:
// the dialog's defaults and expected duration, a scan that finds the station, storing it and
// connecting with it from the main window, Stop, closing while scanning, a port that cannot be
// opened, and the main window offering the dialog only while the link's port is closed.

#include "app/finddevicedialog.h"
#include "app/mainwindow.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "sim/zelsimulator.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace SettingsKeys;
using namespace std::chrono_literals;

namespace
{
// The dialog and the parts a test looks at.
struct Dialog
{
    explicit Dialog(FindDeviceDialog* d) : d(d) {}
    template <typename T> T* get(const char* name) const { return d->findChild<T*>(QLatin1String(name)); }
    QPushButton* button(const char* name) const { return get<QPushButton>(name); }
    QTableWidget* stations() const { return get<QTableWidget>("listStations"); }
    QString status() const { return get<QLabel>("lblStatus")->text(); }
    void range(int first, int last) const
    {
        get<QSpinBox>("spinFirstAddress")->setValue(first);
        get<QSpinBox>("spinLastAddress")->setValue(last);
    }
    bool finished() const { return button("pbStart")->isEnabled() && !button("pbStop")->isEnabled(); }
    FindDeviceDialog* d;
};

std::vector<std::string> ReceivedFrames(const ZelSimulator& sim)
{
    std::vector<std::string> frames;
    for (const ZelSimFrame& f : sim.Snapshot().received)
    {
        QByteArray hex = QByteArray(reinterpret_cast<const char*>(f.bytes.data()), int(f.bytes.size()))
                             .toHex(' ')
                             .toUpper();
        frames.push_back(hex.toStdString());
    }
    return frames;
}

// 10 49 A CS 16: Request Status of Link to address a.
std::string Rqs(int a)
{
    char text[32];
    std::snprintf(text, sizeof text, "10 49 %02X %02X 16", a, (0x49 + a) & 0xFF);
    return text;
}

ZelSimConfig AtAddress(int address, int linkRate = 0)
{
    ZelSimConfig cfg;
    cfg.osi2Address = address;
    cfg.linkRate = linkRate;
    return cfg;
}
} // namespace

class TestFindDeviceDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void defaultsAndExpectedDuration();
    void findUseAndConnect_data();
    void findUseAndConnect();
    void stopEndsTheScanAndClosesThePort();
    void closingWhileScanningStopsTheScan();
    void portThatCannotBeOpened();
    void staleFinishedReportDoesNotWaitForTheNextScan();
    void progressResetsWithTheRange();

private:
    QTemporaryDir m_config;
};

void TestFindDeviceDialog::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
}

void TestFindDeviceDialog::init()
{
    QSettings().clear();
}

// With no stored settings the dialog names COM1 and 9600 bit/s, scans 1 to 199 and expects at most
// 20 s; all seven rates make it 140 s; a first address above the last cannot be started.
void TestFindDeviceDialog::defaultsAndExpectedDuration()
{
    FindDeviceDialog d;
    Dialog t(&d);
    QCOMPARE(d.windowTitle(), QStringLiteral("Find Device"));
    QCOMPARE(t.get<QLabel>("lblPort")->text(), QStringLiteral("Port: COM1"));
    QCOMPARE(t.get<QSpinBox>("spinFirstAddress")->value(), 1);
    QCOMPARE(t.get<QSpinBox>("spinLastAddress")->value(), 199);
    QVERIFY(t.get<QRadioButton>("radioConfiguredRate")->isChecked());
    QCOMPARE(t.get<QRadioButton>("radioConfiguredRate")->text(),
             QStringLiteral("The con&figured rate, 9600 bit/s"));
    QCOMPARE(t.get<QLabel>("lblDuration")->text(),
             QStringLiteral("Expected duration: 199 probes, at most 20 s"));
    t.get<QRadioButton>("radioAllRates")->setChecked(true);
    QCOMPARE(t.get<QLabel>("lblDuration")->text(),
             QStringLiteral("Expected duration: 1393 probes, at most 140 s"));
    QVERIFY(t.button("pbStart")->isEnabled());
    QVERIFY(!t.button("pbStop")->isEnabled());
    QVERIFY(!t.button("pbUse")->isEnabled());
    // A screen reader tells the two address boxes, the result table and the bar apart.
    QCOMPARE(t.get<QSpinBox>("spinFirstAddress")->accessibleName(), QStringLiteral("First OSI 2 address of the scan"));
    QCOMPARE(t.get<QSpinBox>("spinLastAddress")->accessibleName(), QStringLiteral("Last OSI 2 address of the scan"));
    QCOMPARE(t.stations()->accessibleName(), QStringLiteral("Stations found"));
    QCOMPARE(t.get<QProgressBar>("progressScan")->accessibleName(), QStringLiteral("Scan progress"));
    t.range(50, 49);
    QVERIFY(!t.button("pbStart")->isEnabled());
}

// The settings name the wrong address and rate (7 at 9600; the device is 42 at 19200): a scan at the
// configured rate finds nothing, one at each of the seven rates finds 42 at 19200 only; a
// double-click, or Enter on the list, stores address and rate and closes the dialog, only Request
// Status of Link went out, and Connect then brings the link up. Find Device is offered only while
// Connect is.
void TestFindDeviceDialog::findUseAndConnect_data()
{
    QTest::addColumn<bool>("byEnter");
    QTest::newRow("double-click") << false;
    QTest::newRow("Enter on the list") << true;
}

void TestFindDeviceDialog::findUseAndConnect()
{
    QFETCH(bool, byEnter);
    ZelSimulator sim(AtAddress(42, 19200));
    QVERIFY(sim.Start());
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
    QSettings().setValue(kAddressOsi2, 7);
    QSettings().setValue(kInterfaceBaudrate, 9600);
    MainWindow w(false);
    auto action = [&](const char* name) { return w.findChild<QAction*>(QLatin1String(name)); };
    QVERIFY(action("actionFindDevice")->isEnabled());

    // The dialog runs modally: a watcher drives it once it is up.
    QStringList seen;
    QTimer watcher;
    QObject::connect(
        &watcher, &QTimer::timeout,
        [&]
        {
            auto* d = w.findChild<FindDeviceDialog*>();
            if (!d || !d->isVisible())
                return;
            watcher.stop();
            Dialog t(d);
            t.range(38, 46);
            for (bool allRates : {false, true})
            {
                t.get<QRadioButton>(allRates ? "radioAllRates" : "radioConfiguredRate")->setChecked(true);
                QTest::mouseClick(t.button("pbStart"), Qt::LeftButton);
                if (!QTest::qWaitFor([&] { return t.finished(); }, 30000))
                    seen << "scan did not end";
                seen << t.status();
            }
            QTableWidget* list = t.stations();
            seen << QString::number(list->rowCount());
            if (list->rowCount() == 1)
            {
                seen << list->item(0, 0)->text() << list->item(0, 1)->text();
                if (byEnter)
                {
                    // The first station found is selected; the keys go where a technician's do.
                    list->setFocus();
                    if (!list->item(0, 0)->isSelected())
                        seen << "not selected";
                    QTest::keyClick(list, Qt::Key_Return);
                }
                else
                {
                    const QRect cell = list->visualItemRect(list->item(0, 0));
                    // An item view takes a double-click only after a press on the same item.
                    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
                    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
                }
            }
            if (d->isVisible())
            {
                seen << "still open";
                d->reject();
            }
        });
    watcher.start(20);
    action("actionFindDevice")->trigger();
    QCOMPARE(seen, (QStringList{"No station answered. Try \"Each of the seven rates\" to scan every rate.",
                                "1 station found. Double-click it or press Enter to use it.", "1", "42", "19200 bit/s"}));
    QCOMPARE(QSettings().value(kAddressOsi2).toInt(), 42);
    QCOMPARE(QSettings().value(kInterfaceBaudrate).toInt(), 19200);

    std::vector<std::string> expected;
    for (int a = 38; a <= 46; ++a)
        expected.push_back(Rqs(a));
    QCOMPARE(ReceivedFrames(sim), expected); // at 19200; the other rates' bytes are noise to the device
    QCOMPARE(sim.Snapshot().linkBytesAtWrongRate, (9 + 6 * 9) * 5);
    QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.slaveOpeners == 0; }, 2s));

    action("actionConnect")->trigger();
    QVERIFY(!action("actionFindDevice")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(action("actionFSync")->isEnabled(), 10000);
    QCOMPARE(sim.Snapshot().osi2Address, 42);
    action("actionDisconnect")->trigger();
    QVERIFY(action("actionFindDevice")->isEnabled());
}

// Stop ends the scan within one time-out: the controls come back, it says so, the port is closed
// and nothing more goes out.
void TestFindDeviceDialog::stopEndsTheScanAndClosesThePort()
{
    ZelSimulator sim(AtAddress(250));
    QVERIFY(sim.Start());
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
    FindDeviceDialog d;
    Dialog t(&d);
    d.show();
    QTest::mouseClick(t.button("pbStart"), Qt::LeftButton);
    QVERIFY(t.button("pbStop")->isEnabled());
    QVERIFY(!t.button("pbStart")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(t.get<QProgressBar>("progressScan")->value() >= 3, 10000);
    QCOMPARE(t.get<QProgressBar>("progressScan")->maximum(), 199);
    QTest::mouseClick(t.button("pbStop"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(t.finished(), 1000);
    QCOMPARE(t.status(), QStringLiteral("Stopped; 0 stations found."));
    QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.slaveOpeners == 0; }, 2s));
    const std::size_t sent = ReceivedFrames(sim).size();
    QVERIFY(sent < 199);
    QTest::qWait(300);
    QCOMPARE(ReceivedFrames(sim).size(), sent);
}

// Closing the dialog while it scans ends the scan and closes the port at once.
void TestFindDeviceDialog::closingWhileScanningStopsTheScan()
{
    ZelSimulator sim(AtAddress(250));
    QVERIFY(sim.Start());
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
    {
        FindDeviceDialog d;
        Dialog t(&d);
        d.show();
        QTest::mouseClick(t.button("pbStart"), Qt::LeftButton);
        QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.received.size() >= 2; }, 5s));
        d.reject();
        QVERIFY(!d.isVisible());
        QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.slaveOpeners == 0; }, 2s));
    }
    const std::size_t sent = ReceivedFrames(sim).size();
    QTest::qWait(300);
    QCOMPARE(ReceivedFrames(sim).size(), sent);
    QCOMPARE(QSettings().value(kAddressOsi2, -1).toInt(), -1); // nothing stored
}

// A port that cannot be opened ends the scan at once and says which device it was.
void TestFindDeviceDialog::portThatCannotBeOpened()
{
    QSettings().setValue(kInterfaceDevice, QStringLiteral("/dev/sarvik-no-such-device"));
    FindDeviceDialog d;
    Dialog t(&d);
    d.show();
    QTest::mouseClick(t.button("pbStart"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(t.finished(), 5000);
    QCOMPARE(t.status(), QStringLiteral("The device /dev/sarvik-no-such-device could not be opened."));
    QCOMPARE(t.stations()->rowCount(), 0);
}

// A scan that has marked itself finished while its report still waits in the queue, and a Start in
// that gap: the stale report neither waits for the new scan (the window would freeze for its whole
// length) nor shows it as finished.
void TestFindDeviceDialog::staleFinishedReportDoesNotWaitForTheNextScan()
{
    ZelSimulator sim(AtAddress(250));
    QVERIFY(sim.Start());
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
    FindDeviceDialog d;
    Dialog t(&d);
    d.show();
    t.range(1, 1);
    t.button("pbStart")->click();
    // The GUI thread does not run meanwhile: the one probe times out, the scan ends and its
    // finished report is queued.
    QVERIFY(
        sim.WaitFor([](const ZelSimSnapshot& s) { return s.slaveOpeners == 0 && !s.received.empty(); }, 5s));
    QThread::msleep(500);
    t.range(1, 199); // 199 probes: about 20 s
    QVERIFY(t.button("pbStart")->isEnabled());
    t.button("pbStart")->click();
    QElapsedTimer delivery;
    delivery.start();
    QCoreApplication::processEvents(); // the stale report comes in
    QVERIFY2(delivery.elapsed() < 5000, qPrintable(QString::number(delivery.elapsed())));
    QVERIFY(t.button("pbStop")->isEnabled());
    QCOMPARE(t.status(), QStringLiteral("Scanning..."));
    QTest::mouseClick(t.button("pbStop"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(t.finished(), 2000);
    QCOMPARE(t.status(), QStringLiteral("Stopped; 0 stations found."));
}

// A finished scan keeps its full bar; changing the range then empties it.
void TestFindDeviceDialog::progressResetsWithTheRange()
{
    ZelSimulator sim(AtAddress(250));
    QVERIFY(sim.Start());
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
    FindDeviceDialog d;
    Dialog t(&d);
    d.show();
    t.range(1, 2);
    QTest::mouseClick(t.button("pbStart"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(t.finished(), 5000);
    auto* bar = t.get<QProgressBar>("progressScan");
    QCOMPARE(bar->value(), 2);
    t.range(1, 50);
    QCOMPARE(bar->value(), 0);
}

QTEST_MAIN(TestFindDeviceDialog)
#include "tst_finddevicedialog.moc"
