// zel-sim, the executable: its options, its output and its life cycle, driven as a separate process.

#include "productend.h"
#include "tests/common/testutil.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <QElapsedTimer>

#include <csignal>
#include <poll.h>
#include <termios.h>

using namespace std::chrono_literals;

using simtest::Line;

// Runs zel-sim, sarvik-fw and sarvik-trace as child processes and checks what shows from outside:
// exit codes, standard streams, files and the bytes on the pseudo-terminal. In the link tests
// zel-sim's first output line gives the slave path, Line opens the terminal, and request frames
// are exchanged and compared as hex text. Commands on standard input and signals then act on the
// running process, and their effect is read from its output, its files or the next answer. A test
// keeps its process and line in local variables, so no simulator state carries over to the next
// one. SIGTERM ends a session, and what zel-sim writes at exit is read only after the process has
// finished.
class TestZelSimExecutable : public QObject
{
    Q_OBJECT

private slots:
    void helpListsTheOptions();
    // Qt Test calls the slot with the _data suffix first, then runs the slot without it once per
    // table row, so the two names must match.
    void everyToolPrintsTheProjectsVersion_data();
    void everyToolPrintsTheProjectsVersion();
    void refusesBadOptions_data();
    void refusesBadOptions();
    void servesUntilTerminated();
    void faultOptionsReachTheLine_data();
    void faultOptionsReachTheLine();
    void commandsOnStandardInput();
    void printsTheCountsOfInjectedFaults();
    void answersOnlyAtItsRate_data();
    void answersOnlyAtItsRate();
    void flashDumpReadsBackAsRawHex_data();
    void flashDumpReadsBackAsRawHex();
};

namespace
{
// A short FT1.2 frame: start 10, control byte, address, checksum, stop 16. The checksum is the sum
// of control and address modulo 256, here 0x49 + 0x01 = 0x4A, so another address needs another
// checksum.
const ByteVector kRqs = Hex("10 49 01 4A 16");
const ByteVector kStatus = Hex("10 0B 01 0C 16");

// zel-sim started with the arguments; its slave path read from its first line of output.
struct SimProcess
{
    // A failed check returns from the test at once; the destructor of QProcess then kills a child
    // that is still running.
    QProcess process;
    QString path;

    // Takes only the first line from standard output, so later reads of that stream begin after
    // the path. False means no start, no output within the time limits, or a first line that is
    // not a pseudo-terminal path.
    bool start(const QStringList& arguments)
    {
        process.start(QStringLiteral(ZEL_SIM_PATH), arguments);
        if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000))
            return false;
        path = QString::fromLocal8Bit(process.readLine()).trimmed();
        return path.startsWith("/dev/pts/");
    }
    // Waits until standard error holds the text; everything read so far is kept in `err`.
    bool waitForError(const QString& text)
    {
        QElapsedTimer clock;
        clock.start();
        // The text is looked for before the first wait, so a message that was already collected
        // returns at once. As `err` is not cleared, waiting for the same text a second time would
        // be satisfied by the first message.
        while (!err.contains(text) && clock.elapsed() < 5000)
        {
            // waitForReadyRead reports on the current read channel, by default standard output.
            // Its result is therefore ignored, and standard error is drained after each wait of at
            // most 100 ms.
            process.waitForReadyRead(100);
            // Appending lets a message that arrives in several pieces still be found as a whole.
            err += QString::fromLocal8Bit(process.readAllStandardError());
        }
        return err.contains(text);
    }
    QString err;
};
} // namespace

void TestZelSimExecutable::helpListsTheOptions()
{
    // --help exits 0 and names every option of the device, the flasher and the faults.
    QProcess help;
    help.start(QStringLiteral(ZEL_SIM_PATH), {"--help"});
    QVERIFY(help.waitForFinished(5000));
    QCOMPARE(help.exitCode(), 0);
    const QString usage = QString::fromLocal8Bit(help.readAllStandardOutput());
    for (const char* option : {"--link",
                               "--pace",
                               "--baud",
                               "--sw-version-after-flash",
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
                               "--corrupt-ratio",
                               "--corrupt-next",
                               "--noise-ratio",
                               "--delay-ms",
                               "--silent",
                               "--vanish-after-ms",
                               "--refuse-next",
                               "--drop-flasher-next",
                               "--flasher-silent",
                               "--ignore-switch",
                               "--verbose"})
        QVERIFY2(usage.contains(QLatin1String(option)), option);
}

void TestZelSimExecutable::everyToolPrintsTheProjectsVersion_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::newRow("zel-sim") << ZEL_SIM_PATH << "zel-sim";
    QTest::newRow("sarvik-fw") << SARVIK_FW_PATH << "sarvik-fw";
    QTest::newRow("sarvik-trace") << SARVIK_TRACE_PATH << "sarvik-trace";
}

void TestZelSimExecutable::everyToolPrintsTheProjectsVersion()
{
    // --version prints "NAME VERSION" with the one version of the project, on stdout, and exits 0.
    QFETCH(QString, program);
    QFETCH(QString, name);
    QProcess tool;
    tool.start(program, {"--version"});
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 0);
    // The literals around SARVIK_VERSION are joined at compile time, so the macro must be a string
    // literal. The comparison is exact: one more line or space on standard output fails it.
    QCOMPARE(QString::fromLocal8Bit(tool.readAllStandardOutput()), name + " " SARVIK_VERSION "\n");
    QVERIFY(tool.readAllStandardError().isEmpty());
}

void TestZelSimExecutable::refusesBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("address out of range") << QStringList{"--osi2", "255"};
    QTest::newRow("not a number") << QStringList{"--erase-ms", "soon"};
    QTest::newRow("erase longer than 10 s") << QStringList{"--erase-ms", "10001"};
    QTest::newRow("identifier too short") << QStringList{"--identifier", "0102"};
    QTest::newRow("two currents") << QStringList{"--currents", "1,2"};
    QTest::newRow("share above one") << QStringList{"--drop-ratio", "1.5"};
    QTest::newRow("no such rate") << QStringList{"--baud", "14400"};
    QTest::newRow("version of two parts") << QStringList{"--sw-version-after-flash", "2.1"};
    QTest::newRow("no such product") << QStringList{"--product", "9"};
    QTest::newRow("flash file that cannot be written")
        << QStringList{"--flash-out", "/nonexistent-directory/flash.bin"};
    // /dev/full can be opened for writing, but writes to it fail for lack of space, so an attempt
    // to open it is not enough to refuse it.
    QTest::newRow("flash file a device node") << QStringList{"--flash-out", "/dev/full"};
    // Files under /proc present themselves as regular files, so this row is not covered by a check
    // of the file type alone.
    QTest::newRow("flash file of the kernel") << QStringList{"--flash-out", "/proc/version"};
    QTest::newRow("flash file a folder") << QStringList{"--flash-out", "/tmp"};
    QTest::newRow("unknown option") << QStringList{"--frobnicate"};
    QTest::newRow("stray argument") << QStringList{"extra"};
}

void TestZelSimExecutable::refusesBadOptions()
{
    // A malformed option ends zel-sim with status 2 and a hint on stderr, before any pseudo-terminal.
    QFETCH(QStringList, arguments);
    QProcess sim;
    sim.start(QStringLiteral(ZEL_SIM_PATH), arguments);
    // Also the proof that the arguments were refused: with accepted ones zel-sim would keep
    // serving and this wait would run out.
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
    QProcess sim;
    sim.start(QStringLiteral(ZEL_SIM_PATH), {"-v", "--link", link, "--osi2", "7", "--flash-out", flash,
                                             "--identifier", "0102030405060708090A0B0C"});
    QVERIFY(sim.waitForStarted(5000));
    QVERIFY(sim.waitForReadyRead(5000));
    const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
    QVERIFY(path.startsWith("/dev/pts/"));
    QCOMPARE(QFileInfo(link).symLinkTarget(), path);
    {
        // Opened through the symlink and not through the printed path, so the exchange shows that
        // the link itself is usable.
        Line line(link.toStdString());
        QVERIFY(line.ok() && line.setRate(B9600));
        // With --osi2 7 both checksums move with the address: 0x49 + 0x07 = 0x50 in the request,
        // 0x0B + 0x07 = 0x12 in the answer.
        QCOMPARE(ToHex(line.exchange(Hex("10 49 07 50 16"), 5)), "10 0B 07 12 16");
    }
    QVERIFY(!QFileInfo::exists(flash));
    ::kill(static_cast<pid_t>(sim.processId()), SIGUSR1);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(flash), 5000);
    // Without this removal the file left by SIGUSR1 would satisfy the check after exit, which is
    // meant for the second write.
    QVERIFY(QFile::remove(flash));
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    // A process killed by an unhandled SIGTERM would give CrashExit, and its exit code would mean
    // nothing, so the status is checked first.
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    // exists() follows the link and is false for a dangling one, which is what remains once the
    // terminal is gone; isSymLink() catches a link left behind in that state.
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo::exists(flash));
    const QString log = QString::fromLocal8Bit(sim.readAllStandardError());
    QVERIFY2(log.contains("RQS") && log.contains("10 49 07 50 16") && log.contains("S1"), qPrintable(log));
}

void TestZelSimExecutable::faultOptionsReachTheLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("fault"); // what the status request meets
    QTest::newRow("corrupt-next") << QStringList{"--corrupt-next", "1"} << "corrupted";
    QTest::newRow("corrupt-ratio") << QStringList{"--corrupt-ratio", "1"} << "corrupted";
    QTest::newRow("noise-ratio") << QStringList{"--noise-ratio", "1"} << "noise";
    QTest::newRow("drop-next") << QStringList{"--drop-next", "1"} << "dropped";
    QTest::newRow("silent") << QStringList{"--silent"} << "dropped";
    QTest::newRow("vanish-after-ms") << QStringList{"--vanish-after-ms", "300"} << "hang-up";
}

void TestZelSimExecutable::faultOptionsReachTheLine()
{
    // Each link fault named on the command line acts on the line: the status answer comes corrupted,
    // after noise, not at all, or the line hangs up.
    QFETCH(QStringList, arguments);
    QFETCH(QString, fault);
    SimProcess sim;
    QVERIFY(sim.start(arguments));
    Line line(sim.path.toStdString());
    QVERIFY(line.ok() && line.setRate(B9600));
    if (fault == "hang-up")
    {
        // No request is sent in this branch. POLLHUP is reported even though only POLLIN is asked
        // for, and the 3000 ms leave ample room for the 300 ms of the option.
        pollfd p{line.fd(), POLLIN, 0};
        QCOMPARE(::poll(&p, 1, 3000), 1);
        QVERIFY(p.revents & POLLHUP);
    }
    else
    {
        // Noise comes on top of the five bytes of the answer, so at least six are expected. The
        // dropped case still asks for five, so an empty result means a missing answer and not a
        // request for nothing.
        const ByteVector got = line.exchange(kRqs, fault == "noise" ? 6 : 5);
        if (fault == "dropped")
            QCOMPARE(ToHex(got), "");
        else if (fault == "corrupted")
        {
            // The length is compared first, because an empty or cut answer would also differ from
            // kStatus.
            QCOMPARE(got.size(), kStatus.size());
            QVERIFY(got != kStatus);
        }
        else
        {
            // More than five bytes must be there before the last five are cut off below; a shorter
            // result would put end() - 5 outside the vector.
            QVERIFY2(got.size() > kStatus.size(), ToHex(got).c_str());
            QCOMPARE(ToHex(ByteVector(got.end() - 5, got.end())), ToHex(kStatus));
        }
    }
    sim.process.terminate();
    QVERIFY(sim.process.waitForFinished(5000));
    QCOMPARE(sim.process.exitCode(), 0);
}

void TestZelSimExecutable::commandsOnStandardInput()
{
    // Commands on standard input change the running device: defects are reported by the next defect
    // request, a drop withholds the next answer, and an unknown command is refused with a message.
    SimProcess sim;
    QVERIFY(sim.start({}));
    Line line(sim.path.toStdString());
    QVERIFY(line.ok() && line.setRate(B9600));
    QCOMPARE(ToHex(line.exchange(kRqs, 5)), ToHex(kStatus));
    // The reset of the link, 0x40, comes before the counted requests. After it the frame count bit
    // (0x20 of the control byte) alternates: set in 0x78, clear in 0x53, set in the next 0x78. In
    // FT1.2 an unchanged bit marks a repetition, so a request added here must keep the
    // alternation. The status request 0x49 has the count-valid bit (0x10) clear and can be sent at
    // any point.
    QCOMPARE(ToHex(line.exchange(Hex("10 40 01 41 16"), 1)), "E5");
    QCOMPARE(ToHex(line.exchange(Hex("10 78 01 79 16"), 1)), "E5");

    sim.process.write("defects 107,109\n");
    // Standard input and the line are separate channels with no order between them. Waiting for
    // the message makes sure the command has taken effect before the next request goes out.
    QVERIFY(sim.waitForError("zel-sim: done: defects 107,109"));
    QCOMPARE(ToHex(line.exchange(simtest::Long(0x53, 1, "00 07 04 11 01 01 02 01 02"), 1)), "E5");
    // The last two bytes are the defects of the command: 0x6B = 107 and 0x6D = 109. The second
    // byte, 0x0A, counts the ten bytes after it and changes with the number of defects.
    const ByteVector defects = simtest::Long(0x08, 1, "00 0A 04 81 01 01 05 01 02 02 6B 6D");
    QCOMPARE(ToHex(line.exchange(Hex("10 78 01 79 16"), defects.size())), ToHex(defects));

    sim.process.write("drop 1\n");
    QVERIFY(sim.waitForError("zel-sim: done: drop 1"));
    QCOMPARE(ToHex(line.exchange(kRqs, 0)), "");
    // The drop was for one answer only, so the same request is answered again.
    QCOMPARE(ToHex(line.exchange(kRqs, 5)), ToHex(kStatus));

    sim.process.write("frobnicate\n");
    QVERIFY(sim.waitForError("zel-sim: unknown command: frobnicate"));
    sim.process.write("drop many\n");
    // A known command with a bad argument gets a message of its own. Neither refusal ends the
    // process, as the clean exit after terminate() shows.
    QVERIFY(sim.waitForError("zel-sim: invalid argument of drop: many"));
    sim.process.terminate();
    QVERIFY(sim.process.waitForFinished(5000));
    QCOMPARE(sim.process.exitCode(), 0);
}

void TestZelSimExecutable::printsTheCountsOfInjectedFaults()
{
    // On SIGUSR2 and at exit zel-sim prints how many answers it dropped, corrupted and preceded by
    // noise, and what link traffic it saw.
    SimProcess sim;
    // The two faults are used up one after the other: requests one and two go unanswered, the
    // third gets a corrupted answer and the fourth a whole one.
    QVERIFY(sim.start({"--drop-next", "2", "--corrupt-next", "1"}));
    Line line(sim.path.toStdString());
    QVERIFY(line.ok() && line.setRate(B9600));
    QCOMPARE(ToHex(line.exchange(kRqs, 0)), "");
    QCOMPARE(ToHex(line.exchange(kRqs, 0)), "");
    QVERIFY(line.exchange(kRqs, 5) != kStatus);
    QCOMPARE(ToHex(line.exchange(kRqs, 5)), ToHex(kStatus));
    ::kill(static_cast<pid_t>(sim.process.processId()), SIGUSR2);
    // Polls with the event loop running, through which QProcess collects the output. canReadLine()
    // holds back until the line is complete, so readLine() cannot return a fragment.
    QTRY_VERIFY_WITH_TIMEOUT(sim.process.canReadLine(), 5000);
    QCOMPARE(QString::fromLocal8Bit(sim.process.readLine()).trimmed(),
             "faults: drops=2 corruptions=1 noise-bursts=0 noise-bytes=0 flasher-refusals=0 flasher-drops=0");
    QTRY_VERIFY_WITH_TIMEOUT(sim.process.canReadLine(), 5000);
    // Four requests less two drops give answers-sent=2: the corrupted answer counts as sent.
    QCOMPARE(
        QString::fromLocal8Bit(sim.process.readLine()).trimmed(),
        "link: status-requests=4 resets=0 polls=0 user-data=0 repetitions=0 bad-frames=0 answers-sent=2");
    sim.process.write("noise 68 FF\n");
    QVERIFY(sim.waitForError("zel-sim: done: noise 68 FF"));
    // Only reads: the command puts the bytes on the line without any request.
    QCOMPARE(ToHex(line.read(2, 2000ms)), "68 FF");
    sim.process.terminate();
    QVERIFY(sim.process.waitForFinished(5000));
    // The two lines printed on SIGUSR2 were already taken by readLine(), so the counts found here
    // are those printed at exit.
    const QString out = QString::fromLocal8Bit(sim.process.readAllStandardOutput());
    // Bytes sent by the noise command leave noise-bursts at 0. The text stops before noise-bytes,
    // which is not compared here.
    QVERIFY2(out.contains("faults: drops=2 corruptions=1 noise-bursts=0"), qPrintable(out));
    // The space after 4 keeps a count such as 40 from matching.
    QVERIFY2(out.contains("link: status-requests=4 "), qPrintable(out));
}

void TestZelSimExecutable::answersOnlyAtItsRate_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The speeds are termios constants such as B9600, on Linux codes and not bits per second. They
    // travel as int and are cast back to speed_t for setRate().
    QTest::addColumn<int>("wrongSpeed");
    QTest::addColumn<int>("rightSpeed");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    QTest::newRow("default 9600") << QStringList{} << int(B19200) << int(B9600) << "10 49 01 4A 16"
                                  << "10 0B 01 0C 16";
    // Address 42 is 0x2A: 0x49 + 0x2A = 0x73 and 0x0B + 0x2A = 0x35. The wrong speed is the
    // default rate, so the row also shows that --baud replaces 9600 and does not add to it.
    QTest::newRow("address 42 at 19200")
        << QStringList{"--baud", "19200", "--osi2", "42"} << int(B9600) << int(B19200) << "10 49 2A 73 16"
        << "10 0B 2A 35 16";
}

void TestZelSimExecutable::answersOnlyAtItsRate()
{
    // zel-sim answers the status request only while the line runs at its --baud rate (9600 unless
    // given); at another rate the request is noise to it.
    QFETCH(QStringList, arguments);
    QFETCH(int, wrongSpeed);
    QFETCH(int, rightSpeed);
    QFETCH(QString, request);
    QFETCH(QString, answer);
    SimProcess sim;
    QVERIFY(sim.start(arguments));
    Line line(sim.path.toStdString());
    QVERIFY(line.ok() && line.setRate(static_cast<speed_t>(wrongSpeed)));
    QCOMPARE(ToHex(line.exchange(Hex(request.toStdString()), 0)), "");
    // The same open line changes its rate, so the bytes received at the wrong speed must not keep
    // zel-sim from reading the next request.
    QVERIFY(line.setRate(static_cast<speed_t>(rightSpeed)));
    QCOMPARE(QString::fromStdString(ToHex(line.exchange(Hex(request.toStdString()), 5))), answer);
    sim.process.terminate();
    QVERIFY(sim.process.waitForFinished(5000));
}

void TestZelSimExecutable::flashDumpReadsBackAsRawHex_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("block");   // block command: 24 (3 address bytes) or 32 (4)
    QTest::addColumn<QString>("records"); // data record type of the dump
    QTest::addColumn<QString>("addressMode");
    QTest::newRow("product 2, S2") << 2 << "24"
                                   << "S2"
                                   << "0";
    QTest::newRow("product 3, S3") << 3 << "32"
                                   << "S3"
                                   << "1";
}

void TestZelSimExecutable::flashDumpReadsBackAsRawHex()
{
    // The flash dump of zel-sim is an S-record file with LF line ends that sarvik-fw inspect --raw-hex
    // loads back with the programmed segments.
    QFETCH(int, product);
    QFETCH(QString, block);
    QFETCH(QString, records);
    QFETCH(QString, addressMode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString flash = dir.filePath("flash.mhx");
    SimProcess sim;
    QVERIFY(sim.start({"--product", QString::number(product), "--flash-out", flash, "--flasher-start-ms",
                       "100", "--erase-ms", "50"}));
    Line line(sim.path.toStdString());
    QVERIFY(line.ok() && line.setRate(B9600));
    QCOMPARE(ToHex(line.exchange(kRqs, 5)), ToHex(kStatus));
    QCOMPARE(ToHex(line.exchange(Hex("10 40 01 41 16"), 1)), "E5");
    QCOMPARE(ToHex(line.exchange(Hex("10 78 01 79 16"), 1)), "E5");
    // The upload command at 9600 bit/s (code 3), the rate the line already runs at.
    QCOMPARE(ToHex(line.exchange(simtest::Long(0x53, 1, "00 0A FE 05 0E 01 05 01 FE 00 03 1F"), 1)), "E5");
    // Longer than the 100 ms given to --flasher-start-ms, so the flasher is up before the first
    // frame. Raise this wait together with that option.
    QTest::qWait(300);
    QCOMPARE(ToHex(line.exchange(Hex(product == 2 ? "02 00 AA 00 03" : "02 00 AB 00 03"), 1)), "06");
    const std::size_t addressBytes = product == 2 ? 3 : 4;
    // The first block ends at 0x11F, far below 0x1000, so the two cannot merge and the dump must
    // load as two segments.
    for (const std::uint32_t address : {0x000100u, 0x001000u})
    {
        // The second byte is the length of address and data, without the command: 3 + 32 = 0x23 or
        // 4 + 32 = 0x24. The block text is read as hex, so "24" becomes the byte 0x24.
        ByteVector frame{0x02, static_cast<std::uint8_t>(addressBytes + 32), Hex(block.toStdString())[0]};
        // Sends the address with its highest byte first: 0x001000 as three bytes gives 00 10 00.
        // The index is unsigned, so it is tested before it is decremented; a condition of i >= 0
        // would never end the loop.
        for (std::size_t i = addressBytes; i-- > 0;)
            frame.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
        for (int i = 0; i < 32; ++i)
            frame.push_back(static_cast<std::uint8_t>(address + i));
        unsigned sum = 0;
        // Starts at 3 to leave out the start byte, the length and the command. The checksum is the
        // negated sum, so that address, data and checksum add up to 0 modulo 256. For 0x000100 the
        // sum is 1 + 496 = 497 = 0x1F1, and the checksum is 0x0F.
        for (std::size_t i = 3; i < frame.size(); ++i)
            sum += frame[i];
        frame.push_back(static_cast<std::uint8_t>(-sum));
        frame.push_back(0x03);
        QCOMPARE(ToHex(line.exchange(frame, 1)), "06");
    }
    sim.process.terminate();
    // The dump is written on the way out, so the file must not be opened before the process has
    // ended.
    QVERIFY(sim.process.waitForFinished(5000));
    QFile file(flash);
    // Opened without QIODevice::Text, which would turn CR LF into LF and hide the very thing the
    // next check looks for.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(!text.contains('\r'));
    // The count holds only if each 32-byte block becomes a single data record.
    QCOMPARE(text.count('\n'), 2 + 2); // header, two data records, end record
    // Index 1 is the line after the header, the first data record. S2 records carry 24-bit
    // addresses and S3 records 32-bit ones, matching the 3 or 4 address bytes sent.
    QVERIFY(text.split('\n').at(1).startsWith(records.toLatin1()));

    QProcess inspect;
    inspect.start(QStringLiteral(SARVIK_FW_PATH),
                  {"inspect", flash, "--raw-hex", "--address-mode", addressMode});
    QVERIFY(inspect.waitForFinished(10000));
    const QString out = QString::fromLocal8Bit(inspect.readAllStandardOutput());
    // The output of both streams is the failure message, so a refused file shows its reason in the
    // test log.
    QVERIFY2(inspect.exitCode() == 0, qPrintable(out + inspect.readAllStandardError()));
    QVERIFY2(out.contains("Segments:        2"), qPrintable(out));
    // Start address and length of each segment; 0x20 is the 32 data bytes of one block. The two
    // spaces belong to the column layout of the listing.
    QVERIFY2(out.contains("0x00000100  0x00000020") && out.contains("0x00001000  0x00000020"),
             qPrintable(out));
}

// Creates a QCoreApplication only: QProcess and the waits need an event loop but no display.
QTEST_GUILESS_MAIN(TestZelSimExecutable)
#include "tst_zelsimexecutable.moc"
