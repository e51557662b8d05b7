// sarvik-trace run as a process: record against the simulated device (in this process, over a
// pseudo-terminal) writes a capture of the window's session, alone or as a ring; show prints the
// rows the trace table would show for it; usage errors, refused files and failing disks give their
// exit status and message.

#include "capture/capturepacket.h"
#include "capture/pcapngreader.h"
#include "sim/zelsimulator.h"
#include "tests/common/processrunner.h"
#include "tests/common/testutil.h"
#include "trace/capturedecoder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <thread>

namespace
{
using Result = ProcessResult;

QString LineHex(const std::vector<std::uint8_t>& bytes)
{
    return QString::fromStdString(ToHex(ByteVector(bytes.begin(), bytes.end())));
}
} // namespace

class TestSarvikTrace : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void recordThenShow_data();
    void recordThenShow();
    void recordTakesTheWindowsSettings();
    void recordsARing();
    void usageErrors_data();
    void usageErrors();
    void showRefusesADamagedFile();
    void recordWithoutTheDeviceFails();
    void recordIntoAMissingFolderFails();
    void badSettingsAreRefusedAsOptionsAre_data();
    void badSettingsAreRefusedAsOptionsAre();
    void recordOnAPortInUseNamesTheHolder();
    void versionIsTheProjects();
    void recordUnderAFileSizeLimitFails();
    void recordIntoARemovedFolderFails_data();
    void recordIntoARemovedFolderFails();

private:
    Result Run(const QStringList& arguments, int timeoutMs = 60000);
    QString Pty() const { return QString::fromStdString(m_sim->SlavePath()); }
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ZelSimulator> m_sim;
};

void TestSarvikTrace::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_sim = std::make_unique<ZelSimulator>();
    QVERIFY(m_sim->Start());
}

void TestSarvikTrace::cleanup()
{
    m_sim.reset();
    m_dir.reset();
}

Result TestSarvikTrace::Run(const QStringList& arguments, int timeoutMs)
{
    // A settings store of its own, and the same time zone for the rows here and there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_dir->filePath("config"));
    env.insert("TZ", "UTC");
    return RunProcess(QString::fromUtf8(SARVIK_TRACE), arguments, timeoutMs, {}, env);
}

void TestSarvikTrace::recordThenShow_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<int>("levelValue");
    QTest::newRow("osi7") << "osi7" << int(CTraceRowFormatter::kLevelOsi7);
    QTest::newRow("osi2") << "osi2" << int(CTraceRowFormatter::kLevelOsi2);
    QTest::newRow("raw") << "raw" << int(CTraceRowFormatter::kLevelRaw);
}

void TestSarvikTrace::recordThenShow()
{
    // record captures the window's session (establishment, assignment, cyclic requests and answers) with the
    // line's settings in the interface; show prints the header and one row per trace row of each packet.
    QFETCH(QString, level);
    QFETCH(int, levelValue);
    const QString file = m_dir->filePath("cap.pcapng");
    const Result r = Run({"record", "--device", Pty(), "--baud", "9600", "--osi2", "1", "--osi7", "1",
                          "--ring-size", "0", "--seconds", "3", "-o", file});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains("link up"), qPrintable(r.err));
    CaptureFile capture;
    std::string error;
    QVERIFY2(CPcapngReader::ReadFile(file.toStdString(), capture, error), error.c_str());
    QCOMPARE(capture.interfaces.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(capture.interfaces[0].device), Pty());
    QCOMPARE(capture.interfaces[0].baudRate, std::uint32_t(9600));
    QCOMPARE(capture.interfaces[0].osi2Address, 1);
    QVERIFY(capture.packets.size() >= 20);
    QCOMPARE(LineHex(capture.packets.front().bytes), QStringLiteral("10 49 01 4A 16"));

    qputenv("TZ", "UTC");
    tzset();
    CCaptureDecoder decoder(levelValue);
    QStringList expected{CTraceRowFormatter::ColumnTitles(levelValue).join('\t')};
    for (const CapturePacket& p : capture.packets)
        for (const TraceRow& row : decoder.Rows(p))
            expected << row.fields.join('\t');
    const Result shown = Run({"show", "--level", level, file});
    QVERIFY2(shown.exitCode == 0, qPrintable(shown.err));
    QCOMPARE(shown.out, expected.join('\n') + '\n');
    if (levelValue == CTraceRowFormatter::kLevelOsi7)
        for (const char* text : {"Command status request", "Error message request", "Parameter request",
                                 "Parameter assignment", "Command reply"})
            QVERIFY2(shown.out.contains(QLatin1String(text)), text);

    const Result csv = Run({"show", "--csv", "--level", level, file});
    QVERIFY2(csv.exitCode == 0, qPrintable(csv.err));
    const QStringList lines = csv.out.split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), expected.size());
    QCOMPARE(lines.first(), CTraceRowFormatter::CsvLine(CTraceRowFormatter::ColumnTitles(levelValue)));
}

void TestSarvikTrace::recordTakesTheWindowsSettings()
{
    // Without options, record takes the device, rate, addresses and ring (here: one file) the window's
    // settings hold, and show takes the window's trace level.
    QDir().mkpath(m_dir->filePath("config/Brannok GmbH"));
    QFile ini(m_dir->filePath("config/Brannok GmbH/Sarvik.conf"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[interface]\ndevice=%1\nbaudrate=9600\n[address]\nosi2=1\nosi7=1\n"
                             "[trace]\nlevel=1\n[record]\nfilesize=0\n")
                  .arg(Pty())
                  .toUtf8());
    ini.close();
    const QString file = m_dir->filePath("defaults.pcapng");
    const Result r = Run({"record", "--seconds", "2", "--quiet", "-o", file});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    CaptureFile capture;
    std::string error;
    QVERIFY2(CPcapngReader::ReadFile(file.toStdString(), capture, error), error.c_str());
    QCOMPARE(QString::fromStdString(capture.interfaces.at(0).device), Pty());
    QVERIFY(capture.packets.size() >= 6);
    const Result shown = Run({"show", file});
    QVERIFY(
        shown.out.startsWith(CTraceRowFormatter::ColumnTitles(CTraceRowFormatter::kLevelOsi2).join('\t')));
}

void TestSarvikTrace::recordsARing()
{
    // (The window's default ring, 10 files of 100 MiB, is replaced by the options.)
    // With a ring of two files of one KiB, a recording leaves the two newest files of a longer series.
    const QString file = m_dir->filePath("ring/site.pcapng");
    QDir().mkpath(m_dir->filePath("ring"));
    const Result r = Run({"record", "--device", Pty(), "--baud", "9600", "--seconds", "4", "--ring-size", "1",
                          "--ring-files", "2", "-q", "-o", file});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QStringList files = QDir(m_dir->filePath("ring")).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 2);
    QRegularExpression name(QStringLiteral("^site_(\\d{5})_\\d{14}\\.pcapng$"));
    const QRegularExpressionMatch first = name.match(files[0]);
    const QRegularExpressionMatch second = name.match(files[1]);
    QVERIFY2(first.hasMatch() && second.hasMatch(), qPrintable(files.join(' ')));
    QCOMPARE(second.captured(1).toInt(), first.captured(1).toInt() + 1);
    QVERIFY2(second.captured(1).toInt() > 2, qPrintable(files.join(' ')));
    for (const QString& f : files)
    {
        QVERIFY(QFileInfo(m_dir->filePath("ring/" + f)).size() <= 1024);
        CaptureFile capture;
        std::string error;
        QVERIFY2(CPcapngReader::ReadFile(m_dir->filePath("ring/" + f).toStdString(), capture, error),
                 error.c_str());
        QVERIFY(!capture.packets.empty());
    }
}

void TestSarvikTrace::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"play"} << "unknown command 'play'";
    QTest::newRow("record without a file")
        << QStringList{"record", "--seconds", "1"} << "no capture file given";
    QTest::newRow("record without a time") << QStringList{"record", "-o", "x.pcapng"} << "--seconds N";
    QTest::newRow("zero seconds") << QStringList{"record", "--seconds", "0", "-o", "x"}
                                  << "--seconds must be";
    QTest::newRow("ring files without a ring")
        << QStringList{"record", "--seconds", "1", "--ring-size", "0", "--ring-files", "3", "-o", "x"}
        << "--ring-files needs a ring";
    QTest::newRow("odd rate") << QStringList{"record", "--seconds", "1", "--baud", "1234", "-o", "x"}
                              << "--baud takes a rate of the line such as 9600, not '1234'";
    QTest::newRow("broadcast OSI 2 address")
        << QStringList{"record", "--seconds", "1", "--osi2", "255", "-o", "x"}
        << "--osi2 takes an OSI 2 address 0 to 254, not '255'";
    QTest::newRow("OSI 7 address too big")
        << QStringList{"record", "--seconds", "1", "--osi7", "256", "-o", "x"}
        << "--osi7 takes an OSI 7 address 0 to 255, not '256'";
    QTest::newRow("unknown option") << QStringList{"record", "--color", "-o", "x"}
                                    << "unknown option '--color'";
    QTest::newRow("show without a file") << QStringList{"show"} << "no capture file given";
    QTest::newRow("show with a wrong level")
        << QStringList{"show", "--level", "osi3", "f"} << "--level must be";
}

void TestSarvikTrace::usageErrors()
{
    // Wrong usage exits with 2 and says what is wrong.
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // A device that is not there: should the usage be taken, nothing is recorded.
    if (arguments.value(0) == QLatin1String("record"))
        arguments << "--device"
                  << "/nonexistent/ttyX";
    const Result r = Run(arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // One line of what is wrong and one hint to the help, not the whole help.
    const QString invocation = arguments.isEmpty() || (arguments[0] != "record" && arguments[0] != "show")
                                   ? QString("sarvik-trace")
                                   : "sarvik-trace " + arguments[0];
    QVERIFY2(r.err.endsWith("\nTry '" + invocation + " --help' for more information.\n"), qPrintable(r.err));
    QCOMPARE(r.err.count('\n'), 2);
    QVERIFY(r.out.isEmpty());
}

void TestSarvikTrace::showRefusesADamagedFile()
{
    // A file that is no capture is refused with the reader's message; a cut one prints its whole packets
    // first.
    const QString text = m_dir->filePath("notes.txt");
    QFile notes(text);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a capture at all\n");
    notes.close();
    Result r = Run({"show", text});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("Not a pcapng file"), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());

    const QString file = m_dir->filePath("cut.pcapng");
    QVERIFY(Run({"record", "--device", Pty(), "--baud", "9600", "--seconds", "2", "--ring-size", "0", "-q",
                 "-o", file})
                .exitCode == 0);
    QFile capture(file);
    QVERIFY(capture.open(QIODevice::ReadWrite));
    QVERIFY(capture.resize(capture.size() - 3));
    capture.close();
    r = Run({"show", "--level", "raw", file});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("truncated"), qPrintable(r.err));
    QVERIFY(r.out.count('\n') >= 6);
}

void TestSarvikTrace::recordWithoutTheDeviceFails()
{
    // A serial device that cannot be opened ends the recording with exit status 3, says why, and leaves
    // no capture file behind (neither the one file nor a ring's first).
    for (const QString ringSize : {"0", "1"})
    {
        const Result r = Run({"record", "--device", "/nonexistent/ttyX", "--seconds", "1", "--ring-size",
                              ringSize, "-o", m_dir->filePath("x.pcapng")});
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.err, QString("sarvik-trace: cannot open /nonexistent/ttyX: no such device (is the adapter "
                                "plugged in, is the name right?)\n"));
        QVERIFY(r.out.isEmpty());
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList());
    }
}

void TestSarvikTrace::badSettingsAreRefusedAsOptionsAre_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("message");
    QTest::newRow("OSI 2 address out of range")
        << "[address]\nosi2=999\n"
        << "the setting address/osi2 takes an OSI 2 address 0 to 254, not '999'";
    QTest::newRow("rate not a number") << "[interface]\nbaudrate=abc\n"
                                       << "the setting interface/baudrate takes a rate of the line such as "
                                          "9600, not 'abc'";
    QTest::newRow("OSI 7 address negative")
        << "[address]\nosi7=-1\n"
        << "the setting address/osi7 takes an OSI 7 address 0 to 255, not '-1'";
    QTest::newRow("ring files not a number")
        << "[record]\nfiles=many\n"
        << "the setting record/files takes a number of files (0: all kept), not 'many'";
    QTest::newRow("empty device") << "[interface]\ndevice=\n"
                                  << "the setting interface/device takes a device name, not ''";
}

void TestSarvikTrace::badSettingsAreRefusedAsOptionsAre()
{
    // A bad value in the window's settings is named and refused with the usage status, as sarvik-fw does,
    // before the port is opened or a file written; the option given instead wins over it.
    QFETCH(QString, store);
    QFETCH(QString, message);
    QDir().mkpath(m_dir->filePath("config/Brannok GmbH"));
    QFile ini(m_dir->filePath("config/Brannok GmbH/Sarvik.conf"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(store.toUtf8());
    ini.close();
    const QString file = m_dir->filePath("bad.pcapng");
    const Result r = Run({"record", "--seconds", "1", "-o", file});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith("sarvik-trace: " + message + "\n"), qPrintable(r.err));
    QVERIFY(!QFile::exists(file));
}

void TestSarvikTrace::recordOnAPortInUseNamesTheHolder()
{
    // A port another process holds is "in use", named by that process; exit status 3.
    const QString file = m_dir->filePath("held.pcapng");
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_dir->filePath("config"));
    holder.setProcessEnvironment(env);
    holder.start(QString::fromUtf8(SARVIK_TRACE),
                 {"record", "--device", Pty(), "--baud", "9600", "--seconds", "20", "--ring-size", "0", "-q",
                  "-o", m_dir->filePath("first.pcapng")});
    QVERIFY(holder.waitForStarted());
    // The first run holds the port once its capture exists.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir->filePath("first.pcapng")), 10000);
    const Result r = Run({"record", "--device", Pty(), "--seconds", "1", "-o", file});
    const qint64 pid = holder.processId();
    holder.terminate();
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(r.err, "sarvik-trace: cannot open " + Pty() + ": in use by sarvik-trace (process " +
                        QString::number(pid) + ")\n");
    QVERIFY(!QFile::exists(file));
}

void TestSarvikTrace::versionIsTheProjects()
{
    // --version prints the project's version on stdout, as every program does.
    const Result r = Run({"--version"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QString("sarvik-trace " SARVIK_VERSION "\n"));
    QVERIFY(r.err.isEmpty());
}

void TestSarvikTrace::recordIntoAMissingFolderFails()
{
    // A capture file that cannot be created ends with exit status 1 and the recorder's message.
    const Result r =
        Run({"record", "--device", Pty(), "--seconds", "1", "-o", "/nonexistent-folder/x.pcapng"});
    // The window's default ring names the first file.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("Recording stopped") && r.err.contains("/nonexistent-folder/x_00001_"),
             qPrintable(r.err));
}

void TestSarvikTrace::recordUnderAFileSizeLimitFails()
{
    // Under a file size limit (prlimit --fsize) the recording stops with "the disk is full" and exit
    // status 1: the program is not killed by SIGXFSZ (status 153, no message).
    const QString file = m_dir->filePath("limited.pcapng");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_dir->filePath("config"));
    const ProcessResult r = RunProcess(
        QString::fromUtf8(SARVIK_TRACE),
        {"record", "--device", Pty(), "--seconds", "20", "--ring-size", "0", "-o", file}, 60000,
        []
        {
            // As a shell starts it: the signal at its default, the limit low.
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 1500;
            setrlimit(RLIMIT_FSIZE, &limit);
        },
        env);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("the disk is full"), qPrintable(r.err));
    QVERIFY(QFileInfo(file).size() <= 1500);
    CaptureFile capture;
    std::string error;
    QVERIFY2(CPcapngReader::ReadFile(file.toStdString(), capture, error), error.c_str());
}

void TestSarvikTrace::recordIntoARemovedFolderFails_data()
{
    QTest::addColumn<QString>("ringSize");
    QTest::newRow("one file") << "0";
    QTest::newRow("ring of 100 MiB files") << "102400";
}

void TestSarvikTrace::recordIntoARemovedFolderFails()
{
    // The folder of a recording removed while it runs ends it within a flush with exit status 1 and
    // the message, instead of "N packets ... 1 file(s)" over nothing on disk.
    QFETCH(QString, ringSize);
    const QString folder = m_dir->filePath("stick");
    QVERIFY(QDir().mkpath(folder));
    std::thread remover(
        [folder]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            QDir(folder).removeRecursively();
        });
    const Result r = Run({"record", "--device", Pty(), "--seconds", "20", "--ring-size", ringSize, "-o",
                          folder + "/x.pcapng"});
    remover.join();
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("its folder is gone"), qPrintable(r.err));
    QVERIFY2(!r.err.contains("file(s)"), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestSarvikTrace)
#include "tst_sarviktrace.moc"
