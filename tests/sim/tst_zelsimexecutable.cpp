// zel-sim, the executable: its options, its output and its life cycle, driven as a separate process.

#include "tests/common/testutil.h"
#include "productend.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using simtest::Line;

// Starts the binary at ZEL_SIM_PATH in a fresh QProcess per case and judges it from outside, by
// exit status, the two output streams and the files it leaves. Qt Test runs each private slot, and
// calls refusesBadOptions once per row of its _data slot. The slots share no state, so each can
// run alone. Waits on the process are bounded, so a hang fails the test instead of blocking it.
class TestZelSimExecutable : public QObject
{
    Q_OBJECT

private slots:
    void helpListsTheOptions();
    void refusesBadOptions_data();
    void refusesBadOptions();
    void servesUntilTerminated();
};

void TestZelSimExecutable::helpListsTheOptions()
{
    // --help exits 0 and names every option of the device, the flasher and the faults.
    QProcess help;
    help.start(QStringLiteral(ZEL_SIM_PATH), {"--help"});
    QVERIFY(help.waitForFinished(5000));
    QCOMPARE(help.exitCode(), 0);
    const QString usage = QString::fromLocal8Bit(help.readAllStandardOutput());
    // This is a substring search, so the leading dashes matter: "--flasher-silent" does not
    // contain "--silent", and each name needs its own entry.
    for (const char* option : {"--link",
                               "--osi2",
                               "--osi7",
                               "--product",
                               "--hw-version",
                               "--sw-version",
                               "--identifier",
                               "--defects",
                               "--currents",
                               "--intensity",
                               "--no-command-replies",
                               "--erase-ms",
                               "--flasher-start-ms",
                               "--ack-ff",
                               "--flash-out",
                               "--drop-ratio",
                               "--seed",
                               "--drop-next",
                               "--delay-ms",
                               "--silent",
                               "--refuse-next",
                               "--drop-flasher-next",
                               "--flasher-silent",
                               "--verbose"})
        QVERIFY2(usage.contains(QLatin1String(option)), option);
}

void TestZelSimExecutable::refusesBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Unlike sarvik-fw, whose --osi2 accepts 255, the simulator must refuse it.
    QTest::newRow("address out of range") << QStringList{"--osi2", "255"};
    QTest::newRow("not a number") << QStringList{"--erase-ms", "soon"};
    // One above the limit: 10 s is 10000 ms.
    QTest::newRow("erase longer than 10 s") << QStringList{"--erase-ms", "10001"};
    QTest::newRow("identifier too short") << QStringList{"--identifier", "0102"};
    QTest::newRow("two currents") << QStringList{"--currents", "1,2"};
    QTest::newRow("share above one") << QStringList{"--drop-ratio", "1.5"};
    QTest::newRow("unknown option") << QStringList{"--frobnicate"};
    QTest::newRow("stray argument") << QStringList{"extra"};
}

void TestZelSimExecutable::refusesBadOptions()
{
    // A malformed option ends zel-sim with status 2 and a hint on stderr, before any pseudo-terminal.
    QFETCH(QStringList, arguments);
    QProcess sim;
    sim.start(QStringLiteral(ZEL_SIM_PATH), arguments);
    // If zel-sim accepted the arguments it would keep serving, and this wait would time out and
    // fail.
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 2);
    QVERIFY(sim.readAllStandardOutput().isEmpty());
    QVERIFY(sim.readAllStandardError().contains("--help"));
}

void TestZelSimExecutable::servesUntilTerminated()
{
    // zel-sim prints its slave path, makes the symlink, serves the link, logs decoded telegrams with
    // -v, writes the flash file on SIGUSR1, and on SIGTERM exits cleanly, removing the symlink and writing
    // the flash file again.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("zel");
    const QString flash = dir.filePath("flash.bin");
    // Declared after dir, so if a check returns early the process is killed before its directory
    // is removed.
    QProcess sim;
    sim.start(QStringLiteral(ZEL_SIM_PATH), {"-v", "--link", link, "--osi2", "7", "--flash-out", flash,
                                             "--identifier", "0102030405060708090A0B0C"});
    QVERIFY(sim.waitForStarted(5000));
    QVERIFY(sim.waitForReadyRead(5000));
    const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
    QVERIFY(path.startsWith("/dev/pts/"));
    // Checked without waiting, so the symlink has to exist by the time the path is printed.
    QCOMPARE(QFileInfo(link).symLinkTarget(), path);
    {
        Line line(link.toStdString());
        QVERIFY(line.ok());
        // The fourth byte is the sum of the two before it: 0x49 + 0x07 = 0x50 in the request, 0x0B
        // + 0x07 = 0x12 in the reply. The 07 is the address given with --osi2.
        QCOMPARE(ToHex(line.exchange(Hex("10 49 07 50 16"), 5)), "10 0B 07 12 16");
    }
    QVERIFY(!QFileInfo::exists(flash));
    ::kill(static_cast<pid_t>(sim.processId()), SIGUSR1);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(flash), 5000);
    // Removed so that the file found after SIGTERM must be a new one.
    QVERIFY(QFile::remove(flash));
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    // An unhandled SIGTERM would show as CrashExit.
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    // exists() follows the link and is false for a dangling one, so isSymLink() is needed to catch
    // a leftover link.
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo::exists(flash));
    const QString log = QString::fromLocal8Bit(sim.readAllStandardError());
    QVERIFY2(log.contains("RQS") && log.contains("10 49 07 50 16") && log.contains("S1"), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestZelSimExecutable)
#include "tst_zelsimexecutable.moc"
