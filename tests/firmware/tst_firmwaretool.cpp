// The firmware tool sarvik-fw, run as a process: help, usage errors, pack then inspect, and load errors
// reported with the loader's message and exit status 1.

#include "firmware/firmwareimage.h"
#include "fwtestutil.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifndef SARVIK_FW
#define SARVIK_FW ""
#endif

namespace
{

// exitCode stays -1 when the tool doesn't start, crashes or runs out of time. The tests expect 0,
// 1 or 2, so such a run can't pass for a result of the tool.
struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the tool to its end and collects its output. The arguments go to the process as a list
// without a shell, so spaces, quotes, '<' and '&' arrive unchanged.
Result Run(const QStringList& arguments)
{
    QProcess process;
    process.start(QString::fromUtf8(SARVIK_FW), arguments);
    Result result;
    // Output is read only after a normal exit; otherwise both texts stay empty, whatever the tool
    // had printed.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Counts up from first and wraps after 0xFF. Run8(0, 20) followed by Run8(20, 20) gives the 40
// bytes 0 to 39 without a break.
ByteVector Run8(std::uint8_t first, std::size_t count)
{
    ByteVector out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// 40 bytes at 1000 and 9 bytes at 2001 (hex): segments 1000/40 and 2000/10 after padding.
const std::string kFirmwareText =
    Lines({Record('0', 0, {}), Record('2', 0x1000, Run8(0, 20)), Record('2', 0x1014, Run8(20, 20)),
           Record('2', 0x2001, Run8(0x80, 9)), Record('8', 0x1000, {})});

} // namespace

class TestFirmwareTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void help_data();
    void help();
    void usageErrors_data();
    void usageErrors();
    void packThenInspect();
    void packChecksWhatItWrites();
    void packS3TakesAddressMode1();
    void inspectErrors_data();
    void inspectErrors();
    void inspectRawHex();

private:
    // Shared by all tests and removed with the object. Each test uses file names of its own;
    // none.mhx and missing.fwp must not be created, as tests rely on their absence.
    QTemporaryDir m_dir;
};

void TestFirmwareTool::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Without the tool this fails the run instead of skipping it, and Qt Test then runs none of
    // the test functions.
    QVERIFY(QFile::exists(QString::fromUtf8(SARVIK_FW)));
}

void TestFirmwareTool::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("--help") << QStringList{"--help"} << "Usage: sarvik-fw COMMAND [OPTIONS]";
    QTest::newRow("-h") << QStringList{"-h"} << "Usage: sarvik-fw COMMAND [OPTIONS]";
    QTest::newRow("help") << QStringList{"help"} << "Usage: sarvik-fw COMMAND [OPTIONS]";
    QTest::newRow("inspect --help")
        << QStringList{"inspect", "--help"}
        << "Usage: sarvik-fw inspect FILE [--raw-hex] [--address-mode 0|1] [--blocks]";
    QTest::newRow("pack --help") << QStringList{"pack", "--help"}
                                 << "Usage: sarvik-fw pack --product P --version V";
    // The required options and the firmware file are missing here, yet help must win over the
    // usage error and exit 0.
    QTest::newRow("pack -h among options")
        << QStringList{"pack", "--product", "x", "-h"} << "Usage: sarvik-fw pack --product P --version V";
}

void TestFirmwareTool::help()
{
    // --help (or -h) prints the usage of the tool or of a command on stdout and exits 0.
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    const Result result = Run(arguments);
    QCOMPARE(result.exitCode, 0);
    // Only the start is compared, so the rest of the help text can change freely.
    QVERIFY2(result.out.startsWith(expected), qPrintable(result.out));
    QVERIFY(result.err.isEmpty());
}

void TestFirmwareTool::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing") << QStringList{} << "sarvik-fw: no command given";
    QTest::newRow("unknown command") << QStringList{"unpack"} << "sarvik-fw: unknown command 'unpack'";
    QTest::newRow("inspect without file") << QStringList{"inspect"} << "sarvik-fw: no file given";
    QTest::newRow("inspect two files")
        << QStringList{"inspect", "a", "b"} << "sarvik-fw: more than one file given";
    // The file "a" isn't expected to exist. Arguments have to be checked before the file is read,
    // or the status would be 1 instead of 2.
    QTest::newRow("inspect bad mode")
        << QStringList{"inspect", "a", "--address-mode", "2"} << "sarvik-fw: --address-mode takes 0 or 1";
    QTest::newRow("inspect mode without value")
        << QStringList{"inspect", "a", "--address-mode"} << "sarvik-fw: --address-mode takes 0 or 1";
    QTest::newRow("inspect unknown option")
        << QStringList{"inspect", "a", "--raw"} << "sarvik-fw: unknown option '--raw'";
    // Each pack row leaves out one required item and gives the rest, so the message can only be
    // about that item.
    QTest::newRow("pack without version")
        << QStringList{"pack", "--product", "P", "--date", "D", "f", "-o", "o"}
        << "sarvik-fw: --product, --version and --date are required";
    QTest::newRow("pack without output")
        << QStringList{"pack", "--product", "P", "--version", "1", "--date", "D", "f"}
        << "sarvik-fw: no output given (-o OUT.fwp)";
    QTest::newRow("pack without firmware")
        << QStringList{"pack", "--product", "P", "--version", "1", "--date", "D", "-o", "o"}
        << "sarvik-fw: no firmware file given";
}

void TestFirmwareTool::usageErrors()
{
    // Wrong usage says what is wrong on stderr, followed by the usage, and exits 2.
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    const Result result = Run(arguments);
    QCOMPARE(result.exitCode, 2);
    // The blank line is part of the comparison, so the message must end exactly where the expected
    // text does.
    QVERIFY2(result.err.startsWith(expected + "\n\nUsage: sarvik-fw"), qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
}

void TestFirmwareTool::packThenInspect()
{
    // pack writes a package that inspect (and Load) accept, with the texts given and the MD5 of the firmware.
    const QString firmware = m_dir.filePath("fw.mhx");
    const QString package = m_dir.filePath("fw.fwp");
    QVERIFY(WriteFile(firmware, kFirmwareText));
    // Mixes the two ways of giving a value, "--product P" and "--version=V". The notes hold
    // characters that XML must escape.
    const Result packed = Run({"pack", "--product", "ZEL 2", "--version=1.4.2", "--date", "3 June 2024",
                               "--notes", "a < b & \"c\"", firmware, "-o", package});
    // Compared before the exit code so that a failure prints the tool's own message.
    QCOMPARE(packed.err, QString());
    QCOMPARE(packed.exitCode, 0);

    // The fingerprint is taken over the record text as stored in the file, line ends included, not
    // over the decoded bytes.
    const std::string md5 = Md5Upper(Bytes(kFirmwareText));
    // The 9 bytes at 0x2001 to 0x2009 get a padding byte at 0x2000, so that segment is 0x2000 with
    // 0x0A bytes. With the 0x28 bytes at 0x1000 the total is 40 + 10 = 50.
    const QString summary = QString("Package version: 1.0\n"
                                    "Product:         ZEL 2\n"
                                    "Version:         1.4.2\n"
                                    "Date:            3 June 2024\n"
                                    "Fingerprint:     %1\n"
                                    "Total size:      50 bytes\n"
                                    "Segments:        2\n"
                                    "  0x00001000  0x00000028\n"
                                    "  0x00002000  0x0000000A\n")
                                .arg(QString::fromStdString(md5));
    QCOMPARE(packed.out, summary);

    const Result inspected = Run({"inspect", package});
    QCOMPARE(inspected.exitCode, 0);
    QCOMPARE(inspected.out, summary);

    // Options stand before and after the file name here; both places must work.
    const Result blocks = Run({"inspect", "--blocks", package, "--address-mode=0"});
    QCOMPARE(blocks.exitCode, 0);
    // The 40 bytes at 0x1000 split into 32 and 8, and the 10 bytes at 0x2000 start a block of
    // their own, as a block doesn't run across the hole between segments.
    QCOMPARE(blocks.out, summary + "Blocks:\n"
                                   "  0x00001000  0x20\n"
                                   "  0x00001020  0x08\n"
                                   "  0x00002000  0x0A\n"
                                   "Block count:     3\n");

    // The package holds the firmware as stored and the notes escaped, as Load reads them.
    CFirmwareImage image;
    // false asks for a package, the opposite of the raw record load; 0 is the mode for S2 records.
    image.Load(QFile::encodeName(package).toStdString(), false, 0);
    QCOMPARE(image.FirmwareBytes(), Bytes(kFirmwareText));
    QCOMPARE(image.ReleaseNotes(), std::string("a < b & \"c\""));
    QCOMPARE(image.Fingerprint(), md5);
}

void TestFirmwareTool::packChecksWhatItWrites()
{
    // pack refuses a firmware that would not load: exit 1 with the loader's message, and no package left.
    const QString firmware = m_dir.filePath("bad.mhx");
    const QString package = m_dir.filePath("bad.fwp");
    // The record sums to 05 + 00 + 10 + 00 + AB = C0, whose complement 3F would be the right
    // checksum; the record ends in 30.
    QVERIFY(WriteFile(firmware, std::string("S205001000AB30\r\n")));
    const Result result =
        Run({"pack", "--product", "P", "--version", "1", "--date", "D", firmware, "-o", package});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, QString("Record has wrong checksum\n"));
    QVERIFY(!QFile::exists(package));

    const Result missing = Run({"pack", "--product", "P", "--version", "1", "--date", "D",
                                m_dir.filePath("none.mhx"), "-o", package});
    // An unreadable firmware file counts as a load error with status 1, not as wrong usage with
    // status 2.
    QCOMPARE(missing.exitCode, 1);
    QCOMPARE(missing.err, QString("Failed to read firmware file '%1'\n").arg(m_dir.filePath("none.mhx")));
}

void TestFirmwareTool::packS3TakesAddressMode1()
{
    // A firmware of S3 records is packed and checked in address mode 1, and inspect needs --address-mode 1.
    const QString firmware = m_dir.filePath("s3.mhx");
    const QString package = m_dir.filePath("s3.fwp");
    // Four bytes at an even address need no padding, so the segment listed below has size 4.
    QVERIFY(WriteFile(firmware, Lines({Record('3', 0x12345678, {1, 2, 3, 4}), Record('7', 0, {})})));
    // pack gets no address mode on its command line; it has to work with S3 records without being
    // told.
    const Result packed =
        Run({"pack", "--product", "P", "--version", "2", "--date", "D", firmware, "-o", package});
    QCOMPARE(packed.exitCode, 0);
    const Result mode1 = Run({"inspect", package, "--address-mode", "1"});
    QCOMPARE(mode1.exitCode, 0);
    QVERIFY2(mode1.out.contains("  0x12345678  0x00000004\n"), qPrintable(mode1.out));
    // Without the option inspect uses mode 0, which refuses S3 records.
    const Result mode0 = Run({"inspect", package});
    QCOMPARE(mode0.exitCode, 1);
    QCOMPARE(mode0.err, QString("Records of type 'S3' are not supported\n"));
}

void TestFirmwareTool::inspectErrors_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("message");
    // The null content marks a row whose file is not written. The %1 stands for the full path,
    // filled in by the test.
    QTest::newRow("missing file") << "missing.fwp" << QString() << "Failed to read firmware file '%1'";
    QTest::newRow("raw file without --raw-hex")
        << "raw.mhx" << QString::fromStdString(kFirmwareText) << "Firmware missing in archive '%1'";
}

void TestFirmwareTool::inspectErrors()
{
    // A file the loader refuses gives its message on stderr and exit status 1.
    QFETCH(QString, file);
    QFETCH(QString, content);
    QFETCH(QString, message);
    const QString path = m_dir.filePath(file);
    // isNull rather than isEmpty: an empty but non-null content would still create a file.
    if (!content.isNull())
        QVERIFY(WriteFile(path, content.toStdString()));
    const Result result = Run({"inspect", path});
    QCOMPARE(result.exitCode, 1);
    // The whole text is compared, so nothing else may appear on stderr, not even the usage.
    QCOMPARE(result.err, message.arg(path) + "\n");
    QVERIFY(result.out.isEmpty());
}

void TestFirmwareTool::inspectRawHex()
{
    // With --raw-hex a plain S-record file loads and shows "unknown due to hex file".
    const QString path = m_dir.filePath("plain.hex");
    QVERIFY(WriteFile(path, kFirmwareText));
    const Result result = Run({"inspect", "--raw-hex", path});
    QCOMPARE(result.exitCode, 0);
    // A bare record file carries no manifest, so there is no version or fingerprint to show.
    QVERIFY2(result.out.contains("Version:         unknown due to hex file\n"), qPrintable(result.out));
    QVERIFY(result.out.contains("Fingerprint:     unknown due to hex file\n"));
    // The same records as in the package test, so the padded size is again 40 + 10.
    QVERIFY(result.out.contains("Total size:      50 bytes\n"));
}

// A main without GUI is enough, as the test just starts a process and reads files.
QTEST_GUILESS_MAIN(TestFirmwareTool)
#include "tst_firmwaretool.moc"
