// The main window on a device behind a serial device server (offscreen, real widgets): ser2net on
// 127.0.0.1 in front of the simulated device's pseudo-terminal. Over rfc2217:// the link comes up with
// the versions and the identifier, and Tools -> Upgrade Firmware flashes a package made by sarvik-fw
// pack, the flash then equal to srec_cat's binary of the image; Find Device over a raw socket
// (socket://) scans once, at the configured rate, and says so.

#include "app/finddevicedialog.h"
#include "app/mainwindow.h"
#include "firmware/window/fwupgradedialog.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "sim/zelsimulator.h"
#include "tests/common/serialservers.h"
#include "tests/common/testutil.h"
#include "tests/firmware/modalwatcher.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace SettingsKeys;
using namespace std::chrono_literals;
using servertest::Server;

namespace
{
// Runs a program; empty on success, else what it said.
QString RunProgram(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return program + " did not finish";
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + " " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError());
    return QString();
}

} // namespace

class TestMainWindowRemotePort : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void upgradeFromTheWindowThroughSer2net();
    void findDeviceOverARawSocketScansOnce();

private:
    QTemporaryDir m_config;
    QTemporaryDir m_dir;
};

void TestMainWindowRemotePort::initTestCase()
{
    QVERIFY(m_config.isValid() && m_dir.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
}

void TestMainWindowRemotePort::init()
{
    QSettings().clear();
}

void TestMainWindowRemotePort::upgradeFromTheWindowThroughSer2net()
{
    // The window's device set to rfc2217://127.0.0.1:PORT: Connect brings the link up with the
    // versions and the identifier; the upgrade (9600 for the link, 115200 set through the server for
    // the flasher) ends "All done", the flash equal to srec_cat's binary of an image with 0xFF runs.
    if (QString(SARVIK_SREC_CAT).isEmpty())
        QSKIP("srec_cat (package srecord) is not installed");
    ZelSimConfig cfg;
    cfg.product = 2;
    cfg.pace = true;
    cfg.flasherStartMs = 400;
    cfg.eraseMs = 200;
    cfg.restartMs = 100;
    cfg.flashedSoftwareMajor = 2;
    cfg.flashedSoftwareMinor = 0;
    cfg.flashedSoftwareRelease = 0;
    ZelSimulator sim(cfg);
    QVERIFY(sim.Start());
    Server server;
    START_SERVER(server, Server::Ser2NetRfc2217, {sim.SlavePath()});

    // 0xFF throughout the first kilobyte, random bytes after it.
    const QString image = m_dir.filePath("remote.srec");
    QString failure = RunProgram(SARVIK_SREC_CAT, {"-generate", "0x1000", "0x1400", "-constant", "0xFF",
                                                   "-generate", "0x1400", "0x1C00", "-random", "-o", image,
                                                   "-motorola", "-address-length=3", "-disable=data-count"});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString package = m_dir.filePath("remote.fwp");
    failure = RunProgram(SARVIK_FW, {"pack", "--product", "zel-002", "--version", "2.0.0", "--date",
                                     "2027-01-03", image, "-o", package});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QSettings s;
    s.setValue(kInterfaceDevice, QString::fromStdString(server.Url()));
    s.setValue(kInterfaceBaudrate, 9600);
    s.setValue(kFirmwareBaudrate, 115200);
    MainWindow w(false);
    w.show();
    auto action = [&](const char* name) { return w.findChild<QAction*>(QLatin1String(name)); };
    action("actionConnect")->trigger();
    QVERIFY(QTest::qWaitFor([&] { return action("actionFSync")->isEnabled(); }, 10000));
    auto* version = w.findChild<QLabel*>("lblVersion");
    QVERIFY(version);
    QVERIFY(QTest::qWaitFor([&] { return version->text().startsWith("SWV-1.0.0 / "); }, 10000));
    QVERIFY2(version->text().contains(" / HWV-"), qPrintable(version->text()));
    // The identifier beside the versions.
    auto* uid = w.findChild<QLabel*>("lblUID");
    QVERIFY(uid);
    QVERIFY(QTest::qWaitFor([&] { return uid->text().size() > QString("UID: ").size(); }, 10000));
    QVERIFY2(uid->text().startsWith("UID: "), qPrintable(uid->text()));

    CModalWatcher watcher;
    action("actionUpgradeFirmware")->trigger();
    auto* dialog = w.findChild<FWUpgradeDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    auto label = [&](const char* name) { return dialog->findChild<QLabel*>(QLatin1String(name)); };
    auto button = [&](const char* name) { return dialog->findChild<QPushButton*>(QLatin1String(name)); };
    QVERIFY(QTest::qWaitFor([&] { return label("txtDevSWVersion")->text() == "1.0.0"; }, 10000));
    watcher.fileToChoose = package;
    button("pbLoad")->click();
    QCOMPARE(label("txtFileVersion")->text(), QString("2.0.0"));
    QVERIFY(button("pbProg")->isEnabled());
    button("pbProg")->click();
    QVERIFY(
        QTest::qWaitFor([&] { return label("txtStatus")->text().contains("Uploading firmware"); }, 30000));
    QVERIFY2(QTest::qWaitFor([&] { return label("txtStatus")->text().contains("All done"); }, 60000),
             qPrintable(label("txtStatus")->text()));

    const ZelSimSnapshot snap = sim.Snapshot();
    QCOMPARE(snap.flasherRate, 115200);
    QCOMPARE(snap.erases, 1);
    QCOMPARE(snap.flashesCompleted, 1);
    // The flash against srec_cat's binary of the image, 0xFF where nothing is.
    const QString bin = m_dir.filePath("remote.bin");
    failure = RunProgram(SARVIK_SREC_CAT, {image, "-motorola", "-fill", "0xFF", "0x1000", "0x1C00", "-crop",
                                           "0x1000", "0x1C00", "-offset", "-0x1000", "-o", bin, "-binary"});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QFile expected(bin);
    QVERIFY(expected.open(QIODevice::ReadOnly));
    const QByteArray bytes = expected.readAll();
    QCOMPARE(bytes.size(), 0xC00);
    const auto flash = sim.ReadFlash(0x1000, 0xC00);
    QCOMPARE(ToHex(ByteVector(flash.begin(), flash.end())), ToHex(ByteVector(bytes.begin(), bytes.end())));

    // The window connects again through the server and reads the version the device now runs.
    QVERIFY(QTest::qWaitFor([&] { return action("actionFSync")->isEnabled(); }, 15000));
    QVERIFY2(QTest::qWaitFor([&] { return label("txtStatus")->text().contains("Verified"); }, 15000),
             qPrintable(label("txtStatus")->text()));
    button("pbClose")->click();
    QVERIFY(QTest::qWaitFor([&] { return version->text().startsWith("SWV-2.0.0 / "); }, 10000));
    action("actionDisconnect")->trigger();
}

void TestMainWindowRemotePort::findDeviceOverARawSocketScansOnce()
{
    // Over a raw socket the line runs at the server's rate whatever the scan asks: with "Each of the
    // seven rates" chosen the dialog scans once, at the configured rate, says so, and the station found
    // is stored with that rate.
    ZelSimConfig cfg;
    cfg.osi2Address = 42;
    cfg.linkRate = 9600; // the rate ser2net's line runs at
    ZelSimulator sim(cfg);
    QVERIFY(sim.Start());
    Server server;
    START_SERVER(server, Server::Ser2NetRaw, {sim.SlavePath()});
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(server.Url()));
    QSettings().setValue(kAddressOsi2, 7);
    QSettings().setValue(kInterfaceBaudrate, 9600);
    MainWindow w(false);
    auto action = [&](const char* name) { return w.findChild<QAction*>(QLatin1String(name)); };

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
            auto get = [&](const char* name) { return d->findChild<QWidget*>(QLatin1String(name)); };
            static_cast<QSpinBox*>(get("spinFirstAddress"))->setValue(40);
            static_cast<QSpinBox*>(get("spinLastAddress"))->setValue(44);
            static_cast<QRadioButton*>(get("radioAllRates"))->setChecked(true);
            auto* start = static_cast<QPushButton*>(get("pbStart"));
            auto* stop = static_cast<QPushButton*>(get("pbStop"));
            auto* status = static_cast<QLabel*>(get("lblStatus"));
            QTest::mouseClick(start, Qt::LeftButton);
            seen << status->text();
            if (!QTest::qWaitFor([&] { return start->isEnabled() && !stop->isEnabled(); }, 30000))
                seen << "scan did not end";
            auto* list = static_cast<QTableWidget*>(get("listStations"));
            seen << QString::number(list->rowCount());
            if (list->rowCount() == 1)
            {
                seen << list->item(0, 0)->text() << list->item(0, 1)->text();
                list->setFocus();
                QTest::keyClick(list, Qt::Key_Return);
            }
            if (d->isVisible())
                d->reject();
        });
    watcher.start(20);
    action("actionFindDevice")->trigger();
    QCOMPARE(seen,
             (QStringList{"Scanning at the line's rate only: a raw socket (socket://) keeps the server's "
                          "rate; use rfc2217:// to scan the other rates...",
                          "1", "42", "9600 bit/s"}));
    QCOMPARE(QSettings().value(kAddressOsi2).toInt(), 42);
    QCOMPARE(QSettings().value(kInterfaceBaudrate).toInt(), 9600);
    // One pass over the five addresses, nothing at another rate.
    QCOMPARE(int(sim.Snapshot().received.size()), 5);
    QCOMPARE(sim.Snapshot().linkBytesAtWrongRate, 0);
}

QTEST_MAIN(TestMainWindowRemotePort)
#include "tst_mainwindow_remoteport.moc"
