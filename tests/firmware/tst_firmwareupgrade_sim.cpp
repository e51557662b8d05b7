// The firmware upgrade end to end, the way a user runs it: the main window with real widgets
// (offscreen) against the simulated ZEL device over a pseudo-terminal. Connect, Tools -> Upgrade
// Firmware, load a package made by sarvik-fw pack from an image srec_cat generated, Program, answer the
// warning, wait for "All done"; the simulated flash must then equal srec_cat's binary of the image.
// Faults on the way end in the step's failure, and Retry completes the upgrade.

#include "app/mainwindow.h"
#include "device/control/trafficlightcontroller.h"
#include "firmware/window/firmwareupgrade.h"
#include "firmware/window/fwupgradedialog.h"
#include "modalwatcher.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "sim/zelsimulator.h"
#include "tests/common/ptyrelay.h"
#include "tests/common/testutil.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>

using namespace SettingsKeys;
using namespace std::chrono_literals;

namespace
{
// One generated run of the image: [start, end) and how srec_cat fills it.
struct Run
{
    std::uint32_t start;
    std::uint32_t end;
    QStringList generator; // srec_cat's data generator for the run
};

// Several segments: an odd start with an odd length, a short one, one of many blocks with an odd end.
std::vector<Run> Runs(int product)
{
    const std::uint32_t base = product == 2 ? 0x001000 : 0x08001000;
    return {
        {base + 0x0001,
         base + 0x0048,
         {"-repeat-data", "1", "2", "3", "5", "7", "0x02", "0x03", "0x06", "0x15"}},
        {base + 0x1000, base + 0x1007, {"-constant", "0x55"}},
        {base + 0x3000, base + 0x3123, {"-repeat-string", "ZEL firmware image "}},
    };
}

QString Hex(std::uint32_t v)
{
    return "0x" + QString::number(v, 16);
}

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

QString ToText(const ByteVector& bytes)
{
    return QString::fromStdString(ToHex(bytes));
}

// The main window against the simulator, and the upgrade dialog's widgets.
struct Bench
{
    std::unique_ptr<ZelSimulator> sim;
    // Between the window and the simulator when set before Start.
    std::unique_ptr<CPtyRelay> relay;
    std::unique_ptr<MainWindow> w;
    CModalWatcher watcher;
    FWUpgradeDialog* dialog = nullptr;
    QTemporaryDir dir;
    int product = 2;

    explicit Bench(int productCode, const std::function<void(ZelSimConfig&)>& tweak = {})
        : product(productCode)
    {
        ZelSimConfig cfg;
        cfg.product = productCode;
        cfg.flasherStartMs = 400;
        cfg.eraseMs = 200;
        cfg.restartMs = 100;
        // At the cable's pace: the blocks chain on the port's reader thread, so on an unpaced line the
        // whole upload is over within a few milliseconds, before the faults below (set from the GUI
        // thread when a block count is reached) or a status can be seen.
        cfg.pace = true;
        // A real device runs the package's firmware after the flash and its reset.
        cfg.flashedSoftwareMajor = 2;
        cfg.flashedSoftwareMinor = 0;
        cfg.flashedSoftwareRelease = 0;
        if (tweak)
            tweak(cfg);
        sim = std::make_unique<ZelSimulator>(cfg);
    }
    ~Bench()
    {
        if (w)
            w->close();
        w.reset();
        if (relay)
            relay->Stop();
    }

    QAction* Action(const char* name) const { return w->findChild<QAction*>(QLatin1String(name)); }
    template <typename T> T* W(const char* name) const { return dialog->findChild<T*>(QLatin1String(name)); }
    QPushButton* Button(const char* name) const { return W<QPushButton>(name); }
    QString Status() const { return W<QLabel>("txtStatus")->text(); }
    CFirmwareUpgrade* Upgrade() const { return w->findChild<CFirmwareUpgrade*>(); }

    // Simulator up, window open, connected, the upgrade dialog shown with the device identified.
    bool Start()
    {
        if (!sim->Start())
            return false;
        if (relay)
        {
            relay->SetSimPath(sim->SlavePath()); // known once the simulator runs
            if (!relay->Start())
                return false;
        }
        QSettings s;
        s.clear();
        s.setValue(kInterfaceDevice, QString::fromStdString(relay ? relay->HostPath() : sim->SlavePath()));
        s.setValue(kInterfaceBaudrate, 9600);
        s.setValue(kFirmwareBaudrate, 9600);
        w = std::make_unique<MainWindow>(false);
        w->show();
        Action("actionConnect")->trigger();
        // Upgrade Firmware is offered without the link too; the link is up once the remote actions are.
        if (!QTest::qWaitFor([&] { return Action("actionFSync")->isEnabled(); }, 10000))
            return false;
        Action("actionUpgradeFirmware")->trigger();
        dialog = w->findChild<FWUpgradeDialog*>();
        if (!dialog || !dialog->isVisible())
            return false;
        // The product comes with the version report.
        return QTest::qWaitFor([&] { return W<QLabel>("txtDevSWVersion")->text() == "1.0.0"; }, 10000);
    }

    // Generates the image with srec_cat (CR LF line ends for product 2, a Linux tool's LF for product
    // 3), packs it with sarvik-fw; the package path, or empty.
    QString MakePackage(QString& failure)
    {
        QStringList args;
        for (const Run& r : Runs(product))
            args << "-generate" << Hex(r.start) << Hex(r.end) << r.generator;
        const QString mhx = dir.filePath("image.mhx");
        args << "-o" << mhx << "-motorola" << QString("-address-length=%1").arg(product == 2 ? 3 : 4)
             << (product == 2 ? "-line-termination=crlf" : "-line-termination=nl") << "-disable=data-count"
             << "-execution-start-address=0";
        failure = RunProgram(SARVIK_SREC_CAT, args);
        if (!failure.isEmpty())
            return QString();
        const QString fwp = dir.filePath("image.fwp");
        failure = RunProgram(SARVIK_FW, {"pack", "--product", product == 2 ? "zel-002" : "zel-003",
                                         "--version", "2.0.0", "--date", "2026-12-18", mhx, "-o", fwp});
        return failure.isEmpty() ? fwp : QString();
    }

    // srec_cat's binary of the image over [first start, last end), 0xFF where nothing is.
    ByteVector ExpectedFlash(QString& failure)
    {
        const std::vector<Run> runs = Runs(product);
        const QString lo = Hex(runs.front().start), hi = Hex(runs.back().end);
        const QString bin = dir.filePath("image.bin");
        failure =
            RunProgram(SARVIK_SREC_CAT, {dir.filePath("image.mhx"), "-motorola", "-fill", "0xFF", lo, hi,
                                         "-crop", lo, hi, "-offset", "-" + lo, "-o", bin, "-binary"});
        QFile f(bin);
        if (!failure.isEmpty() || !f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray b = f.readAll();
        return ByteVector(b.begin(), b.end());
    }
    ByteVector Flash() const
    {
        const std::vector<Run> runs = Runs(product);
        return sim->ReadFlash(runs.front().start, runs.back().end - runs.front().start);
    }

    void Load(const QString& path)
    {
        watcher.fileToChoose = path;
        Button("pbLoad")->click();
    }
    bool WaitStatus(const QString& part, int ms) const
    {
        return QTest::qWaitFor([&] { return Status().contains(part); }, ms);
    }
    // Runs `act` once, on the GUI thread, when `when` first holds (looked at every 2 ms).
    void OnceWhen(std::function<bool()> when, std::function<void()> act)
    {
        auto* t = new QTimer(w.get());
        QObject::connect(t, &QTimer::timeout,
                         [t, when, act]
                         {
                             if (!when())
                                 return;
                             t->stop();
                             act();
                         });
        t->start(2);
    }
    // ... when the simulator's state first satisfies pred.
    void OnSim(std::function<bool(const ZelSimSnapshot&)> pred, std::function<void()> act)
    {
        OnceWhen([this, pred] { return sim->WaitFor(pred, 0ms); }, std::move(act));
    }
};

// The switch command of the upload as the device received it, the job number written as J.
QString UploadTelegram(const ZelSimSnapshot& s)
{
    for (const ZelSimBytes& t : s.telegrams)
        if (t.size() == 12 && t[2] == 0xFE && t[8] == 0xFE)
        {
            QStringList parts = ToText(t).split(' ');
            parts[4] = "J";
            return parts.join(' ');
        }
    return QString();
}
} // namespace

class TestFirmwareUpgradeSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void upgrade_data();
    void upgrade();
    void versionDiffersAfterUpgrade();
    void faults_data();
    void faults();
    void answersMatched_data();
    void answersMatched();
    void resumeFromFlasher();
    void signalMidUploadIsResumedAtTheNextStart();
    void flasherModeStopsAConnectAttempt();
    void relayedLine_data();
    void relayedLine();

private:
    QTemporaryDir m_config;
};

void TestFirmwareUpgradeSim::initTestCase()
{
    // A settings store of the test's own.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
    if (QString(SARVIK_SREC_CAT).isEmpty() || QString(SARVIK_SREC_CAT).endsWith("NOTFOUND"))
        QSKIP("srec_cat (package srecord) is not installed");
}

void TestFirmwareUpgradeSim::upgrade_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("erase");

    QTest::newRow("product 2: S2 records with CR LF, erase AA") << 2 << "AA";
    QTest::newRow("product 3: S3 records with LF, erase AB") << 3 << "AB";
}

void TestFirmwareUpgradeSim::upgrade()
{
    // Connect, load, Program, Continue: the device gets the switch command at 9600, the flasher the
    // erase and the image, and the flash equals srec_cat's binary of the image byte for byte.
    QFETCH(int, product);
    QFETCH(QString, erase);
    Bench b(product);
    QVERIFY(b.Start());
    QString failure;
    const QString fwp = b.MakePackage(failure);
    QVERIFY2(!fwp.isEmpty(), qPrintable(failure));
    b.Load(fwp);
    QCOMPARE(b.W<QLabel>("txtFileVersion")->text(), QString("2.0.0"));
    QVERIFY(b.Button("pbProg")->isEnabled());

    b.Button("pbProg")->click();
    QVERIFY(b.watcher.seen.last().startsWith("AbortWarning: Make sure the device"));
    QVERIFY(!b.dialog->IsClosable());
    QVERIFY(b.WaitStatus("Uploading firmware", 20000));
    QVERIFY(b.WaitStatus("All done", 30000));
    // The end says that the window connects again to read the version the device now runs.
    QVERIFY2(b.Status().startsWith(QString("<font color='#009933'>All done, please close this window now</font>"
                                           "<br>")),
             qPrintable(b.Status()));
    QVERIFY(b.dialog->IsClosable());
    QVERIFY(b.Button("pbClose")->isEnabled() && b.Button("pbClose")->isDefault());
    QVERIFY(b.Button("pbRetry")->isHidden());
    auto* bar = b.W<QProgressBar>("pbarProg");
    QCOMPARE(bar->value(), bar->maximum());
    const int total = bar->maximum();
    UpgradeProgress all;
    all.done = all.total = static_cast<std::uint32_t>(total);
    const QString bytes = QString::fromStdString(CUpgradeSequence::ProgressText(all)); // "N of N bytes"
    QVERIFY2(b.W<QLabel>("txtProgress")->text().startsWith(bytes),
             qPrintable(b.W<QLabel>("txtProgress")->text()));

    const ZelSimSnapshot s = b.sim->Snapshot();
    QCOMPARE(UploadTelegram(s), QString("00 0A FE 05 J 01 05 01 FE 00 03 1F"));
    QCOMPARE(s.erases, 1);
    QCOMPARE(QString::number(s.lastEraseCommand, 16).toUpper(), erase);
    QCOMPARE(s.flasherResets, 1);
    const ByteVector expected = b.ExpectedFlash(failure);
    QVERIFY2(!expected.empty(), qPrintable(failure));
    QCOMPARE(ToText(b.Flash()), ToText(expected));
    // Nothing beyond the image's padded segments was written.
    std::size_t written = 0;
    for (const auto& [address, bytes] : b.sim->FlashSegments())
        written += bytes.size();
    QCOMPARE(int(written), total);
    // The window connects again by itself, as sarvik-fw flash verifies: the device runs the package's
    // version, and the dialog says so beside the package's.
    QCOMPARE(s.flashesCompleted, 1);
    QVERIFY(QTest::qWaitFor([&] { return b.Action("actionFSync")->isEnabled(); }, 10000));
    QVERIFY2(b.WaitStatus("Verified: the device now runs version 2.0.0, the version of the package.", 10000),
             qPrintable(b.Status()));
    // The version read for the check is the package's own: no warning that the package is not newer.
    QVERIFY2(!b.watcher.seen.join('\n').contains("isn't' more recent"), qPrintable(b.watcher.seen.join('\n')));
    b.Button("pbClose")->click();
    QVERIFY(!b.dialog->isVisible());
    QVERIFY(QTest::qWaitFor(
        [&] { return b.w->findChild<QLabel*>("lblVersion")->text().startsWith("SWV-2.0.0 / "); }, 10000));
    b.Action("actionUpgradeFirmware")->trigger();
    QVERIFY(b.dialog->isVisible());
    QCOMPARE(b.Status(), QString("<font color='#009933'>Connected to target device</font>"));
    QVERIFY(QTest::qWaitFor([&] { return b.W<QLabel>("txtDevSWVersion")->text() == "2.0.0"; }, 10000));
}

void TestFirmwareUpgradeSim::versionDiffersAfterUpgrade()
{
    // A device that still reports its old version after a complete upload: the window, connected
    // again by itself, says plainly that the versions differ and that the upgrade did not take effect.
    Bench b(2,
            [](ZelSimConfig& cfg)
            {
                cfg.flashedSoftwareMajor = 1;
                cfg.flashedSoftwareMinor = 0;
                cfg.flashedSoftwareRelease = 0;
            });
    QVERIFY(b.Start());
    QString failure;
    const QString fwp = b.MakePackage(failure);
    QVERIFY2(!fwp.isEmpty(), qPrintable(failure));
    b.Load(fwp);
    b.Button("pbProg")->click();
    QVERIFY(b.WaitStatus("All done", 40000));
    QVERIFY(QTest::qWaitFor([&] { return b.Action("actionFSync")->isEnabled(); }, 10000));
    QVERIFY2(b.WaitStatus("The versions differ: the device now runs 1.0.0, the package holds 2.0.0. The "
                          "upgrade did not take effect.",
                          10000),
             qPrintable(b.Status()));
    QVERIFY(b.Status().contains("#cc0000"));
    QCOMPARE(b.W<QLabel>("txtDevSWVersion")->text(), QString("1.0.0"));
    QCOMPARE(b.W<QLabel>("txtFileVersion")->text(), QString("2.0.0"));
}

void TestFirmwareUpgradeSim::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("failure"); // red text it ends with first ("" = none: completes)
    QTest::addColumn<QString>("cause");   // the line beneath it

    QTest::newRow("a block refused twice, then acknowledged") << "refuse twice"
                                                              << ""
                                                              << "";
    QTest::newRow("the flasher goes silent in the middle, Retry")
        << "silent"
        << "Failed to write data block to flash!"
        << "<br>The firmware flasher did not answer.";
    // The TLS port is handed over to the flasher's open: another program finds it taken in the pause.
    QTest::newRow("another program is kept out of the port handed over") << "port busy"
                                                                         << ""
                                                                         << "";
    QTest::newRow("the device keeps the link") << "no switch"
                                               << "Failed to switch device to programming mode!"
                                               << "";
}

void TestFirmwareUpgradeSim::faults()
{
    // Each fault ends its step with the step's red text and Retry (or, for the switch, Program) offered;
    // after Retry the upgrade completes and the flash still equals the image.
    QFETCH(QString, fault);
    QFETCH(QString, failure);
    QFETCH(QString, cause);
    Bench b(2);
    QVERIFY(b.Start());
    QString why;
    const QString fwp = b.MakePackage(why);
    QVERIFY2(!fwp.isEmpty(), qPrintable(why));
    b.Load(fwp);
    QSettings().setValue(kFirmwareWarnProgStart, false);

    int lockFd = -1;
    bool tried = false; // the other program tried its open in the pause
    int refusalsBefore = -1; // refusals of stray bytes before the upload (the TLS link's last polls)
    if (fault == "refuse twice")
        b.OnSim([](const ZelSimSnapshot& s) { return s.blocksWritten >= 3; },
                [&]
                {
                    refusalsBefore = b.sim->Snapshot().flasherRefusals;
                    b.sim->RefuseNextFlasherAnswers(2);
                });
    else if (fault == "silent")
        b.OnSim([](const ZelSimSnapshot& s) { return s.blocksWritten >= 5; },
                [&] { b.sim->SetFlasherSilent(true); });
    else if (fault == "port busy")
        b.OnceWhen([&] { return b.Status().startsWith("Enabling firmware flasher"); },
                   [&]
                   {
                       // The TLS link is closed now; another program tries to take the line, as a second
                       // Sarvik would.
                       tried = true;
                       lockFd = ::open(b.sim->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                       if (lockFd >= 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) != 0)
                       {
                           ::close(lockFd);
                           lockFd = -1;
                       }
                   });
    else if (fault == "no switch")
        QObject::disconnect(b.Upgrade(), &CFirmwareUpgrade::SwitchToFirmwareUploadMode,
                            b.w->findChild<CTrafficLightController*>(), nullptr);

    b.Button("pbProg")->click();
    if (!failure.isEmpty())
    {
        QVERIFY2(b.WaitStatus(failure, 30000), qPrintable(b.Status()));
        QCOMPARE(b.Status(), "<font color='red'>" + failure + "</font>" + cause);
        // A failed upload has no time left.
        QVERIFY2(!b.W<QLabel>("txtProgress")->text().contains("left"),
                 qPrintable(b.W<QLabel>("txtProgress")->text()));
        QVERIFY(b.dialog->IsClosable());
        QVERIFY(b.Button("pbClose")->isEnabled());
        if (fault == "no switch")
        {
            QVERIFY(b.Button("pbRetry")->isHidden());
            QVERIFY(b.Button("pbProg")->isEnabled());
            QCOMPARE(b.sim->Snapshot().uploadCommands, 0);
            QVERIFY(b.Action("actionFSync")->isEnabled()); // the link is still up
            return;
        }
        QVERIFY(!b.Button("pbRetry")->isHidden());
        QVERIFY(b.Button("pbRetry")->isDefault());
        QVERIFY(!b.Button("pbLoad")->isEnabled());
        QVERIFY(!b.Button("pbProg")->isEnabled());
        if (fault == "port busy")
        {
            QVERIFY(lockFd >= 0);
            QCOMPARE(b.sim->Snapshot().enquiries, 0);
            ::close(lockFd);
        }
        b.sim->SetFlasherSilent(false);
        b.Button("pbRetry")->click();
        QVERIFY(b.Button("pbRetry")->isHidden());
        QVERIFY(!b.dialog->IsClosable());
    }
    QVERIFY2(b.WaitStatus("All done", 40000), qPrintable(b.Status()));
    if (fault == "port busy")
    {
        QVERIFY(b.Status().startsWith("<font color='#009933'>All done"));
        QVERIFY(tried);
        QCOMPARE(lockFd, -1);
    }
    const ZelSimSnapshot s = b.sim->Snapshot();
    if (fault == "refuse twice")
        QCOMPARE(s.flasherRefusals - refusalsBefore, 2);
    if (fault == "silent")
        QCOMPARE(s.erases, 2); // Retry erases again and uploads from the first block
    QCOMPARE(s.flasherResets, 1);
    const ByteVector expected = b.ExpectedFlash(why);
    QVERIFY2(!expected.empty(), qPrintable(why));
    QCOMPARE(ToText(b.Flash()), ToText(expected));
}

void TestFirmwareUpgradeSim::answersMatched_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("outcome"); // "done": must complete; "failed": must fail; "either"

    QTest::newRow("a stray 06 during the upload, then a refusal") << "stray"
                                                                  << "either";
    // An enquiry answered later than its 100 ms cannot be told from a flasher that still erases.
    QTest::newRow("the flasher's answers 150 ms late from the erase on") << "late"
                                                                         << "either";
    QTest::newRow("the flasher's answers 150 ms late all along") << "late from the start"
                                                                 << "failed";
    QTest::newRow("an erase that takes exactly its time-out") << "boundary erase"
                                                              << "either";
}

void TestFirmwareUpgradeSim::answersMatched()
{
    // A stray byte, late answers or an erase answered at its time-out end the upgrade either with the
    // flash equal to srec_cat's binary of the image or with a failure: never "All done" with another
    // flash.
    QFETCH(QString, fault);
    QFETCH(QString, outcome);
    Bench b(2,
            [&](ZelSimConfig& cfg)
            {
                if (fault == "late from the start")
                    cfg.flasherDelayMs = 150;
                if (fault == "boundary erase")
                    cfg.eraseMs = 10000; // the erase's answer time-out
            });
    QVERIFY(b.Start());
    QString why;
    const QString fwp = b.MakePackage(why);
    QVERIFY2(!fwp.isEmpty(), qPrintable(why));
    b.Load(fwp);
    QSettings().setValue(kFirmwareWarnProgStart, false);
    if (fault == "stray")
    {
        b.OnSim([](const ZelSimSnapshot& s) { return s.blocksWritten >= 3; },
                [&] { b.sim->SendNoise({0x06}); });
        b.OnSim([](const ZelSimSnapshot& s) { return s.blocksWritten >= 6; },
                [&] { b.sim->RefuseNextFlasherAnswers(1); });
    }
    else if (fault == "late")
        b.OnSim([](const ZelSimSnapshot& s) { return s.enquiries >= 1 && !s.flasherSent.empty(); },
                [&] { b.sim->SetFlasherAnswerDelayMs(150); });

    b.Button("pbProg")->click();
    const auto ended = [&]
    { return b.Status().contains("All done") || (b.Status().contains("red") && b.dialog->IsClosable()); };
    QVERIFY2(QTest::qWaitFor(ended, 200000), qPrintable(b.Status()));
    const bool done = b.Status().contains("All done");
    if (outcome != "either")
        QVERIFY2(done == (outcome == "done"), qPrintable(b.Status()));
    if (!done)
    {
        QVERIFY2(b.Status().contains("Failed") || b.Status().contains("No valid answer") ||
                     b.Status().contains("The flash may be incomplete"),
                 qPrintable(b.Status()));
        QVERIFY(!b.Button("pbRetry")->isHidden());
        return;
    }
    const ByteVector expected = b.ExpectedFlash(why);
    QVERIFY2(!expected.empty(), qPrintable(why));
    QCOMPARE(ToText(b.Flash()), ToText(expected));
}

void TestFirmwareUpgradeSim::relayedLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("conforming"); // must end "All done" with the flash equal

    QTest::newRow("conforming: 06 0D 0A") << "trailing" << true;
    QTest::newRow("conforming: garbage then a good answer") << "garbage" << true;
    QTest::newRow("fault: stray 06 during the erase") << "stray erase" << false;
    QTest::newRow("fault: stray 06 after the last block") << "stray last" << false;
}

void TestFirmwareUpgradeSim::relayedLine()
{
    // The window behind a relay that changes the flasher's answers (the sequence is the driver's, see
    // tst_upgradedriver): a conforming flasher ends "All done" with the flash equal to srec_cat's
    // binary; a fault ends so or failed, never "All done" over another flash.
    QFETCH(QString, line);
    QFETCH(bool, conforming);
    Bench b(2);
    b.relay = std::make_unique<CPtyRelay>(std::string(), B9600);
    using Send = CPtyRelay::Send;
    using Command = CPtyRelay::Command;
    if (line == "trailing")
        b.relay->onAnswer = [](const ByteVector& a, const Command&) {
            return std::vector<Send>{{0, a[0] == 0x06 ? ByteVector{0x06, 0x0D, 0x0A} : a}};
        };
    else if (line == "garbage")
        b.relay->onAnswer = [done = false](const ByteVector& a, const Command& c) mutable
        {
            if (c.blockIndex == 2 && !done)
            {
                done = true;
                return std::vector<Send>{{0, {0x00, 0x00}}};
            }
            return std::vector<Send>{{0, a}};
        };
    else if (line == "stray erase")
        b.relay->onCommand = [done = false](const Command& c) mutable
        {
            if (c.code != 0xAA || done)
                return std::vector<Send>{};
            done = true;
            return std::vector<Send>{{20, {0x06}}};
        };
    else if (line == "stray last")
        b.relay->onAnswer = [done = false](const ByteVector& a, const Command& c) mutable
        {
            std::vector<Send> out{{0, a}};
            // The image's runs give 3 + 1 + 10 blocks: this is the last one's answer.
            if (c.blockIndex == 13 && !done)
            {
                done = true;
                out.push_back({50, {0x06}});
            }
            return out;
        };
    QVERIFY(b.Start());
    QString why;
    const QString fwp = b.MakePackage(why);
    QVERIFY2(!fwp.isEmpty(), qPrintable(why));
    b.Load(fwp);
    QSettings().setValue(kFirmwareWarnProgStart, false);
    b.Button("pbProg")->click();
    const auto ended = [&]
    { return b.Status().contains("All done") || (b.Status().contains("red") && b.dialog->IsClosable()); };
    QVERIFY2(QTest::qWaitFor(ended, 200000), qPrintable(b.Status()));
    const bool done = b.Status().contains("All done");
    if (conforming)
        QVERIFY2(done, qPrintable(b.Status()));
    if (!done)
        return;
    const ByteVector expected = b.ExpectedFlash(why);
    QVERIFY2(!expected.empty(), qPrintable(why));
    QCOMPARE(ToText(b.Flash()), ToText(expected));
}

void TestFirmwareUpgradeSim::resumeFromFlasher()
{
    // A failed upgrade (the flasher falls silent mid-upload), the window closed: the window says the
    // device is left in its flasher; the link cannot come up; Upgrade Firmware, still offered, resumes
    // it with "Device waiting in its flasher" and the product chosen, and the flash then equals
    // srec_cat's binary of the image.
    Bench b(2);
    QVERIFY(b.Start());
    QString why;
    const QString fwp = b.MakePackage(why);
    QVERIFY2(!fwp.isEmpty(), qPrintable(why));
    b.Load(fwp);
    QSettings().setValue(kFirmwareWarnProgStart, false);
    b.OnSim([](const ZelSimSnapshot& s) { return s.blocksWritten >= 5; },
            [&] { b.sim->SetFlasherSilent(true); });
    b.Button("pbProg")->click();
    QVERIFY2(b.WaitStatus("Failed to write data block to flash!", 30000), qPrintable(b.Status()));
    b.Button("pbClose")->click();
    QVERIFY(!b.dialog->isVisible());
    QVERIFY2(!b.watcher.seen.isEmpty() &&
                 b.watcher.seen.last().contains("left waiting in its firmware flasher"),
             qPrintable(b.watcher.seen.join('\n')));
    QVERIFY(b.watcher.seen.last().contains("Device waiting in its flasher"));
    QCOMPARE(b.sim->Snapshot().mode, ZelSimMode::Flasher);

    // The device stays in its flasher; a technician wakes the line and comes back from the window.
    b.sim->SetFlasherSilent(false);
    QVERIFY(b.Action("actionUpgradeFirmware")->isEnabled());
    QVERIFY(!b.Action("actionFSync")->isEnabled()); // no link
    b.Action("actionUpgradeFirmware")->trigger();
    QVERIFY(b.dialog->isVisible());
    auto* inFlasher = b.W<QCheckBox>("chkInFlasher");
    QVERIFY(inFlasher->isVisible());
    QVERIFY(!b.Button("pbProg")->isEnabled());
    inFlasher->setChecked(true);
    auto* product = b.W<QComboBox>("cbFlasherProduct");
    QVERIFY(product->isEnabled());
    product->setCurrentIndex(product->findText("zel-002", Qt::MatchContains | Qt::MatchFixedString));
    QVERIFY(product->currentIndex() >= 0);
    b.Load(fwp);
    QVERIFY(b.Button("pbProg")->isEnabled());
    const int erasesBefore = b.sim->Snapshot().erases;
    b.Button("pbProg")->click();
    QVERIFY(!b.dialog->IsClosable());
    QVERIFY2(b.WaitStatus("All done", 40000), qPrintable(b.Status()));
    const ZelSimSnapshot s = b.sim->Snapshot();
    QCOMPARE(s.erases, erasesBefore + 1);
    QCOMPARE(s.flasherResets, 1);
    QCOMPARE(UploadTelegram(s).isEmpty(), false); // the one switch command of the first attempt only
    const ByteVector expected = b.ExpectedFlash(why);
    QVERIFY2(!expected.empty(), qPrintable(why));
    QCOMPARE(ToText(b.Flash()), ToText(expected));
}

void TestFirmwareUpgradeSim::signalMidUploadIsResumedAtTheNextStart()
{
    // A signal mid-upload (logout): the block in flight is answered and nothing more is sent, the
    // device left in its flasher is stored with port, address, product and package; the next start's
    // resume opens Upgrade Firmware in flasher mode with product and package, Program completes it,
    // the flash equals srec_cat's binary and the record is gone.
    Bench b(2);
    QVERIFY(b.Start());
    QString why;
    const QString fwp = b.MakePackage(why);
    QVERIFY2(!fwp.isEmpty(), qPrintable(why));
    b.Load(fwp);
    QSettings().setValue(kFirmwareWarnProgStart, false);
    bool ended = false;
    b.OnSim([](const ZelSimSnapshot& s) { return s.blocksWritten >= 5; },
            [&] { b.Upgrade()->EndForSignal([&] { ended = true; }); });
    b.Button("pbProg")->click();
    QVERIFY(QTest::qWaitFor([&] { return ended; }, 30000));
    const int blocks = b.sim->Snapshot().blocksWritten;
    QTest::qWait(500);
    ZelSimSnapshot s = b.sim->Snapshot();
    QCOMPARE(s.blocksWritten, blocks);
    QCOMPARE(s.flasherSent.size(), s.flasherReceived.size());
    QCOMPARE(s.mode, ZelSimMode::Flasher);
    QVERIFY(s.flashesCompleted == 0);
    {
        QSettings stored;
        QCOMPARE(stored.value(kFirmwareLeftPort).toString(), QString::fromStdString(b.sim->SlavePath()));
        QCOMPARE(stored.value(kFirmwareLeftOsi2).toInt(), 1);
        QCOMPARE(stored.value(kFirmwareLeftProduct).toString(), QString("zel-002"));
        QCOMPARE(stored.value(kFirmwareLeftPackage).toString(), QFileInfo(fwp).absoluteFilePath());
        QCOMPARE(stored.value(kFirmwareLeftUploadBaud).toInt(), 9600);
    }

    // The next start: another window, the record offered.
    b.w->close();
    b.w.reset();
    b.w = std::make_unique<MainWindow>(false);
    b.w->show();
    QVERIFY(b.Upgrade()->PrepareResume());
    b.dialog = b.w->findChild<FWUpgradeDialog*>();
    QVERIFY(b.dialog && b.dialog->isVisible());
    QVERIFY(b.W<QCheckBox>("chkInFlasher")->isChecked());
    QCOMPARE(b.W<QComboBox>("cbFlasherProduct")->currentText(), QString("zel-002"));
    QVERIFY(b.W<QLabel>("txtFileName")->text().startsWith("image.fwp"));
    QVERIFY(b.Button("pbProg")->isEnabled());
    b.Button("pbProg")->click();
    QVERIFY2(b.WaitStatus("All done", 40000), qPrintable(b.Status()));
    QCOMPARE(b.sim->Snapshot().flashesCompleted, 1);
    const ByteVector expected = b.ExpectedFlash(why);
    QVERIFY2(!expected.empty(), qPrintable(why));
    QCOMPARE(ToText(b.Flash()), ToText(expected));
    QVERIFY(!QSettings().contains(kFirmwareLeftPort));
}

void TestFirmwareUpgradeSim::flasherModeStopsAConnectAttempt()
{
    // "Device waiting in its flasher" chosen while Connect still tries a device that answers no TLS:
    // the attempt stops (Connect offered again), the link-down reports no longer reset the window, and
    // Program is offered once product and package are chosen; the upload then completes.
    Bench b(2, [](ZelSimConfig& cfg) { cfg.startInFlasher = true; });
    QVERIFY(b.sim->Start());
    QSettings s;
    s.clear();
    s.setValue(kInterfaceDevice, QString::fromStdString(b.sim->SlavePath()));
    s.setValue(kInterfaceBaudrate, 9600);
    s.setValue(kFirmwareBaudrate, 9600);
    s.setValue(kFirmwareWarnProgStart, false);
    QString why;
    const QString fwp = b.MakePackage(why);
    QVERIFY2(!fwp.isEmpty(), qPrintable(why));
    b.w = std::make_unique<MainWindow>(false);
    b.w->show();
    b.Action("actionConnect")->trigger();
    QVERIFY(!b.Action("actionConnect")->isEnabled()); // the attempt runs
    b.Action("actionUpgradeFirmware")->trigger();
    b.dialog = b.w->findChild<FWUpgradeDialog*>();
    QVERIFY(b.dialog && b.dialog->isVisible());
    auto* product = b.W<QComboBox>("cbFlasherProduct");
    product->setCurrentIndex(product->findText("zel-002", Qt::MatchFixedString));
    b.W<QCheckBox>("chkInFlasher")->setChecked(true);
    QVERIFY(b.Action("actionConnect")->isEnabled()); // the attempt stopped
    b.Load(fwp);
    QVERIFY(b.Button("pbProg")->isEnabled());
    QTest::qWait(1500); // longer than five unanswered requests: no link-down report resets it now
    QVERIFY(b.Button("pbProg")->isEnabled());
    b.Button("pbProg")->click();
    QVERIFY2(b.WaitStatus("All done", 40000), qPrintable(b.Status()));
    QCOMPARE(b.sim->Snapshot().flashesCompleted, 1);
}

QTEST_MAIN(TestFirmwareUpgradeSim)
#include "tst_firmwareupgrade_sim.moc"
