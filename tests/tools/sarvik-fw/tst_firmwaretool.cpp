// The firmware tool sarvik-fw, run as a process: help, usage errors, pack then inspect, and load errors
// reported with the loader's message and exit status 1.

#include "firmware/image/firmwareimage.h"
#include "fwtestutil.h"
#include "tests/common/processrunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#ifndef SARVIK_FW
// Fallback that only keeps the file compiling when the build passes no path for the tool. A
// definition from the build wins, and initTestCase checks that the path names an existing file
// before the other tests start it.
#define SARVIK_FW ""
#endif

namespace
{

using Result = ProcessResult;

// Starts the tool as a separate process and hands back its exit code, stdout and stderr, so the
// tests see what a shell user would see. The arguments go over as a list, so a value with spaces
// such as "ZEL 2" stays one argument. childSetup is empty except where a test has to prepare the
// child, as packWriteFailureGivesTheReason does with its file size limit.
Result Run(const QStringList& arguments, const std::function<void()>& childSetup = {})
{
    return RunProcess(QString::fromUtf8(SARVIK_FW), arguments, 60000, childSetup);
}

// Builds count ascending bytes from first, wrapping from 255 to 0 through the cast. Run8(0, 20)
// and Run8(20, 20) give 0 to 19 and 20 to 39, so the two records at 0x1000 and 0x1014 join into
// one unbroken run of 40 bytes.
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

// Returns an empty array both for an empty file and for one that cannot be opened, so a comparison
// of contents alone does not prove that a file exists. Callers for which that matters also ask
// QFile::exists or lstat.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// S2 records of pseudo-random bytes, 32 per record, covering `bytes` from address 0.
std::string RandomFirmware(std::size_t bytes, unsigned seed)
{
    // A fixed seed makes std::mt19937 give the same sequence in every run, so a failure can be
    // repeated with the same input.
    std::mt19937 random(seed);
    std::vector<std::string> lines;
    lines.reserve(bytes / 32 + 1);
    // The loop writes whole records only, so a size that is no multiple of 32 is rounded up: 33
    // bytes give two records with 64 bytes of data. The extra element in the reserve above covers
    // that last record.
    for (std::size_t address = 0; address < bytes; address += 32)
    {
        ByteVector data(32);
        for (std::uint8_t& b : data)
            b = static_cast<std::uint8_t>(random());
        lines.push_back(Record('2', static_cast<std::uint32_t>(address), data));
    }
    return Lines(lines);
}

// Builds a complete pack command line in which only version, firmware and output vary. Callers
// depend on its form: each option and its value are separate elements, so packRefusesTexts can
// replace the element after an option, and further options such as --force can be appended after
// the output.
QStringList PackArguments(const QString& version, const QString& firmware, const QString& output)
{
    return {"pack", "--product", "ZEL 2", "--version", version, "--date", "D", firmware, "-o", output};
}

} // namespace

class TestFirmwareTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keygenThenSignedPackTrustedByInspect();
    void packRefusesKeysThatCannotSign_data();
    void packRefusesKeysThatCannotSign();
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
    void overlappingRecordsAreRefused();
    void packRefusesOutputs_data();
    void packRefusesOutputs();
    void packFailureKeepsTheOldPackage();
    void packKilledLeavesOldOrCheckedPackage_data();
    void packKilledLeavesOldOrCheckedPackage();
    void packWriteFailureGivesTheReason();
    void packRefusesTexts_data();
    void packRefusesTexts();
    void packNamesAnEmptyInput();
    void followsTheSystemLocale_data();
    void followsTheSystemLocale();

private:
    // Shared by the tests that need no directory of their own and removed with its contents when
    // the object is destroyed. Files stay in it from one test to the next, so each of these tests
    // uses file names of its own. Tests that compare the directory's entries, or need an untouched
    // output path, create a local QTemporaryDir instead.
    QTemporaryDir m_dir;
};

void TestFirmwareTool::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A settings store of the test's own: a language chosen in the user's Options would change the
    // tool's texts.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
    // The default trusted-keys folder is made on first use: in the test's own data directory.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath("data")));
    QVERIFY(QFile::exists(QString::fromUtf8(SARVIK_FW)));
}

// The rows cover the help of the tool and of single commands. The expected text is only the
// beginning of the output, so the option descriptions below the usage line can change without
// touching these rows.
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
    // This command line also lacks the version, the date and the files, which would be a usage
    // error by itself. The row requires that -h takes precedence over those checks.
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
    QVERIFY2(result.out.startsWith(expected), qPrintable(result.out));
    QVERIFY(result.err.isEmpty());
}

// The files named here, such as "a" and "f", are never created by the test. Exit status 2 instead
// of the 1 of a load error therefore shows that the command line is judged before a file is read.
void TestFirmwareTool::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing") << QStringList{} << "sarvik-fw: no command given";
    QTest::newRow("unknown command") << QStringList{"unpack"} << "sarvik-fw: unknown command 'unpack'";
    QTest::newRow("inspect without file") << QStringList{"inspect"} << "sarvik-fw: no file given";
    QTest::newRow("inspect two files")
        << QStringList{"inspect", "a", "b"} << "sarvik-fw: more than one file given";
    QTest::newRow("inspect bad mode")
        << QStringList{"inspect", "a", "--address-mode", "2"} << "sarvik-fw: --address-mode takes 0 or 1";
    QTest::newRow("inspect mode without value")
        << QStringList{"inspect", "a", "--address-mode"} << "sarvik-fw: --address-mode takes 0 or 1";
    // "--raw" is the beginning of the real option --raw-hex. The row makes sure that a shortened
    // option is refused and not completed.
    QTest::newRow("inspect unknown option")
        << QStringList{"inspect", "a", "--raw"} << "sarvik-fw: unknown option '--raw'";
    // Each of the three pack rows leaves out a single required part and gives the rest, so the
    // message can only come from the missing one.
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
    // What is wrong, then one line that points to the help (of the sub-command when there is one).
    const QString sub =
        arguments.isEmpty() || !QStringList({"inspect", "pack", "flash"}).contains(arguments[0])
            ? QString()
            : " " + arguments[0];
    QVERIFY2(result.err.startsWith(expected), qPrintable(result.err));
    QVERIFY2(result.err.endsWith("\nTry 'sarvik-fw" + sub + " --help' for more information.\n"),
             qPrintable(result.err));
    QCOMPARE(result.err.count('\n'), 2);
    QVERIFY(result.out.isEmpty());
}

void TestFirmwareTool::packThenInspect()
{
    // pack writes a package that inspect (and Load) accept, with the texts given and the MD5 of the firmware.
    const QString firmware = m_dir.filePath("fw.mhx");
    const QString package = m_dir.filePath("fw.fwp");
    QVERIFY(WriteFile(firmware, kFirmwareText));
    const Result packed = Run({"pack", "--product", "ZEL 2", "--version=1.4.2", "--date", "3 June 2024",
                               "--notes", "a < b & \"c\"", firmware, "-o", package});
    QCOMPARE(packed.err, QString());
    QCOMPARE(packed.exitCode, 0);

    const std::string md5 = Md5Upper(Bytes(kFirmwareText));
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
    QCOMPARE(inspected.out, summary + "Signature:       not signed\n");

    const Result blocks = Run({"inspect", "--blocks", package, "--address-mode=0"});
    QCOMPARE(blocks.exitCode, 0);
    QCOMPARE(blocks.out, summary + "Blocks:\n"
                                   "  0x00001000  0x20\n"
                                   "  0x00001020  0x08\n"
                                   "  0x00002000  0x0A\n"
                                   "Block count:     3\n"
                                   "Signature:       not signed\n");

    // The package holds the firmware as stored and the notes escaped, as Load reads them.
    CFirmwareImage image;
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
    // The record is well formed except for its last byte. The sum of count, address and data is 05
    // + 00 + 10 + 00 + AB = C0 (hex), whose complement is 3F, but the record ends in 30.
    QVERIFY(WriteFile(firmware, std::string("S205001000AB30\r\n")));
    const Result result =
        Run({"pack", "--product", "P", "--version", "1", "--date", "D", firmware, "-o", package});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, QString("Record has wrong checksum\n"));
    QVERIFY(!QFile::exists(package));

    // The second half covers an input that does not exist. The message has to name the firmware
    // path the user gave, and the status is 1 as for other load errors, not the 2 of wrong usage.
    const Result missing = Run({"pack", "--product", "P", "--version", "1", "--date", "D",
                                m_dir.filePath("none.mhx"), "-o", package});
    QCOMPARE(missing.exitCode, 1);
    QCOMPARE(missing.err, QString("Failed to read firmware file '%1'\n").arg(m_dir.filePath("none.mhx")));
}

void TestFirmwareTool::packS3TakesAddressMode1()
{
    // A firmware of S3 records is packed and checked in address mode 1; inspect reads it in that mode
    // unless told otherwise (--address-mode 0 refuses its records).
    const QString firmware = m_dir.filePath("s3.mhx");
    const QString package = m_dir.filePath("s3.fwp");
    // S3 records carry four address bytes and end with an S7 record. The address 0x12345678 needs
    // all four, so a loader that dropped the top byte would list another segment below. It is even
    // and the data is four bytes long, so no padding changes the size.
    QVERIFY(WriteFile(firmware, Lines({Record('3', 0x12345678, {1, 2, 3, 4}), Record('7', 0, {})})));
    const Result packed =
        Run({"pack", "--product", "P", "--version", "2", "--date", "D", firmware, "-o", package});
    QCOMPARE(packed.exitCode, 0);
    const Result mode1 = Run({"inspect", package, "--address-mode", "1"});
    QCOMPARE(mode1.exitCode, 0);
    QVERIFY2(mode1.out.contains("  0x12345678  0x00000004\n"), qPrintable(mode1.out));
    // Without the option, inspect has to find the mode by itself. Comparing its whole output with
    // that of the explicit mode 1 shows that both runs read the package alike.
    const Result detected = Run({"inspect", package});
    QVERIFY2(detected.exitCode == 0, qPrintable(detected.err));
    QCOMPARE(detected.out, mode1.out);
    const Result mode0 = Run({"inspect", package, "--address-mode", "0"});
    QCOMPARE(mode0.exitCode, 1);
    QCOMPARE(mode0.err, QString("Records of type 'S3' are not supported\n"));
}

void TestFirmwareTool::inspectErrors_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("message");
    // A null content tells the test to create no file, which is how the missing file comes about.
    // An empty but non-null string would create an empty file instead. The %1 in the messages
    // stands for the path, known only once the test runs.
    QTest::newRow("missing file") << "missing.fwp" << QString() << "Failed to read firmware file '%1'";
    QTest::newRow("raw file without --raw-hex") << "raw.mhx" << QString::fromStdString(kFirmwareText)
                                                << "Firmware missing in archive '%1'\nThe file is not a "
                                                   "firmware upgrade package; a raw S-record file "
                                                   "loads only where raw hex files are allowed.";
}

void TestFirmwareTool::inspectErrors()
{
    // A file the loader refuses gives its message on stderr and exit status 1.
    QFETCH(QString, file);
    QFETCH(QString, content);
    QFETCH(QString, message);
    const QString path = m_dir.filePath(file);
    if (!content.isNull())
        QVERIFY(WriteFile(path, content.toStdString()));
    const Result result = Run({"inspect", path});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, message.arg(path) + "\n");
    QVERIFY(result.out.isEmpty());
}

void TestFirmwareTool::overlappingRecordsAreRefused()
{
    // inspect and pack refuse records that write one address twice with the load's message naming the
    // address (exit 1), and pack writes no package.
    const QString image = m_dir.filePath("overlap.mhx");
    // The first record covers 0x1000 to 0x101F and the second 0x1010 to 0x102F, so 0x1010 is the
    // lowest address written twice and the one the message has to name. Their data differs (1 and
    // 2), so neither could be dropped without changing the firmware.
    QVERIFY(WriteFile(
        image, Lines({Record('2', 0x1000, ByteVector(32, 1)), Record('2', 0x1010, ByteVector(32, 2))})));
    const QString message = "Records overlap: address 0x001010 is written twice\n";
    const Result inspect = Run({"inspect", "--raw-hex", image});
    QCOMPARE(inspect.exitCode, 1);
    QCOMPARE(inspect.err, message);
    const QString package = m_dir.filePath("overlap.fwp");
    const Result pack =
        Run({"pack", "--product", "zel-002", "--version", "1.0.0", "--date", "today", image, "-o", package});
    QCOMPARE(pack.exitCode, 1);
    QVERIFY2(pack.err.contains(message), qPrintable(pack.err));
    QVERIFY(!QFile::exists(package));
}

void TestFirmwareTool::inspectRawHex()
{
    // With --raw-hex a plain S-record file loads and shows "unknown due to hex file".
    const QString path = m_dir.filePath("plain.hex");
    QVERIFY(WriteFile(path, kFirmwareText));
    // The file is the one packThenInspect packs, so the segments still add up to 50 bytes. Version
    // and fingerprint have no package to come from, which is why the listing shows the fixed text
    // for them.
    const Result result = Run({"inspect", "--raw-hex", path});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains("Version:         unknown due to hex file\n"), qPrintable(result.out));
    QVERIFY(result.out.contains("Fingerprint:     unknown due to hex file\n"));
    QVERIFY(result.out.contains("Total size:      50 bytes\n"));
}

// The rows pair each kind of output with and without --force where that matters. --force lifts
// only the refusal of an existing regular file; a directory, a device, a link and the input itself
// are refused in spite of it. The kind is a word that the test turns into a real file system
// entry.
void TestFirmwareTool::packRefusesOutputs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("force");
    QTest::addColumn<QString>("message");
    const QString exists = "output '%1' exists (--force replaces it)";
    const QString notRegular = "output '%1' exists and is not a regular file";
    const QString input = "output '%1' is the input";
    QTest::newRow("existing package") << "package" << false << exists;
    QTest::newRow("empty directory") << "directory" << false << notRegular;
    QTest::newRow("empty directory, --force") << "directory" << true << notRegular;
    QTest::newRow("character device, --force") << "device" << true << notRegular;
    QTest::newRow("symbolic link, --force") << "symlink" << true << notRegular;
    QTest::newRow("the input") << "input" << false << input;
    QTest::newRow("the input, --force") << "input" << true << input;
    QTest::newRow("empty name") << "empty" << false << "-o takes a file name";
}

void TestFirmwareTool::packRefusesOutputs()
{
    // pack refuses, as wrong usage naming it, an output that is no regular file, is the input, or exists
    // without --force, and leaves that path exactly as it was.
    QFETCH(QString, kind);
    QFETCH(bool, force);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString firmware = dir.filePath("fw.mhx");
    QVERIFY(WriteFile(firmware, kFirmwareText));
    QString output = dir.filePath("out");
    const QString target = dir.filePath("target");
    QVERIFY(WriteFile(target, std::string("keep me")));
    if (kind == "package")
        QCOMPARE(Run(PackArguments("1.0.0", firmware, output)).exitCode, 0);
    else if (kind == "directory")
        QVERIFY(QDir().mkdir(output));
    else if (kind == "device")
    {
        if (::mknod(QFile::encodeName(output).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("no device node can be made here");
    }
    else if (kind == "symlink")
        QVERIFY(QFile::link(target, output));
    else if (kind == "input")
        output = firmware;
    else if (kind == "empty")
        output = QString();
    const QByteArray before = kind == "empty" ? QByteArray() : ReadAll(output);

    QStringList arguments = PackArguments("2.0.0", firmware, output);
    if (force)
        arguments << "--force";
    const Result result = Run(arguments);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err == "sarvik-fw: " + message.arg(output) +
                               "\nTry 'sarvik-fw pack --help' for more information.\n",
             qPrintable(result.err));

    struct stat info
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(firmware).constData(), &info), 0);
    QCOMPARE(ReadAll(firmware), QByteArray::fromStdString(kFirmwareText));
    QCOMPARE(ReadAll(target), QByteArray("keep me"));
    if (kind == "empty")
        return;
    QCOMPARE(::lstat(QFile::encodeName(output).constData(), &info), 0);
    if (kind == "directory")
        QVERIFY(S_ISDIR(info.st_mode));
    else if (kind == "device")
        QVERIFY(S_ISCHR(info.st_mode));
    else if (kind == "symlink")
        QVERIFY(S_ISLNK(info.st_mode));
    else
        QCOMPARE(ReadAll(output), before);
}

void TestFirmwareTool::packFailureKeepsTheOldPackage()
{
    // A failed pack --force leaves the package already there byte for byte and no other file; a good one
    // replaces it with a checked package.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString firmware = dir.filePath("fw.mhx");
    const QString bad = dir.filePath("bad.mhx");
    const QString output = dir.filePath("out.fwp");
    QVERIFY(WriteFile(firmware, kFirmwareText));
    QVERIFY(WriteFile(bad, std::string("S205001000AB30\r\n")));
    QCOMPARE(Run(PackArguments("1.0.0", firmware, output)).exitCode, 0);
    const QByteArray old = ReadAll(output);
    QVERIFY(!old.isEmpty());
    // Taken after the first package exists, so it lists both inputs and the output. Hidden and
    // System are included so that a leftover temporary file with a leading dot, or a broken link,
    // shows up too. entryList sorts by name by default, so two listings compare equal when the
    // entries are the same.
    const QStringList files =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    // The bad record makes this pack fail although --force permits replacing the output. The old
    // package must therefore not be removed or truncated before the new one has proved good.
    const Result failed = Run(PackArguments("2.0.0", bad, output) << "--force");
    QCOMPARE(failed.exitCode, 1);
    QCOMPARE(failed.err, QString("Record has wrong checksum\n"));
    QCOMPARE(ReadAll(output), old);
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        files);

    const Result replaced = Run(PackArguments("2.0.0", firmware, output) << "--force");
    QCOMPARE(replaced.exitCode, 0);
    // Exit status 0 alone would not show that the file changed, so inspect has to find the new
    // version in it. The directory must again hold the same names, with no temporary or backup
    // file left beside the package.
    QVERIFY2(Run({"inspect", output}).out.contains("Version:         2.0.0\n"), qPrintable(replaced.out));
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        files);
}

void TestFirmwareTool::packKilledLeavesOldOrCheckedPackage_data()
{
    QTest::addColumn<bool>("previous");
    QTest::addColumn<int>("killAfterMs");
    // How far pack has come after a given delay depends on the machine, so several delays are
    // tried to hit different stages. Each one runs with no output present and with an old package
    // to replace, ten rows in all.
    for (const int ms : {200, 500, 1000, 2000, 4000})
    {
        QTest::addRow("new output, killed after %d ms", ms) << false << ms;
        QTest::addRow("over a package (--force), killed after %d ms", ms) << true << ms;
    }
}

void TestFirmwareTool::packKilledLeavesOldOrCheckedPackage()
{
    // pack killed at any moment of a 60 MB input leaves at the output what was there before (nothing, or
    // the old package byte for byte) or a new package that loads, and no other file beside it.
    QFETCH(bool, previous);
    QFETCH(int, killAfterMs);
    // Static, so this large text is generated once and shared by all rows.
    static const std::string big = RandomFirmware(24u * 1024u * 1024u, 7); // about 60 MB of records
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString small = dir.filePath("small.mhx");
    const QString firmware = dir.filePath("big.mhx");
    const QString output = dir.filePath("out.fwp");
    QVERIFY(WriteFile(small, kFirmwareText));
    QVERIFY(WriteFile(firmware, big));
    QVERIFY(big.size() > 60u * 1000u * 1000u);
    QStringList arguments = PackArguments("2.0.0", firmware, output);
    if (previous)
    {
        // The old package comes from the small firmware and has another version than the one
        // packed next, so the two can be told apart by content and by inspect.
        QCOMPARE(Run(PackArguments("1.0.0", small, output)).exitCode, 0);
        arguments << "--force";
    }
    const QByteArray old = ReadAll(output);
    const QStringList files =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    QProcess process;
    process.start(QString::fromUtf8(SARVIK_FW), arguments);
    QVERIFY(process.waitForStarted());
    // A false return means that pack was still running after the delay. On a fast machine it may
    // have finished already; the checks below hold for that case as well, so the row stays valid
    // without a kill.
    if (!process.waitForFinished(killAfterMs))
    {
        // On Unix this sends SIGKILL, which a process cannot catch, so pack gets no chance to tidy
        // up. The guarantee has to come from the order in which it writes. The wait that follows
        // makes sure the process is gone before the directory is read.
        process.kill();
        QVERIFY(process.waitForFinished(60000));
    }
    QStringList now =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // With no previous package, out.fwp is the one new name allowed, so it is taken out before the
    // listings are compared. With a previous package the name is in both listings and must stay.
    if (!previous && now.contains("out.fwp"))
        now.removeOne("out.fwp");
    QCOMPARE(now, files);
    // Existence is compared as well as content because ReadAll gives an empty array for a missing
    // file too. An empty file left where nothing was before would otherwise count as unchanged;
    // this way it goes on to inspect, which has to accept it.
    if (QFile::exists(output) == previous && ReadAll(output) == old)
        return;
    // Not what was there: then it is the new package, complete and checked.
    const Result inspected = Run({"inspect", output});
    QCOMPARE(inspected.exitCode, 0);
    QVERIFY(inspected.out.contains("Version:         2.0.0\n"));
}

void TestFirmwareTool::packWriteFailureGivesTheReason()
{
    // When the package cannot be written (here: the file size limit), pack says why, frees everything
    // (the sanitizer build checks for leaks) and leaves no file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString firmware = dir.filePath("fw.mhx");
    const QString output = dir.filePath("out.fwp");
    // Random data matters here: 64 KiB of it cannot be compressed to anything near the 4096 byte
    // limit, so the write is bound to hit the limit however the package stores it. The input is
    // written before the limit is set.
    QVERIFY(WriteFile(firmware, RandomFirmware(64 * 1024, 3)));
    // The limit is passed as childSetup and not set in the test process, which would otherwise be
    // limited in its own writes for the rest of the run.
    const Result result = Run(PackArguments("1.0.0", firmware, output),
                              []
                              {
                                  // Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
                                  std::signal(SIGXFSZ, SIG_IGN);
                                  // Soft and hard limit are equal, so an unprivileged process
                                  // cannot raise the limit again. Both the limit and an ignored
                                  // signal are kept across exec, while a signal handler would be
                                  // reset, so the tool itself runs under these conditions.
                                  const rlimit limit{4096, 4096};
                                  ::setrlimit(RLIMIT_FSIZE, &limit);
                              });
    // The reason is built from strerror in this process and not written out, so the test does not
    // depend on the wording of the C library.
    QCOMPARE(result.err, QString("Failed to write package '%1': %2\n")
                             .arg(output, QString::fromLocal8Bit(std::strerror(EFBIG))));
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList{"fw.mhx"});
}

void TestFirmwareTool::packRefusesTexts_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    const QString version = "--version takes dot-separated numbers such as 1.2.3, not '%1'";
    // The list goes round the edges of the form: no digits, nothing at all, spaces, signs, four
    // parts, empty parts in the middle, at the end and at the start, and a trailing letter.
    // 2147483648 is one more than the largest signed 32-bit number. One to three plain parts, such
    // as "1" or "1.4.2", are accepted in other tests.
    for (const char* bad : {"abc", "", " 1.2.3 ", "-1.99999999999", "1.2.3.4", "1..2", "1.2.", ".1", "+1",
                            "2147483648", "1.2a"})
        QTest::addRow("version '%s'", bad) << "--version" << QString(bad) << version.arg(bad);
    QTest::newRow("product with a line feed") << "--product"
                                              << "ZEL\n2"
                                              << "--product holds a control character";
    QTest::newRow("product with an escape") << "--product"
                                            << "ZEL\x1b"
                                            << "--product holds a control character";
    QTest::newRow("date with a tab") << "--date"
                                     << "3\tJune"
                                     << "--date holds a control character";
    QTest::newRow("date with DEL") << "--date"
                                   << "3\x7f"
                                   << "--date holds a control character";
    QTest::newRow("notes with a bell") << "--notes"
                                       << "ring\x07"
                                       << "--notes holds a character a manifest cannot hold";
    // The value is left empty because a QString cannot carry the invalid byte. The test recognises
    // this row by its message and supplies the product through a shell.
    QTest::newRow("product not UTF-8") << "--product" << QString() << "--product is not UTF-8";
}

void TestFirmwareTool::packRefusesTexts()
{
    // Versions that the upgrade's comparison would not read as numbers, and texts the manifest cannot hold,
    // are wrong usage; nothing is written.
    QFETCH(QString, option);
    QFETCH(QString, value);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString firmware = dir.filePath("fw.mhx");
    const QString output = dir.filePath("out.fwp");
    QVERIFY(WriteFile(firmware, kFirmwareText));
    QStringList arguments = PackArguments("1.2.3", firmware, output);
    if (option == "--notes")
        arguments << "--notes" << value;
    else
        arguments[arguments.indexOf(option) + 1] = value;
    QProcess process;
    if (message.endsWith("not UTF-8"))
    {
        // QProcess takes QStrings; a lone Latin-1 byte comes through a shell's printf.
        process.start(
            "/bin/sh",
            {"-c",
             QString(
                 "exec \"$0\" pack --product \"$(printf 'ZEL\\351')\" --version 1 --date D \"$1\" -o \"$2\""),
             QString::fromUtf8(SARVIK_FW), firmware, output});
    }
    else
    {
        process.start(QString::fromUtf8(SARVIK_FW), arguments);
    }
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(err == "sarvik-fw: " + message + "\nTry 'sarvik-fw pack --help' for more information.\n",
             qPrintable(err));
    QVERIFY(!QFile::exists(output));
}

void TestFirmwareTool::packNamesAnEmptyInput()
{
    // An input without data records is named as the input, not as the package, and nothing is written.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString output = dir.filePath("out.fwp");
    // One file has no bytes at all and the other holds a valid S0 header record without data. Both
    // must give the same message. Neither run may leave an output, which also means that the
    // second one needs no --force.
    for (const QString& name : {QString("empty.mhx"), QString("header-only.mhx")})
    {
        const QString firmware = dir.filePath(name);
        QVERIFY(WriteFile(firmware, name == "empty.mhx" ? std::string() : Lines({Record('0', 0, {})})));
        const Result result = Run(PackArguments("1.0.0", firmware, output));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, QString("Firmware data missing in file '%1'\n").arg(firmware));
        QVERIFY(!QFile::exists(output));
    }
}

void TestFirmwareTool::followsTheSystemLocale_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("arguments"); // PACKAGE: a package written for the test
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected"); // lines of stdout (exit 0) or stderr (wrong usage)
    const QStringList noFile{"inspect"};
    const QStringList inspect{"inspect", "PACKAGE"};
    QTest::newRow("usage error, German")
        << "de_DE.UTF-8" << noFile << 2 << QStringList{"sarvik-fw: keine Datei angegeben"};
    QTest::newRow("usage error, English") << "C" << noFile << 2 << QStringList{"sarvik-fw: no file given"};
    QTest::newRow("inspect, German") << "de_DE.UTF-8" << inspect << 0
                                     << QStringList{"Paketversion:    1.0", "Produkt:         ZEL 2",
                                                    "Gesamtgröße:     50 Bytes", "Segmente:        2"};
    QTest::newRow("inspect, English") << "C" << inspect << 0
                                      << QStringList{"Package version: 1.0", "Product:         ZEL 2",
                                                     "Total size:      50 bytes", "Segments:        2"};
    QTest::newRow("flash help, German")
        << "de_DE.UTF-8" << QStringList{"flash", "--help"} << 0
        << QStringList{
               "Aufruf: sarvik-fw flash [--device NAME]... [--devices FILE] [--baud RATE] [--osi2 LIST]",
               "                        [--osi7 N] [--upload-baud RATE] [--raw-hex] [--allow-downgrade]",
               "  --no-verify          nach dem Rücksetzen nicht erneut verbinden",
               "  -h, --help           diese Hilfe anzeigen", "  9  unterbrochen (SIGINT, SIGTERM, SIGHUP)",
               "  11 jedes Gerät fertig, aber der Bericht konnte nicht geschrieben werden"};
    QTest::newRow("flash help, English")
        << "C" << QStringList{"flash", "--help"} << 0
        << QStringList{"  --no-verify          do not reconnect after the reset",
                       "  -h, --help           show this help",
                       "  4  package not newer           9  interrupted (SIGINT, SIGTERM, SIGHUP)",
                       "  11 every device done, but the report could not be written"};
    QTest::newRow("unknown option, German")
        << "de_DE.UTF-8" << QStringList{"inspect", "a", "--raw"} << 2
        << QStringList{"sarvik-fw: unbekannte Option '--raw'",
                       "Weitere Informationen mit 'sarvik-fw inspect --help'."};
    QTest::newRow("missing value, German")
        << "de_DE.UTF-8" << QStringList{"pack", "-o"} << 2 << QStringList{"sarvik-fw: -o braucht eine Datei"};
    QTest::newRow("missing value, English")
        << "C" << QStringList{"pack", "-o"} << 2 << QStringList{"sarvik-fw: -o needs a file"};
}

void TestFirmwareTool::followsTheSystemLocale()
{
    // sarvik-fw speaks the language of LANG (German where the system is German, English otherwise):
    // its listing, its usage errors and its help.
    QFETCH(QString, lang);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);
    const QString firmware = m_dir.filePath("locale.mhx");
    const QString package = m_dir.filePath("locale.fwp");
    // The first row that gets here writes the package and the later rows reuse it. Without this
    // check the second pack would be refused because its output exists.
    if (!QFile::exists(package))
    {
        QVERIFY(WriteFile(firmware, kFirmwareText));
        QCOMPARE(Run(PackArguments("1.0.0", firmware, package)).exitCode, 0);
    }
    // The anchors limit the replacement to an argument that is exactly PACKAGE, so other arguments
    // are left alone.
    arguments.replaceInStrings(QRegularExpression("^PACKAGE$"), package);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These variables take precedence over LANG, so one set on the machine running the test would
    // decide the language in place of the row. The rest of the environment is kept, including the
    // XDG_CONFIG_HOME set in initTestCase.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LC_CTYPE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert("LANG", lang);
    const Result result = RunProcess(QString::fromUtf8(SARVIK_FW), arguments, 60000, {}, environment);
    QCOMPARE(result.exitCode, exitCode);
    // Successful commands are judged by stdout and refused ones by stderr, matching where the tool
    // prints its listing or help and its usage errors.
    const QStringList lines = (exitCode == 0 ? result.out : result.err).split('\n');
    for (const QString& line : expected)
        QVERIFY2(lines.contains(line), qPrintable(line + " not in:\n" + lines.join('\n')));
}

void TestFirmwareTool::keygenThenSignedPackTrustedByInspect()
{
    // keygen writes NAME.pem (0600, an Ed25519 key openssl reads) and NAME.pub.pem with the id openssl's
    // DER gives, replaces neither; pack --sign with it makes a package inspect calls "signed by a
    // trusted key" through --trust and "signed by an unknown key" without; a byte of the firmware
    // changed and its MD5 fixed makes inspect exit 10. The private key appears in no output.
    QTemporaryDir dir;
    const QString name = dir.filePath("signer");
    const Result made = Run({"keygen", "-o", name});
    QCOMPARE(made.exitCode, 0);
    QFileInfo privateKey(name + ".pem");
    QCOMPARE(privateKey.permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    QByteArray text;
    QVERIFY(OpenSsl({"pkey", "-in", name + ".pem", "-noout", "-text"}, &text));
    QVERIFY(text.startsWith("ED25519 Private-Key"));
    const std::string id = KeyIdOf(name + ".pub.pem");
    QVERIFY2(made.out.contains(QString::fromStdString("Key id:      " + id)), qPrintable(made.out));
    QCOMPARE(Run({"keygen", "-o", name}).exitCode, 2);

    const QString firmware = dir.filePath("fw.mhx");
    QVERIFY(WriteFile(firmware, kFirmwareText));
    const QString package = dir.filePath("signed.fwp");
    const Result packed = Run({"pack", "--product", "ZEL 2", "--version", "1.0.0", "--date", "D", "--sign",
                               name + ".pem", firmware, "-o", package});
    QCOMPARE(packed.exitCode, 0);
    const Result trusted = Run({"inspect", package, "--trust", name + ".pub.pem"});
    QCOMPARE(trusted.exitCode, 0);
    QVERIFY2(trusted.out.endsWith(QString::fromStdString("Signature:       signed by a trusted key (" + id +
                                                         ", signer.pub.pem)\n")),
             qPrintable(trusted.out));
    const Result unknown = Run({"inspect", package});
    QCOMPARE(unknown.exitCode, 0);
    QVERIFY(unknown.out.endsWith(
        QString::fromStdString("Signature:       signed by an unknown key (" + id + ")\n")));

    // Changed after signing: the firmware one record longer, its MD5 in the manifest made right, the
    // signature member kept.
    QProcess unzip;
    unzip.start("unzip", {"-p", package, "package.sig"});
    QVERIFY(unzip.waitForFinished(30000));
    const QByteArray sig = unzip.readAllStandardOutput();
    const ByteVector changed = Bytes(Lines({Record('2', 0x7000, {1, 2})}) + kFirmwareText);
    const QString tampered = dir.filePath("tampered.fwp");
    QVERIFY(WriteArchive(tampered, ArchiveFormat::Zip,
                         {{"firmware.mhx", changed},
                          {"manifest.xml", Bytes(Manifest(Md5Upper(changed), "1.0.0", "ZEL 2", "D"))},
                          {"package.sig", ByteVector(sig.begin(), sig.end())}}));
    const Result refused = Run({"inspect", tampered, "--trust", name + ".pub.pem"});
    QCOMPARE(refused.exitCode, 10);
    QVERIFY(refused.out.endsWith(
        "Signature:       signature does not match (the package was changed after signing)\n"));

    QFile key(name + ".pem");
    QVERIFY(key.open(QIODevice::ReadOnly));
    const QString all =
        made.out + made.err + packed.out + packed.err + trusted.out + trusted.err + refused.out;
    for (const QByteArray& line : key.readAll().split('\n'))
        if (line.size() > 8 && !line.startsWith("-----"))
            QVERIFY(!all.contains(QString::fromLatin1(line)));
}

void TestFirmwareTool::packRefusesKeysThatCannotSign_data()
{
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<QString>("message");
    QTest::newRow("RSA") << "rsa"
                         << "is not an Ed25519 key";
    QTest::newRow("P-256") << "p-256"
                           << "is not an Ed25519 key";
    QTest::newRow("public key") << "public"
                                << "holds no private key in PEM";
    QTest::newRow("garbage") << "garbage"
                             << "holds no private key in PEM";
}

void TestFirmwareTool::packRefusesKeysThatCannotSign()
{
    // pack --sign with a key of another algorithm, a public key or garbage fails with exit 1, names the
    // key file and writes no package.
    QFETCH(QString, algorithm);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString key = dir.filePath("key");
    if (algorithm == "garbage")
        QVERIFY(
            WriteFile(key + ".pem",
                      std::string("-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n")));
    else
        QVERIFY(MakeKeyPair(key, algorithm == "public" ? "ed25519" : algorithm));
    const QString keyFile = algorithm == "public" ? key + ".pub.pem" : key + ".pem";
    const QString firmware = dir.filePath("fw.mhx");
    QVERIFY(WriteFile(firmware, kFirmwareText));
    const QString package = dir.filePath("out.fwp");
    const Result r = Run({"pack", "--product", "P", "--version", "1.0.0", "--date", "D", "--sign", keyFile,
                          firmware, "-o", package});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("Failed to sign: '" + keyFile + "' " + message), qPrintable(r.err));
    QVERIFY(!QFile::exists(package));
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file
// has to be included below because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestFirmwareTool)
#include "tst_firmwaretool.moc"
