// sarvik-fw flash against the simulated device over a pseudo-terminal: full upgrades of products 2 and 3
// (flash equal to the image, the flash dump read back by inspect --raw-hex), the checks that stop before
// the switch command, options and settings refused before anything is sent, dry run, verify, a silent
// flasher, a refused switch, several addresses, a device recovered from its flasher, interrupted runs,
// and several ports at once with their JSON report; signed packages: a table of hostile ones refused
// before the flash is touched, a signed one flashed under --require-signature, an unsigned one with a
// warning.

#include "firmware/image/firmwareimage.h"
#include "fwtestutil.h"
#include "sim/zelsimulator.h"
#include "tests/common/processrunner.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#ifndef SARVIK_FW
#define SARVIK_FW ""
#endif
#ifndef SARVIK_SREC_CAT
#define SARVIK_SREC_CAT ""
#endif

namespace
{

using Result = ProcessResult;

class TestFirmwareFlash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fullUpgrade_data();
    void fullUpgrade();
    void verifyReportsAnOldVersion();
    void verifyFindsThePackagesVersion();
    void dryRunSendsNothingAfterIdentification();
    void checksStopBeforeTheSwitch_data();
    void checksStopBeforeTheSwitch();
    void overlappingRecordsStopBeforeTheSwitch();
    void unknownRateIsAUsageError_data();
    void unknownRateIsAUsageError();
    void silentFlasherEndsWithTheFlasherCode();
    void lateFlasherEndsWithAnIncompleteFlash();
    void severalAddressesEndWithATable();
    void failuresInTheUsersLanguage();
    void speaksTheWindowsLanguage_data();
    void speaksTheWindowsLanguage();
    void reportPathIsWrittenAsGiven();
    void reportPathIsCheckedBeforeAnythingIsSent_data();
    void reportPathIsCheckedBeforeAnythingIsSent();
    void reportToAFifoIsWrittenAsAStream();
    void reportOnAFullDiskHasAStatusOfItsOwn();
    void badValuesAreRefusedBeforeAnythingIsSent_data();
    void badValuesAreRefusedBeforeAnythingIsSent();
    void storedListIsNamedAsWritten();
    void otherProductOfTheOtherAddressMode_data();
    void otherProductOfTheOtherAddressMode();
    void firstFailureDecidesTheExitStatus();
    void refusedSwitchEndsWithTheSwitchCode();
    void verifyComparesTheWholeVersion();
    void addressListUsage_data();
    void addressListUsage();
    void deviceInItsFlasherIsRecovered();
    void deviceStartedInItsFlasherIsRecovered();
    void noLinkNamesTheFlasher();
    void portIsHeldAcrossTheHandOver();
    void busyPortIsNamedWhenTheFlasherCannotOpenIt();
    void noLinkAfterTheResetNamesTheFlasher();
    void inFlasherAgainstARunningDevice();
    void inFlasherWithTheWrongProductNamesWhatToChange();
    void interruptedUploadSaysHowToResume_data();
    void interruptedUploadSaysHowToResume();
    void interruptAfterAFailedDeviceIsStillAnInterrupt();
    void reportCountsEachUpgradesRepetitions();
    void secondSignalDuringTheEraseEndsAtOnce();
    void signalInTheResetPauseSaysTheUpgradeCompleted();
    void signalDuringTheVersionCheckSaysTheUpgradeCompleted();
    void interruptedDevicesCarryTheSameKeys_data();
    void interruptedDevicesCarryTheSameKeys();
    void severalPortsAtOnce();
    void interruptedSeveralPortsWriteTheReport();
    void hostilePackagesAreRefused_data();
    void hostilePackagesAreRefused();
    void signedPackageFlashesUnderRequireSignature();
    void unsignedPackageFlashesWithAWarning();

private:
    // lang: the LANG the tool runs under (the locale variables that outrank it removed); empty: as
    // the test runs.
    Result Run(const QStringList& arguments, const QString& lang = QString());
    // sarvik-fw started in the background, with the same settings store as Run.
    std::unique_ptr<QProcess> Start(const QStringList& arguments);
    static Result Finish(QProcess& process);
    // An image of several segments (odd start, odd length, one longer than 32 bytes) made by srec_cat.
    QString MakeImage(int product);
    // An image of random bytes in [from, to) made by srec_cat.
    QString MakeImage(int product, const QString& name, std::uint32_t from, std::uint32_t to);
    // The image as srec_cat makes it binary over [from, to), gaps 0xFF.
    QByteArray SrecCatBinary(const QString& image, std::uint32_t from, std::uint32_t to);
    // The simulated flash as its binary dump, and srec_cat's binary of the image over the same range.
    void CompareFlashWithSrecCat(ZelSimulator& sim, const QString& image);
    // Entries of the settings store the tool reads ("group/key=value").
    void WriteSettings(const QStringList& lines);
    QString Pack(const QString& image, const QString& version, const QString& product);
    void StartSim(int product, bool flasherSilent = false);
    // The report's devices (empty when it cannot be read).
    static QJsonArray ReportDevices(const QString& report);
    // The per-device keys of a completed run's report, made once.
    QStringList CompletedDeviceKeys();

    QTemporaryDir m_dir;
    std::unique_ptr<ZelSimulator> m_sim;
    QStringList m_completedKeys;
};

void TestFirmwareFlash::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::exists(QString::fromUtf8(SARVIK_FW)));
    if (QString::fromUtf8(SARVIK_SREC_CAT).isEmpty())
        QSKIP("srec_cat (package srecord) is not installed");
}

void TestFirmwareFlash::init()
{
    m_sim.reset();
}

void TestFirmwareFlash::cleanup()
{
    m_sim.reset();
    QDir(m_dir.filePath("config")).removeRecursively();
}

void TestFirmwareFlash::WriteSettings(const QStringList& lines)
{
    // Written by QSettings itself, as the window writes the store (the group "general" is "[%General]"
    // in the file, since "[General]" holds the keys of no group).
    QVERIFY(QDir().mkpath(m_dir.filePath("config/Brannok GmbH")));
    QSettings store(m_dir.filePath("config/Brannok GmbH/Sarvik.conf"), QSettings::IniFormat);
    for (const QString& entry : lines)
    {
        const int equals = entry.indexOf('=');
        store.setValue(entry.left(equals), entry.mid(equals + 1));
    }
    store.sync();
    QCOMPARE(store.status(), QSettings::NoError);
}

std::unique_ptr<QProcess> TestFirmwareFlash::Start(const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
    process->setProcessEnvironment(env);
    process->start(QString::fromUtf8(SARVIK_FW), arguments);
    process->waitForStarted(10000);
    return process;
}

Result TestFirmwareFlash::Finish(QProcess& process)
{
    Result result;
    if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString TestFirmwareFlash::MakeImage(int product, const QString& name, std::uint32_t from, std::uint32_t to)
{
    const QString path = m_dir.filePath(name + ".srec");
    QProcess srec;
    srec.start(QString::fromUtf8(SARVIK_SREC_CAT),
               {"-generate", "0x" + QString::number(from, 16), "0x" + QString::number(to, 16), "-random",
                "-o", path, "-motorola", product == 2 ? "-address-length=3" : "-address-length=4",
                "-disable=data-count"});
    if (!srec.waitForFinished(30000) || srec.exitCode() != 0)
        return QString();
    return path;
}

QByteArray TestFirmwareFlash::SrecCatBinary(const QString& image, std::uint32_t from, std::uint32_t to)
{
    const QString out = m_dir.filePath(QFileInfo(image).baseName() + "-srec_cat.bin");
    QProcess srec;
    srec.start(QString::fromUtf8(SARVIK_SREC_CAT),
               {image, "-fill", "0xFF", "0x" + QString::number(from, 16), "0x" + QString::number(to, 16),
                "-offset", "-0x" + QString::number(from, 16), "-o", out, "-binary"});
    if (!srec.waitForFinished(30000) || srec.exitCode() != 0)
        return QByteArray();
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestFirmwareFlash::CompareFlashWithSrecCat(ZelSimulator& sim, const QString& image)
{
    const auto segments = sim.FlashSegments();
    QVERIFY(!segments.empty());
    const std::uint32_t from = segments.begin()->first;
    const std::uint32_t to =
        segments.rbegin()->first + static_cast<std::uint32_t>(segments.rbegin()->second.size());
    const QString dump = m_dir.filePath(QFileInfo(image).baseName() + "-flash.bin");
    QVERIFY(sim.WriteFlash(dump.toStdString()));
    QFile file(dump);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray flash = file.readAll();
    const QByteArray expected = SrecCatBinary(image, from, to);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(flash.size(), expected.size());
    QVERIFY(flash == expected);
}

Result TestFirmwareFlash::Run(const QStringList& arguments, const QString& lang)
{
    // A settings store of its own, so no user's settings change the defaults.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
    if (!lang.isEmpty())
    {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            env.remove(QString::fromLatin1(name));
        env.insert("LANG", lang);
    }
    return RunProcess(QString::fromUtf8(SARVIK_FW), arguments, 180000, {}, env);
}

QString TestFirmwareFlash::MakeImage(int product)
{
    const QString path = m_dir.filePath(QString("image%1.srec").arg(product));
    const QString length = product == 2 ? "-address-length=3" : "-address-length=4";
    QProcess srec;
    srec.start(QString::fromUtf8(SARVIK_SREC_CAT),
               {"-generate", "0x1001", "0x1100", "-random", "-generate", "0x2000", "0x2021", "-random",
                "-generate", "0x3000", "0x3005", "-random", "-o", path, "-motorola", length,
                "-disable=data-count"});
    if (!srec.waitForFinished(30000) || srec.exitCode() != 0)
        return QString();
    return path;
}

QString TestFirmwareFlash::Pack(const QString& image, const QString& version, const QString& product)
{
    const QString out =
        m_dir.filePath(QString("%1-%2-%3.fwp").arg(QFileInfo(image).baseName(), version, product));
    QFile::remove(out);
    const Result r =
        Run({"pack", "--product", product, "--version", version, "--date", "D", image, "-o", out});
    return r.exitCode == 0 ? out : QString();
}

void TestFirmwareFlash::StartSim(int product, bool flasherSilent)
{
    ZelSimConfig cfg;
    cfg.product = product;
    m_sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(m_sim->Start());
    if (flasherSilent)
        m_sim->SetFlasherSilent(true);
}

QJsonArray TestFirmwareFlash::ReportDevices(const QString& report)
{
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonArray();
    return QJsonDocument::fromJson(file.readAll()).object()["devices"].toArray();
}

QStringList TestFirmwareFlash::CompletedDeviceKeys()
{
    if (!m_completedKeys.isEmpty())
        return m_completedKeys;
    const QString package = Pack(MakeImage(2, "completed", 0x1000, 0x1100), "1.2.0", "zel-002");
    ZelSimConfig cfg;
    cfg.flashedSoftwareMajor = 1;
    cfg.flashedSoftwareMinor = 2;
    ZelSimulator sim{cfg};
    if (package.isEmpty() || !sim.Start())
        return QStringList();
    const QString report = m_dir.filePath("completed.json");
    const Result r = Run({"flash", "--device", QString::fromStdString(sim.SlavePath()), "--baud", "9600",
                          "--upload-baud", "115200", "--report", report, package});
    const QJsonArray devices = ReportDevices(report);
    if (r.exitCode != 0 || devices.size() != 1)
    {
        qWarning("the completed run: exit %d\n%s%s", r.exitCode, qPrintable(r.out), qPrintable(r.err));
        return QStringList();
    }
    m_completedKeys = devices.first().toObject().keys();
    return m_completedKeys;
}

} // namespace

void TestFirmwareFlash::fullUpgrade_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("uploadBaud");
    QTest::newRow("product 2, S2, 115200") << 2 << "115200";
    QTest::newRow("product 3, S3, 9600") << 3 << "9600";
}

void TestFirmwareFlash::fullUpgrade()
{
    // A full upgrade exits 0, leaves the simulated flash equal to the package's image byte for byte, and
    // the simulator's flash dump reads back through inspect --raw-hex as the same segments; output that
    // is no terminal is plain lines, progress apart from the results.
    QFETCH(int, product);
    QFETCH(QString, uploadBaud);
    const QString image = MakeImage(product);
    QVERIFY(!image.isEmpty());
    const QString package = Pack(image, "1.2.0", product == 2 ? "zel-002" : "zel-003");
    QVERIFY(!package.isEmpty());
    StartSim(product);

    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--upload-baud", uploadBaud, "--no-verify", package});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    // Progress is plain lines on stderr (no terminal there either); stdout keeps only the results. The
    // last status says what happens, not that a window is to be closed.
    QVERIFY(!r.err.contains('\r'));
    QVERIFY2(r.err.contains("100%  "), qPrintable(r.err));
    QVERIFY2(r.err.contains("All done: the device restarts with the new firmware\n"), qPrintable(r.err));
    QVERIFY2(!(r.out + r.err).contains("close this window"), qPrintable(r.out + r.err));
    QVERIFY2(!r.out.contains("%  "), qPrintable(r.out));
    QVERIFY2(!r.out.contains("Erasing flash"), qPrintable(r.out));

    CFirmwareImage expected;
    expected.Load(QFile::encodeName(package).toStdString(), false, product == 2 ? 0 : 1);
    const auto flash = m_sim->FlashSegments();
    QCOMPARE(flash.size(), expected.Segments().size());
    for (const auto& segment : expected.Segments())
    {
        const auto it = flash.find(segment->address);
        QVERIFY(it != flash.end());
        QCOMPARE(ByteVector(it->second.begin(), it->second.end()), segment->data);
    }

    // The dump the simulator writes (LF line ends) loads as the same image.
    const QString dump = m_dir.filePath(QString("dump%1.srec").arg(product));
    QVERIFY(m_sim->WriteFlash(dump.toStdString()));
    const QString mode = product == 2 ? "0" : "1";
    const Result dumped = Run({"inspect", "--raw-hex", "--address-mode", mode, dump});
    QVERIFY2(dumped.exitCode == 0, qPrintable(dumped.err));
    const Result packed = Run({"inspect", "--address-mode", mode, package});
    QCOMPARE(dumped.out.mid(dumped.out.indexOf("Total size:")),
             packed.out.mid(packed.out.indexOf("Total size:")));
}

void TestFirmwareFlash::verifyReportsAnOldVersion()
{
    // With verify (the default) the tool reconnects after the reset; a device still reporting its old
    // version ends with exit code 8 and says both versions.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--upload-baud", "115200", package});
    QCOMPARE(r.exitCode, 8);
    QVERIFY2(r.err.contains("the device reports version 1.0.0, the package holds 1.2.0"), qPrintable(r.err));
    QVERIFY(!m_sim->FlashSegments().empty());
}

void TestFirmwareFlash::verifyFindsThePackagesVersion()
{
    // A device that runs the new firmware after the reset (the simulator reports 1.2.0 after a completed
    // flash) passes the verify: exit 0 and the new version named.
    const QString package = Pack(MakeImage(3), "1.2.0", "zel-003");
    QVERIFY(!package.isEmpty());
    ZelSimConfig cfg;
    cfg.product = 3;
    cfg.flashedSoftwareMajor = 1;
    cfg.flashedSoftwareMinor = 2;
    cfg.flashedSoftwareRelease = 0;
    m_sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(m_sim->Start());
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--upload-baud", "115200", package});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains("Device 1 now runs version 1.2.0\n"), qPrintable(r.out));
}

void TestFirmwareFlash::dryRunSendsNothingAfterIdentification()
{
    // --dry-run identifies the device, runs the checks, says what it would write and sends no switch
    // command: the flash stays empty.
    const QString package = Pack(MakeImage(3), "1.2.0", "zel-003");
    QVERIFY(!package.isEmpty());
    StartSim(3);
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--dry-run", package});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains("Device 1: zel-003"), qPrintable(r.out));
    QVERIFY(r.out.contains("Dry run: would write"));
    const ZelSimSnapshot s = m_sim->Snapshot();
    QCOMPARE(s.uploadCommands, 0);
    QVERIFY(m_sim->FlashSegments().empty());
}

void TestFirmwareFlash::checksStopBeforeTheSwitch_data()
{
    QTest::addColumn<int>("imageProduct");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("manifestProduct");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("downgrade") << 2 << "1.0.0"
                               << "zel-002" << QStringList() << 4
                               << "the package's version 1.0.0 is not newer than the device's 1.0.0";
    QTest::newRow("other product") << 2 << "1.2.0"
                                   << "zel-009" << QStringList() << 3 << "zel-009";
    QTest::newRow("wrong address mode")
        << 3 << "1.2.0"
        << "zel-002" << QStringList() << 1 << "Records of type 'S3' are not supported";
    QTest::newRow("downgrade allowed, dry run")
        << 2 << "1.0.0"
        << "zel-002" << QStringList{"--allow-downgrade", "--dry-run"} << 0 << "";
    QTest::newRow("other product allowed, dry run")
        << 2 << "1.2.0"
        << "zel-009" << QStringList{"--allow-other-product", "--dry-run"} << 0 << "";
    // The manifest's product is compared trimmed and case-folded, as the window compares it.
    QTest::newRow("own product in capitals, dry run") << 2 << "1.2.0"
                                                      << "ZEL-002" << QStringList{"--dry-run"} << 0 << "";
    QTest::newRow("other product in capitals") << 2 << "1.2.0"
                                               << "ZEL-009" << QStringList() << 3 << "ZEL-009";
}

void TestFirmwareFlash::checksStopBeforeTheSwitch()
{
    // A downgrade, another product's package and an image of the other address mode each stop with
    // their own code before the switch command, unless the matching option allows it.
    QFETCH(int, imageProduct);
    QFETCH(QString, version);
    QFETCH(QString, manifestProduct);
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QString package = Pack(MakeImage(imageProduct), version, manifestProduct);
    QVERIFY(!package.isEmpty());
    StartSim(2);
    const Result r =
        Run(QStringList{"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600"}
            << options << package);
    QVERIFY2(r.exitCode == code, qPrintable(r.out + r.err));
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(m_sim->Snapshot().uploadCommands, 0);
    QVERIFY(m_sim->FlashSegments().empty());
}

void TestFirmwareFlash::overlappingRecordsStopBeforeTheSwitch()
{
    // A package whose records write one address twice is refused at load (exit 1, the address named)
    // before anything reaches the device.
    const ByteVector records =
        Bytes(Lines({Record('2', 0x1000, ByteVector(32, 0x0F)), Record('2', 0x1010, ByteVector(32, 0xF0))}));
    const QString package = m_dir.filePath("overlap.fwp");
    QVERIFY(WriteArchive(
        package, ArchiveFormat::Zip,
        {{"firmware.mhx", records},
         {"manifest.xml", Bytes(Manifest(Md5Upper(records), "1.2.0", "zel-002", "2026-12-01"))}}));
    StartSim(2);
    const Result r =
        Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600", package});
    QVERIFY2(r.exitCode == 1, qPrintable(r.out + r.err));
    QVERIFY2(r.err.contains("Records overlap: address 0x001010 is written twice"), qPrintable(r.err));
    QCOMPARE(m_sim->Snapshot().uploadCommands, 0);
    QVERIFY(m_sim->FlashSegments().empty());
}

void TestFirmwareFlash::unknownRateIsAUsageError_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("--upload-baud 12345") << QStringList{"--upload-baud", "12345"};
    QTest::newRow("--upload-baud 14400") << QStringList{"--upload-baud", "14400"};
    QTest::newRow("--baud 12345") << QStringList{"--baud", "12345"};
}

void TestFirmwareFlash::unknownRateIsAUsageError()
{
    // A rate that is none of the serial port's is a usage error (exit 2) before anything reaches the
    // device: the switch would give the device one rate and the port another.
    QFETCH(QStringList, options);
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    const Result r =
        Run(QStringList{"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600"}
            << options << package);
    QVERIFY2(r.exitCode == 2, qPrintable(r.out + r.err));
    QVERIFY2(r.err.contains(options.at(1)), qPrintable(r.err));
    QTest::qWait(200);
    const ZelSimSnapshot s = m_sim->Snapshot();
    QCOMPARE(s.statusRequests + s.polls + s.uploadCommands, 0);
}

void TestFirmwareFlash::silentFlasherEndsWithTheFlasherCode()
{
    // A flasher that never answers ends with the flasher's exit code, the window's words for it and how
    // to resume the device left in its flasher.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2, true);
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--upload-baud", "9600", package});
    QCOMPARE(r.exitCode, 7);
    // The steps before it are progress on stderr, after the warning about the unsigned package; the
    // failure is said once, as the error.
    QVERIFY2(r.err.startsWith("sarvik-fw: warning: The firmware package is not signed: "), qPrintable(r.err));
    QVERIFY2(r.err.contains("Enabling firmware flasher of target device ...\n"), qPrintable(r.err));
    QVERIFY2(r.err.contains("\nsarvik-fw: No valid answer from firmware flasher!\n"), qPrintable(r.err));
    QCOMPARE(r.err.count("No valid answer from firmware flasher!"), 1);
    QVERIFY2(!r.out.contains("Enabling firmware flasher"), qPrintable(r.out));
    QVERIFY2(
        r.err.contains("left in its flasher; resume with: sarvik-fw flash --in-flasher --product zel-002"),
        qPrintable(r.err));
    QCOMPARE(m_sim->Snapshot().uploadCommands, 1);
}

void TestFirmwareFlash::lateFlasherEndsWithAnIncompleteFlash()
{
    // A flasher whose every answer comes 300 ms late cannot be matched to the commands: the upgrade is
    // done again twice and then ends with the flasher's exit code, saying the flash may be incomplete
    // and how to resume; the report names the cause and the redone runs.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    m_sim->SetFlasherAnswerDelayMs(300);
    const QString report = m_dir.filePath("late.json");
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--upload-baud", "9600", "--report", report, package});
    QCOMPARE(r.exitCode, 7);
    // Progress and the warning about the unsigned package go to stderr too; the failure is said as the
    // tool's error.
    QVERIFY2(r.err.contains("\nsarvik-fw: The flash may be incomplete"), qPrintable(r.err));
    QVERIFY2(r.err.contains("resume with: sarvik-fw flash --in-flasher --product zel-002"),
             qPrintable(r.err));
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject device =
        QJsonDocument::fromJson(file.readAll()).object().value("devices").toArray().at(0).toObject();
    QCOMPARE(device.value("cause").toString(), QString("ambiguous answers"));
    QCOMPARE(device.value("redoneRuns").toInt(), 2);
    QCOMPARE(device.value("exitStatus").toInt(7), 7);
}

void TestFirmwareFlash::severalAddressesEndWithATable()
{
    // --osi2 1,2 upgrades address 1 and finds no device at 2: a table of both and a non-zero exit code.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--upload-baud", "115200", "--no-verify", "--osi2", "1,2", package});
    QCOMPARE(r.exitCode, 5);
    QVERIFY2(
        r.out.contains(QRegularExpression("\\n1 +5A454C00 - 00021020 - 30405060 +1\\.0\\.0 +- +written\\n")),
        qPrintable(r.out));
    QVERIFY2(r.out.contains(QRegularExpression("\\n2 +- +- +- +no link\\n")), qPrintable(r.out));
    QVERIFY(!m_sim->FlashSegments().empty());
}

void TestFirmwareFlash::failuresInTheUsersLanguage()
{
    // Under a German locale the screen says what failed in German (messages and the table), while the
    // JSON report keeps the English words a script reads.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    const QString device = QString::fromStdString(m_sim->SlavePath());
    const QString report = m_dir.filePath("german-run.json");
    const Result r = Run({"flash", "--device", device, "--baud", "9600", "--upload-baud", "115200",
                          "--no-verify", "--osi2", "1,2", "--report", report, package},
                         "de_DE.UTF-8");
    QCOMPARE(r.exitCode, 5);
    QVERIFY2(r.err.contains("keine Verbindung zu OSI-2-Adresse 2 an " + device), qPrintable(r.err));
    QVERIFY2(r.out.contains("Gerät 1: zel-002, Kennung 5A454C00 - 00021020 - 30405060"), qPrintable(r.out));
    QVERIFY2(r.out.contains(QRegularExpression("\\nAdresse +Kennung +Alte Version")), qPrintable(r.out));
    QVERIFY2(r.out.contains(
                 QRegularExpression("\\n1 +5A454C00 - 00021020 - 30405060 +1\\.0\\.0 +- +geschrieben\\n")),
             qPrintable(r.out));
    QVERIFY2(r.out.contains(QRegularExpression("\\n2 +- +- +- +keine Verbindung\\n")), qPrintable(r.out));
    QVERIFY2(!(r.out + r.err).contains("no link"), qPrintable(r.out + r.err));

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray devices = QJsonDocument::fromJson(file.readAll()).object().value("devices").toArray();
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices.at(0).toObject().value("outcome").toString(), QString("written"));
    QCOMPARE(devices.at(1).toObject().value("outcome").toString(), QString("no link"));
    QCOMPARE(devices.at(1).toObject().value("message").toString(), "no link to OSI 2 address 2 on " + device);
}

void TestFirmwareFlash::speaksTheWindowsLanguage_data()
{
    QTest::addColumn<QString>("choice"); // General/language, as Options -> General stores it
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("usage");
    QTest::newRow("Deutsch on an English system") << "de"
                                                  << "C"
                                                  << "Aufruf: sarvik-fw flash";
    QTest::newRow("English on a German system") << "en"
                                                << "de_DE.UTF-8"
                                                << "Usage: sarvik-fw flash";
    QTest::newRow("System on a German system") << "system"
                                               << "de_DE.UTF-8"
                                               << "Aufruf: sarvik-fw flash";
    QTest::newRow("System on an English system") << "system"
                                                 << "C"
                                                 << "Usage: sarvik-fw flash";
}

void TestFirmwareFlash::speaksTheWindowsLanguage()
{
    // sarvik-fw speaks the language chosen in the window's Options (the system's when System is chosen),
    // read from the store as another process wrote it (as the next start of the window reads it).
    QFETCH(QString, choice);
    QFETCH(QString, lang);
    QFETCH(QString, usage);
    WriteSettings({"General/language=" + choice});
    const Result r = Run({"flash", "--help"}, lang);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith(usage), qPrintable(r.out));
}

void TestFirmwareFlash::reportPathIsWrittenAsGiven()
{
    // A file name that holds "%2" is named as it is in the message, not filled with the next argument.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    const QString report = m_dir.filePath("no such %2 folder/run.json");
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--dry-run", "--report", report, package},
                         "C");
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("sarvik-fw: --report: no file can be made in the folder '" +
                            m_dir.filePath("no such %2 folder") + "' (No such file or directory)"),
             qPrintable(r.err));
}

void TestFirmwareFlash::reportPathIsCheckedBeforeAnythingIsSent_data()
{
    // PACKAGE, DEVICES, PORT and DIR stand for the run's package, --devices file, port and a folder.
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("message");
    QTest::newRow("the package") << "PACKAGE" << "is 'PACKAGE', an input of this run";
    QTest::newRow("the devices file") << "DEVICES" << "is 'DEVICES', an input of this run";
    QTest::newRow("the port") << "PORT" << "is 'PORT', an input of this run";
    QTest::newRow("a character device") << "/dev/full"
                                        << "'/dev/full' exists and is not a regular file, a FIFO or a terminal";
    QTest::newRow("a folder") << "DIR" << "'DIR' exists and is not a regular file";
    QTest::newRow("a missing folder") << "DIR/missing/run.json"
                                      << "no file can be made in the folder 'DIR/missing'";
    QTest::newRow("a folder of the kernel") << "/proc/run.json" << "no file can be made in the folder '/proc'";
}

void TestFirmwareFlash::reportPathIsCheckedBeforeAnythingIsSent()
{
    // A report that would destroy an input or what is no file, or that cannot be written, is refused
    // with the usage status before a byte goes to the device, and what stands at its path is unchanged.
    QFETCH(QString, report);
    QFETCH(QString, message);
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    const QString port = QString::fromStdString(m_sim->SlavePath());
    const QString devices = m_dir.filePath("devices.txt");
    {
        QFile file(devices);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write((port + " 9600 1\n").toUtf8());
    }
    const QString dir = m_dir.filePath("reports");
    QVERIFY(QDir().mkpath(dir));
    const auto fill = [&](QString text)
    {
        return text.replace("PACKAGE", package).replace("DEVICES", devices).replace("PORT", port).replace("DIR", dir);
    };
    report = fill(report);
    message = fill(message);
    QFile packageFile(package);
    QVERIFY(packageFile.open(QIODevice::ReadOnly));
    const QByteArray packageBytes = packageFile.readAll();
    packageFile.close();
    struct stat before
    {
    };
    const bool existed = ::stat(report.toLocal8Bit().constData(), &before) == 0;
    const Result r =
        Run({"flash", "--devices", devices, "--upload-baud", "115200", "--report", report, package}, "C");
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith("sarvik-fw: --report: ") && r.err.contains(message), qPrintable(r.err));
    const ZelSimSnapshot s = m_sim->Snapshot();
    QCOMPARE(s.received.size(), std::size_t(0));
    QCOMPARE(s.uploadCommands, 0);
    QVERIFY(packageFile.open(QIODevice::ReadOnly));
    QVERIFY(packageFile.readAll() == packageBytes);
    struct stat after
    {
    };
    QCOMPARE(::stat(report.toLocal8Bit().constData(), &after) == 0, existed);
    if (existed)
    {
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
    }
}

void TestFirmwareFlash::reportToAFifoIsWrittenAsAStream()
{
    // A FIFO given as the report stays a FIFO, and its reader gets the whole report.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    const QString fifo = m_dir.filePath("report.fifo");
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QByteArray received;
    std::thread reader(
        [&]
        {
            QFile file(fifo);
            if (file.open(QIODevice::ReadOnly))
                received = file.readAll();
        });
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--dry-run", "--report", fifo, package});
    if (received.isEmpty() && r.exitCode != 0)
    {
        // Let the reader go so the thread ends.
        QFile unblock(fifo);
        unblock.open(QIODevice::WriteOnly);
    }
    reader.join();
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    struct stat st
    {
    };
    QCOMPARE(::stat(fifo.toLocal8Bit().constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    QJsonParseError error{};
    const QJsonObject root = QJsonDocument::fromJson(received, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(root["exitStatus"].toInt(), 0);
    QCOMPARE(root["devices"].toArray().size(), 1);
}

void TestFirmwareFlash::reportOnAFullDiskHasAStatusOfItsOwn()
{
    // On a full file system the report's write fails at the end: the run says so and ends with the
    // report's own status, and the report that stood there before is left whole.
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    const QString mountPoint = m_dir.filePath("full");
    QVERIFY(QDir().mkpath(mountPoint));
    if (::mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=32k") != 0)
        QSKIP(qPrintable(QString("cannot mount a tmpfs: %1").arg(std::strerror(errno))));
    struct Unmount
    {
        QString path;
        ~Unmount() { ::umount2(path.toLocal8Bit().constData(), MNT_DETACH); }
    } unmount{mountPoint};
    const QString report = mountPoint + "/run.json";
    const QByteArray old = "{\"old\": true}\n";
    {
        QFile file(report);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(old), old.size());
    }
    {
        // Every block taken.
        QFile filler(mountPoint + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray chunk(1024, 'x');
        while (filler.write(chunk) == chunk.size())
        {
        }
    }
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--dry-run", "--report", report, package},
                         "C");
    QVERIFY2(r.exitCode == 11, qPrintable(r.out + r.err));
    QVERIFY2(r.err.contains("sarvik-fw: cannot write the report '" + report + "': No space left on device"),
             qPrintable(r.err));
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), old);
}

void TestFirmwareFlash::badValuesAreRefusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    QTest::newRow("stored address out of range") << QStringList{"address/osi2=999"} << QStringList()
                                                 << "the setting address/osi2 takes addresses 0 to 254";
    QTest::newRow("stored rate not a number")
        << QStringList{"interface/baudrate=abc"} << QStringList()
        << "the setting interface/baudrate takes a rate of the line such as 9600, not 'abc'";
    QTest::newRow("stored upload rate zero") << QStringList{"firmware/baudrate=0"} << QStringList()
                                             << "the setting firmware/baudrate takes a rate";
    QTest::newRow("stored upload rate the flasher has no code for")
        << QStringList{"firmware/baudrate=2400"} << QStringList()
        << "the setting firmware/baudrate takes a rate";
    QTest::newRow("stored OSI 7 address") << QStringList{"address/osi7=-1"} << QStringList()
                                          << "the setting address/osi7 takes an OSI 7 address 0 to 255";
    QTest::newRow("unknown upload rate") << QStringList() << QStringList{"--upload-baud", "12345"}
                                         << "--upload-baud takes a rate of the device's flasher";
    QTest::newRow("unknown line rate") << QStringList() << QStringList{"--baud", "12345"}
                                       << "--baud takes a rate of the line such as 9600, not '12345'";
    QTest::newRow("an option hides its setting")
        << QStringList{"address/osi2=999", "firmware/baudrate=0"}
        << QStringList{"--osi2", "1", "--upload-baud", "zz"} << "--upload-baud takes a rate";
}

void TestFirmwareFlash::badValuesAreRefusedBeforeAnythingIsSent()
{
    // A value the tool cannot use, from an option or from the settings store, ends with the usage
    // status and names the value before a single byte goes to the device.
    QFETCH(QStringList, settings);
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    WriteSettings(settings);
    const Result r = Run(QStringList{"flash", "--device", QString::fromStdString(m_sim->SlavePath())}
                         << options << package);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith("sarvik-fw: " + message), qPrintable(r.err));
    const ZelSimSnapshot s = m_sim->Snapshot();
    QCOMPARE(s.received.size(), std::size_t(0));
    QCOMPARE(s.badFrames, 0);
    QCOMPARE(s.uploadCommands, 0);
}

void TestFirmwareFlash::storedListIsNamedAsWritten()
{
    // An unquoted "9600,19200" in the store, which the settings read as a list, is named as written.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    QVERIFY(QDir().mkpath(m_dir.filePath("config/Brannok GmbH")));
    {
        QFile store(m_dir.filePath("config/Brannok GmbH/Sarvik.conf"));
        QVERIFY(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
        store.write("[interface]\nbaudrate=9600,19200\n");
    }
    const Result r =
        Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), package}, "C");
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith("sarvik-fw: the setting interface/baudrate takes a rate of the line such as 9600, "
                              "not '9600,19200'"),
             qPrintable(r.err));
    QCOMPARE(m_sim->Snapshot().received.size(), std::size_t(0));
}

void TestFirmwareFlash::otherProductOfTheOtherAddressMode_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("refused") << QStringList();
    QTest::newRow("allowed, still refused") << QStringList{"--allow-other-product"};
}

void TestFirmwareFlash::otherProductOfTheOtherAddressMode()
{
    // A product-2 package (S2 records) on a product-3 device is another product's package, allowed or
    // not: its records cannot be written in the device's 32-bit mode, and nothing is sent to the flasher.
    QFETCH(QStringList, options);
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(3);
    const Result r =
        Run(QStringList{"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600"}
            << options << package);
    QVERIFY2(r.exitCode == 3, qPrintable(r.out + r.err));
    QVERIFY2(r.err.contains("zel-002") && r.err.contains("zel-003"), qPrintable(r.err));
    QVERIFY(!r.err.contains("Records of type"));
    QCOMPARE(m_sim->Snapshot().uploadCommands, 0);
}

void TestFirmwareFlash::firstFailureDecidesTheExitStatus()
{
    // --osi2 3,1: no device at 3 (5), the device at 1 already runs the package's version (4): the exit
    // status is the first failure's.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    ZelSimConfig cfg;
    cfg.product = 2;
    cfg.softwareMajor = 1;
    cfg.softwareMinor = 2;
    cfg.softwareRelease = 0;
    m_sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(m_sim->Start());
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--osi2", "3,1", package});
    QCOMPARE(r.exitCode, 5);
    QVERIFY2(r.out.contains(QRegularExpression("\\n3 +- +- +- +no link\\n")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QRegularExpression("\\n1 +5A454C00.* +1\\.2\\.0 +- +not newer\\n")),
             qPrintable(r.out));
}

void TestFirmwareFlash::refusedSwitchEndsWithTheSwitchCode()
{
    // A device that keeps its link after the firmware upload command ends with the switch's code and
    // the window's words, said once; no flasher frame is sent.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    ZelSimConfig cfg;
    cfg.ignoreUploadCommand = true;
    m_sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(m_sim->Start());
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--upload-baud", "115200", package});
    QCOMPARE(r.exitCode, 6);
    // Said once, as the error, not again as a step.
    QCOMPARE(r.err.count("Failed to switch device to programming mode!"), 1);
    QVERIFY2(r.err.contains("sarvik-fw: Failed to switch device to programming mode!\n"), qPrintable(r.err));
    const ZelSimSnapshot s = m_sim->Snapshot();
    QCOMPARE(s.uploadCommands, 1);
    QCOMPARE(s.flasherReceived.size(), std::size_t(0));
}

void TestFirmwareFlash::verifyComparesTheWholeVersion()
{
    // A device that reports 1.2.1 after a 1.2.0 package differs in its release: exit 8.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    ZelSimConfig cfg;
    cfg.flashedSoftwareMajor = 1;
    cfg.flashedSoftwareMinor = 2;
    cfg.flashedSoftwareRelease = 1;
    m_sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(m_sim->Start());
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--upload-baud", "115200", package});
    QCOMPARE(r.exitCode, 8);
    QVERIFY2(r.err.contains("the device reports version 1.2.1, the package holds 1.2.0"), qPrintable(r.err));
}

void TestFirmwareFlash::addressListUsage_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("code");
    QTest::newRow("trailing comma") << "1,2," << 2;
    QTest::newRow("range downwards") << "8-5" << 2;
    QTest::newRow("above 255") << "256" << 2;
    QTest::newRow("empty part") << "1,,2" << 2;
    QTest::newRow("255 is the broadcast, no device's address") << "255" << 2;
    QTest::newRow("1,255: one broadcast in a list") << "1,255" << 2;
    QTest::newRow("254 is an address") << "254" << 5;
    QTest::newRow("0 is an address") << "0" << 5;
    QTest::newRow("range of one") << "5-5" << 5;
}

void TestFirmwareFlash::addressListUsage()
{
    // --osi2 as its help says (0 to 254, the device's addresses; lists and ranges): a malformed list is a
    // usage error; a good one is tried and, with no device at those addresses, ends with the link's code.
    QFETCH(QString, list);
    QFETCH(int, code);
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    ZelSimConfig cfg;
    cfg.osi2Address = 7; // absent from every list
    m_sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(m_sim->Start());
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--osi2", list, package});
    QVERIFY2(r.exitCode == code, qPrintable(r.out + r.err));
    if (code == 2)
        QVERIFY2(r.err.startsWith("sarvik-fw: --osi2 takes addresses 0 to 254"), qPrintable(r.err));
    else
        QVERIFY2(r.err.contains("no link to OSI 2 address"), qPrintable(r.err));
    QCOMPARE(m_sim->Snapshot().uploadCommands, 0);
}

void TestFirmwareFlash::deviceInItsFlasherIsRecovered()
{
    // An upload whose flasher falls silent leaves the device in its flasher (exit 7, and the command to
    // resume); that command starts at the enquiry at the upload rate and ends byte-equal to srec_cat's
    // binary of the image, the device back on its link with the new version.
    const QString image = MakeImage(2, "recover", 0x1000, 0x1800);
    QVERIFY(!image.isEmpty());
    const QString package = Pack(image, "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    ZelSimConfig cfg;
    cfg.flashedSoftwareMajor = 1;
    cfg.flashedSoftwareMinor = 2;
    m_sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(m_sim->Start());
    m_sim->SetAnswerDelayMs(2);
    const QString device = QString::fromStdString(m_sim->SlavePath());
    std::thread silencer(
        [this]
        {
            if (m_sim->WaitFor([](const ZelSimSnapshot& s) { return s.blocksWritten >= 5; },
                               std::chrono::seconds(60)))
                m_sim->SetFlasherSilent(true);
        });
    const Result failed =
        Run({"flash", "--device", device, "--baud", "9600", "--upload-baud", "57600", package});
    silencer.join();
    QCOMPARE(failed.exitCode, 7);
    const QString resume = "sarvik-fw flash --in-flasher --product zel-002 --device " + device +
                           " --baud 9600 --osi2 1 --upload-baud 57600 " + package;
    QVERIFY2(failed.err.contains(resume), qPrintable(failed.err));
    QCOMPARE(m_sim->Snapshot().mode, ZelSimMode::Flasher);
    QVERIFY(m_sim->Snapshot().flashesCompleted == 0);

    m_sim->SetFlasherSilent(false);
    m_sim->SetAnswerDelayMs(0);
    const int switches = m_sim->Snapshot().uploadCommands;
    const Result r = Run({"flash", "--in-flasher", "--product", "zel-002", "--device", device, "--baud",
                          "9600", "--osi2", "1", "--upload-baud", "57600", package});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains("Device 1 now runs version 1.2.0"), qPrintable(r.out));
    const ZelSimSnapshot s = m_sim->Snapshot();
    // No switch request: the device was in its flasher already.
    QCOMPARE(s.uploadCommands, switches);
    QCOMPARE(s.lastEraseCommand, 0xAA);
    QCOMPARE(s.flashesCompleted, 1);
    CompareFlashWithSrecCat(*m_sim, image);
}

void TestFirmwareFlash::deviceStartedInItsFlasherIsRecovered()
{
    // A product-3 device that starts in its flasher (an incomplete image after a power cycle) takes
    // --in-flasher --product zel-003: enquiry at the upload rate, erase AB, the blocks in the 32-bit mode,
    // reset; the flash equals srec_cat's binary of the image.
    const QString image = MakeImage(3, "started", 0x20000, 0x20800);
    QVERIFY(!image.isEmpty());
    const QString package = Pack(image, "1.2.0", "zel-003");
    QVERIFY(!package.isEmpty());
    ZelSimConfig cfg;
    cfg.product = 3;
    cfg.startInFlasher = true;
    cfg.flasherRate = 115200;
    m_sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(m_sim->Start());
    const Result r =
        Run({"flash", "--in-flasher", "--product", "zel-003", "--device",
             QString::fromStdString(m_sim->SlavePath()), "--upload-baud", "115200", "--no-verify", package});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    // Nothing saw the reset arrive: the result says where the device is if it does not connect again.
    QVERIFY2(r.out.contains("Device 1 written and reset, not verified (--no-verify): if it does not connect "
                            "again, it waits in its flasher"),
             qPrintable(r.out));
    const ZelSimSnapshot s = m_sim->Snapshot();
    QCOMPARE(s.uploadCommands, 0);
    QCOMPARE(s.lastEraseCommand, 0xAB);
    QCOMPARE(s.flashesCompleted, 1);
    CompareFlashWithSrecCat(*m_sim, image);
}

namespace
{
// Opens the device and takes its lock as a second program would (root passes the exclusive flag, not
// the lock); -1 when refused.
int TakePort(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

void TestFirmwareFlash::portIsHeldAcrossTheHandOver()
{
    // From the switch command to the end of the upload no second program gets the port, the pause
    // between the link's close and the flasher's open included; the upgrade completes.
    const QString image = MakeImage(2, "handover", 0x1000, 0x1400);
    QVERIFY(!image.isEmpty());
    const QString package = Pack(image, "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    const std::string path = m_sim->SlavePath();
    auto process = Start({"flash", "--device", QString::fromStdString(path), "--baud", "9600", "--upload-baud",
                          "115200", "--no-verify", package});
    QVERIFY(m_sim->WaitFor([](const ZelSimSnapshot& s) { return s.uploadCommands >= 1; },
                           std::chrono::seconds(60)));
    int taken = 0;
    int tries = 0;
    while (!m_sim->Snapshot().flashesCompleted && process->state() != QProcess::NotRunning)
    {
        const int fd = TakePort(path);
        ++tries;
        if (fd >= 0)
        {
            ++taken;
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Result r = Finish(*process);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY(tries > 10);
    QCOMPARE(taken, 0);
    CompareFlashWithSrecCat(*m_sim, image);
}

void TestFirmwareFlash::busyPortIsNamedWhenTheFlasherCannotOpenIt()
{
    // A port another program holds when the flasher opens it: the message says it is busy, not that
    // the flasher gave no valid answer.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    ZelSimConfig cfg;
    cfg.startInFlasher = true;
    m_sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(m_sim->Start());
    const std::string path = m_sim->SlavePath();
    const int held = TakePort(path);
    QVERIFY(held >= 0);
    const Result r = Run({"flash", "--in-flasher", "--product", "zel-002", "--device",
                          QString::fromStdString(path), "--upload-baud", "9600", package},
                         "C");
    ::close(held);
    QCOMPARE(r.exitCode, 7);
    QVERIFY2(r.err.contains("the port " + QString::fromStdString(path) +
                            " could not be opened for the flasher: it is busy (another program has it) or gone"),
             qPrintable(r.err));
    QVERIFY2(!r.err.contains("No valid answer from firmware flasher"), qPrintable(r.err));
}

void TestFirmwareFlash::noLinkNamesTheFlasher()
{
    // A device that answers no TLS may be waiting in its flasher: exit 5 says so and gives the resume.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    ZelSimConfig cfg;
    cfg.startInFlasher = true;
    m_sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(m_sim->Start());
    const QString device = QString::fromStdString(m_sim->SlavePath());
    const Result r = Run({"flash", "--device", device, "--baud", "9600", "--upload-baud", "9600", package}, "C");
    QCOMPARE(r.exitCode, 5);
    QVERIFY2(r.err.contains("the device at OSI 2 address 1 on " + device +
                            " may be waiting in its flasher (an upgrade that did not end, or a lost reset); then "
                            "resume with: sarvik-fw flash --in-flasher --product PRODUCT --device " +
                            device + " --baud 9600 --osi2 1 --upload-baud 9600 " + package +
                            " (PRODUCT: one of zel-002, zel-003)"),
             qPrintable(r.err));
}

void TestFirmwareFlash::noLinkAfterTheResetNamesTheFlasher()
{
    // No link after the reset (the device did not restart in time, as after a lost reset) is exit 8,
    // which says the device may still wait in its flasher and names its product in the resume.
    const QString package = Pack(MakeImage(2, "lostreset", 0x1000, 0x1100), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    ZelSimConfig cfg;
    cfg.restartMs = 20000;
    m_sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(m_sim->Start());
    const QString device = QString::fromStdString(m_sim->SlavePath());
    const Result r =
        Run({"flash", "--device", device, "--baud", "9600", "--upload-baud", "115200", package}, "C");
    QCOMPARE(r.exitCode, 8);
    QVERIFY2(r.err.contains("may be waiting in its flasher (an upgrade that did not end, or a lost reset); then "
                            "resume with: sarvik-fw flash --in-flasher --product zel-002 --device " +
                            device),
             qPrintable(r.err));
}

void TestFirmwareFlash::inFlasherAgainstARunningDevice()
{
    // --in-flasher against a device that runs normally: the flasher did not answer, and the message says
    // the device may run normally or listen at another rate, not that it is left in its flasher.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    const QString device = QString::fromStdString(m_sim->SlavePath());
    const Result r = Run({"flash", "--in-flasher", "--product", "zel-002", "--device", device, "--upload-baud",
                          "9600", package},
                         "C");
    QCOMPARE(r.exitCode, 7);
    QVERIFY2(r.err.contains("the flasher on " + device +
                            " did not answer at 9600 bit/s: the device may be running normally (Connect shows "
                            "it), or its flasher listens at another rate (change --upload-baud)"),
             qPrintable(r.err));
    QVERIFY2(!r.err.contains("is left in its flasher"), qPrintable(r.err));
}

void TestFirmwareFlash::inFlasherWithTheWrongProductNamesWhatToChange()
{
    // A flasher that refuses the erase of the product named: the hint says to change --product.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    ZelSimConfig cfg;
    cfg.product = 3;
    cfg.startInFlasher = true;
    cfg.flasherRate = 9600;
    m_sim = std::make_unique<ZelSimulator>(cfg);
    QVERIFY(m_sim->Start());
    const QString device = QString::fromStdString(m_sim->SlavePath());
    const Result r = Run({"flash", "--in-flasher", "--product", "zel-002", "--device", device, "--upload-baud",
                          "9600", package},
                         "C");
    QCOMPARE(r.exitCode, 7);
    QVERIFY2(r.err.contains("(if the device is no zel-002, change --product: one of zel-002, zel-003)"),
             qPrintable(r.err));
}

void TestFirmwareFlash::interruptedUploadSaysHowToResume_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP (terminal closed)") << int(SIGHUP);
}

void TestFirmwareFlash::interruptedUploadSaysHowToResume()
{
    // A stop signal during the upload: the block in flight is answered before the port closes, the tool
    // says the device is left in its flasher and how to resume, writes the report and exits 9 within a
    // few seconds (the block in flight takes milliseconds); the resume ends byte-equal.
    QFETCH(int, signal);
    const QString image = MakeImage(2, "interrupt", 0x1000, 0x5000);
    QVERIFY(!image.isEmpty());
    const QString package = Pack(image, "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    m_sim->SetAnswerDelayMs(10);
    const QString device = QString::fromStdString(m_sim->SlavePath());
    const QString report = m_dir.filePath("interrupted.json");
    QFile::remove(report);
    auto process = Start({"flash", "--device", device, "--baud", "9600", "--upload-baud", "115200", "--no-verify",
                          "--report", report, package});
    QVERIFY(m_sim->WaitFor([](const ZelSimSnapshot& s) { return s.blocksWritten >= 10; },
                           std::chrono::seconds(60)));
    QElapsedTimer sinceInterrupt;
    sinceInterrupt.start();
    ::kill(static_cast<pid_t>(process->processId()), signal);
    const Result r = Finish(*process);
    // A generous bound for a loaded machine: the block in flight is answered in milliseconds.
    QVERIFY2(sinceInterrupt.elapsed() < 10000, qPrintable(QString("%1 ms").arg(sinceInterrupt.elapsed())));
    QCOMPARE(r.exitCode, 9);
    QVERIFY2(r.err.contains(
                 "interrupted: the device at OSI 2 address 1 on " + device +
                 " is left in its flasher; resume with: sarvik-fw flash --in-flasher --product zel-002"),
             qPrintable(r.err));
    QVERIFY2(r.err.contains("stopping: waiting for the answer to the block in flight"), qPrintable(r.err));
    // The port is released and the last block sent was answered, none sent after.
    QVERIFY(m_sim->WaitFor([](const ZelSimSnapshot& s) { return s.slaveOpeners == 0; },
                           std::chrono::seconds(10)));
    ZelSimSnapshot s = m_sim->Snapshot();
    QCOMPARE(s.mode, ZelSimMode::Flasher);
    QCOMPARE(s.flasherSent.size(), s.flasherReceived.size());
    QVERIFY(s.blocksWritten < 512);
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(root["interrupted"].toBool(), true);
    QCOMPARE(root["exitStatus"].toInt(), 9);
    QCOMPARE(root["devices"].toArray().first().toObject()["leftInFlasher"].toBool(), true);

    m_sim->SetAnswerDelayMs(0);
    const Result resumed = Run({"flash", "--in-flasher", "--product", "zel-002", "--device", device, "--baud",
                                "9600", "--upload-baud", "115200", "--no-verify", package});
    QVERIFY2(resumed.exitCode == 0, qPrintable(resumed.out + resumed.err));
    CompareFlashWithSrecCat(*m_sim, image);
}

void TestFirmwareFlash::interruptAfterAFailedDeviceIsStillAnInterrupt()
{
    // --osi2 2,1: no device at 2 (5), then SIGINT while 1 uploads: the run was interrupted, so the exit
    // status is 9, not the earlier failure's.
    const QString package = Pack(MakeImage(2, "after-failure", 0x1000, 0x5000), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    m_sim->SetAnswerDelayMs(10);
    auto process = Start({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--upload-baud", "115200", "--no-verify", "--osi2", "2,1", package});
    QVERIFY(m_sim->WaitFor([](const ZelSimSnapshot& s) { return s.blocksWritten >= 10; },
                           std::chrono::seconds(60)));
    ::kill(static_cast<pid_t>(process->processId()), SIGINT);
    const Result r = Finish(*process);
    QVERIFY2(r.exitCode == 9, qPrintable(QString::number(r.exitCode) + "\n" + r.out + r.err));
    QVERIFY2(r.err.contains("no link to OSI 2 address 2"), qPrintable(r.err));
}

void TestFirmwareFlash::reportCountsEachUpgradesRepetitions()
{
    // The report's repetitions and time-outs are each upgrade's own: --osi2 1,1 upgrades the device
    // twice on one port; the first upload, whose one block answer the flasher withholds, shows one
    // repetition and one time-out, the clean second one none (not the first's again).
    const QString package = Pack(MakeImage(2, "counts", 0x1000, 0x2000), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    std::thread dropper(
        [this]
        {
            if (m_sim->WaitFor([](const ZelSimSnapshot& s) { return s.blocksWritten >= 5; },
                               std::chrono::seconds(60)))
                m_sim->DropNextFlasherAnswers(1);
        });
    const QString report = m_dir.filePath("counts.json");
    const Result r =
        Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
             "--upload-baud", "115200", "--no-verify", "--osi2", "1,1", "--report", report, package});
    dropper.join();
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    const ZelSimSnapshot s = m_sim->Snapshot();
    QCOMPARE(s.flasherAnswersDropped, 1);
    QCOMPARE(s.flashesCompleted, 2);
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray devices = QJsonDocument::fromJson(file.readAll()).object()["devices"].toArray();
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices[0].toObject()["repetitions"].toInt(), 1);
    QCOMPARE(devices[0].toObject()["timeouts"].toInt(), 1);
    QCOMPARE(devices[1].toObject()["repetitions"].toInt(), 0);
    QCOMPARE(devices[1].toObject()["timeouts"].toInt(), 0);
}

void TestFirmwareFlash::secondSignalDuringTheEraseEndsAtOnce()
{
    // The first signal while the erase runs says what the tool waits for and how long at most; a second
    // ends the run at once (not after the erase), naming the device left in its flasher.
    const QString package = Pack(MakeImage(2, "erase", 0x1000, 0x1100), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    const QByteArray waiting = "stopping: waiting for the erase's answer (at most 45 s); a second signal ends at "
                               "once and leaves the device in its flasher";
    // On a starved machine the simulator may answer an enquiry so late that its answer meets the
    // erase; the tool then rightly programs again from the enquiry, where a signal has nothing to wait
    // for. Such an attempt proves nothing here and is made again.
    const QByteArray redo = "ambiguous, programming the flash again";
    for (int attempt = 1;; ++attempt)
    {
        ZelSimConfig cfg;
        cfg.eraseMs = 10000;
        m_sim = std::make_unique<ZelSimulator>(cfg);
        QVERIFY(m_sim->Start());
        const QString device = QString::fromStdString(m_sim->SlavePath());
        auto process =
            Start({"flash", "--device", device, "--baud", "9600", "--upload-baud", "115200", package});
        // The signal goes once the flasher has the erase command (its erase count grows only at the end).
        QVERIFY(m_sim->WaitFor(
            [](const ZelSimSnapshot& s)
            {
                return std::any_of(s.flasherReceived.begin(), s.flasherReceived.end(),
                                   [](const ZelSimFrame& f) { return f.bytes.size() > 2 && f.bytes[2] == 0xAA; });
            },
            std::chrono::seconds(60)));
        const auto pid = static_cast<pid_t>(process->processId());
        ::kill(pid, SIGINT);
        QByteArray err;
        QElapsedTimer told;
        told.start();
        while (!err.contains(waiting) && !err.contains(redo) && told.elapsed() < 5000)
        {
            process->waitForReadyRead(100);
            err += process->readAllStandardError();
        }
        if (!err.contains(waiting) && err.contains(redo) && attempt < 3)
        {
            QVERIFY(process->state() == QProcess::NotRunning || process->waitForFinished(30000));
            qInfo("attempt %d: the run was redone before the signal; once more", attempt);
            continue;
        }
        QVERIFY2(err.contains(waiting), err.constData());
        QElapsedTimer second;
        second.start();
        ::kill(pid, SIGINT);
        QVERIFY(process->state() == QProcess::NotRunning || process->waitForFinished(30000));
        // The erase takes 10 s in all; the second signal did not wait for it.
        QCOMPARE(m_sim->Snapshot().erases, 0);
        QVERIFY2(second.elapsed() < 5000, qPrintable(QString::number(second.elapsed())));
        QCOMPARE(process->exitCode(), 9);
        err += process->readAllStandardError();
        QVERIFY2(err.contains("interrupted: the device at OSI 2 address 1 on " + device.toUtf8() +
                              " is left in its flasher; resume with:"),
                 err.constData());
        QVERIFY(m_sim->WaitFor([](const ZelSimSnapshot& s) { return s.slaveOpeners == 0; },
                               std::chrono::seconds(10)));
        break;
    }
}

void TestFirmwareFlash::signalInTheResetPauseSaysTheUpgradeCompleted()
{
    // A signal in the pause after the reset command lets the upgrade end and says that it completed and
    // that the version was not checked.
    const QString image = MakeImage(2, "resetpause", 0x1000, 0x1100);
    QVERIFY(!image.isEmpty());
    const QString package = Pack(image, "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    const QString device = QString::fromStdString(m_sim->SlavePath());
    auto process = Start({"flash", "--device", device, "--baud", "9600", "--upload-baud", "115200", package});
    QVERIFY(m_sim->WaitFor([](const ZelSimSnapshot& s) { return s.flasherResets >= 1; },
                           std::chrono::seconds(60)));
    ::kill(static_cast<pid_t>(process->processId()), SIGINT);
    const Result r = Finish(*process);
    QCOMPARE(r.exitCode, 9);
    QVERIFY2(r.err.contains("interrupted after the upgrade completed: the device at OSI 2 address 1 on " +
                            device + " is written and reset; its version was not checked"),
             qPrintable(r.err));
    QCOMPARE(m_sim->Snapshot().flashesCompleted, 1);
    CompareFlashWithSrecCat(*m_sim, image);
}

void TestFirmwareFlash::signalDuringTheVersionCheckSaysTheUpgradeCompleted()
{
    // SIGINT while the tool connects again after the reset (the device back in its normal mode, its
    // answers garbled): exit 9 within seconds, standard error and the report both say the upgrade
    // completed and its version was not checked.
    const QString image = MakeImage(2, "versioncheck", 0x1000, 0x1100);
    QVERIFY(!image.isEmpty());
    const QString package = Pack(image, "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    const QString device = QString::fromStdString(m_sim->SlavePath());
    const QString report = m_dir.filePath("versioncheck.json");
    QFile::remove(report);
    auto process = Start({"flash", "--device", device, "--baud", "9600", "--upload-baud", "115200",
                          "--report", report, package});
    // Every link answer garbled from the reset on: the link after the restart never comes up (bytes
    // keep coming, so the signal is not held back under ThreadSanitizer as on a silent line).
    QVERIFY(m_sim->WaitFor([](const ZelSimSnapshot& s) { return s.flasherResets >= 1; },
                           std::chrono::seconds(60)));
    m_sim->SetCorruptRatio(1.0, 33);
    QVERIFY(m_sim->WaitFor([](const ZelSimSnapshot& s) { return s.mode == ZelSimMode::Link; },
                           std::chrono::seconds(10)));
    // The tool polls the restarted device before the signal comes.
    const std::size_t before = m_sim->Snapshot().received.size();
    QVERIFY(m_sim->WaitFor([before](const ZelSimSnapshot& s) { return s.received.size() > before; },
                           std::chrono::seconds(10)));
    QElapsedTimer sinceInterrupt;
    sinceInterrupt.start();
    ::kill(static_cast<pid_t>(process->processId()), SIGINT);
    const Result r = Finish(*process);
    // Well inside the 10 s the reconnection may take.
    QVERIFY2(sinceInterrupt.elapsed() < 8000, qPrintable(QString("%1 ms").arg(sinceInterrupt.elapsed())));
    QVERIFY2(r.exitCode == 9, qPrintable(QString::number(r.exitCode) + "\n" + r.out + r.err));
    const QString said = "interrupted after the upgrade completed: the device at OSI 2 address 1 on " +
                         device + " is written and reset; its version was not checked";
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    QVERIFY2(!r.out.contains(said), qPrintable(r.out));
    QVERIFY2(!r.out.contains("now runs version"), qPrintable(r.out));
    QCOMPARE(m_sim->Snapshot().flashesCompleted, 1);

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(root["interrupted"].toBool(), true);
    QCOMPARE(root["exitStatus"].toInt(), 9);
    const QJsonObject d = root["devices"].toArray().first().toObject();
    QCOMPARE(d["done"].toBool(), true);
    QCOMPARE(d["exitStatus"].toInt(), 9);
    QCOMPARE(d["outcome"].toString(), QString("written, not verified"));
    QCOMPARE(d["failedStep"].toString(), QString("verify"));
    QVERIFY2(d["message"].toString().contains(said), qPrintable(d["message"].toString()));
    QCOMPARE(d["leftInFlasher"].toBool(), false);
    QCOMPARE(d["bytesWritten"].toInt(), 0x100);
    QCOMPARE(d["versionAfter"].toString(), QString());
    CompareFlashWithSrecCat(*m_sim, image);
}

void TestFirmwareFlash::interruptedDevicesCarryTheSameKeys_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("failedStep");
    QTest::newRow("mid-upload") << "upload"
                                << "interrupted"
                                << "upload";
    QTest::newRow("while connecting") << "connect"
                                      << "interrupted"
                                      << "connect";
    QTest::newRow("during the version check") << "verify"
                                              << "written, not verified"
                                              << "verify";
    QTest::newRow("never started, several ports") << "never"
                                                  << "not started"
                                                  << "";
}

void TestFirmwareFlash::interruptedDevicesCarryTheSameKeys()
{
    // A device of an interrupted run, stopped midway or never started, carries in the report the same
    // keys as a device of a completed run, with exit status 9 and an outcome that says how far it came.
    QFETCH(QString, way);
    QFETCH(QString, outcome);
    QFETCH(QString, failedStep);
    const QStringList completed = CompletedDeviceKeys();
    QVERIFY(completed.contains("exitStatus") && completed.contains("outcome") &&
            completed.contains("message"));
    const bool longImage = way == "upload" || way == "never";
    const QString package =
        Pack(MakeImage(2, "keys-" + way, 0x1000, longImage ? 0x5000 : 0x1100), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    std::vector<std::unique_ptr<ZelSimulator>> sims;
    for (int i = 0; i < (way == "never" ? 2 : 1); ++i)
    {
        sims.push_back(std::make_unique<ZelSimulator>(ZelSimConfig{}));
        QVERIFY(sims.back()->Start());
        if (longImage)
            sims.back()->SetAnswerDelayMs(10);
        // Every answer garbled: the link never comes up, but bytes keep coming (a silent line would
        // hold a stop signal back under ThreadSanitizer, which delivers it at the reader's next call).
        if (way == "connect")
            sims.back()->SetCorruptRatio(1.0, 33);
    }
    const QString report = m_dir.filePath("keys-" + way + ".json");
    QFile::remove(report);
    QStringList arguments{"flash", "--baud", "9600", "--upload-baud", "115200", "--report", report};
    for (const auto& sim : sims)
        arguments << "--device" << QString::fromStdString(sim->SlavePath());
    if (way == "never")
        arguments << "--no-verify"
                  << "--osi2"
                  << "1,2";
    auto process = Start(arguments << package);
    for (const auto& sim : sims)
    {
        if (way == "verify")
        {
            QVERIFY(sim->WaitFor([](const ZelSimSnapshot& s) { return s.flasherResets >= 1; },
                                 std::chrono::seconds(60)));
            sim->SetCorruptRatio(1.0, 33);
            QVERIFY(sim->WaitFor([](const ZelSimSnapshot& s) { return s.mode == ZelSimMode::Link; },
                                 std::chrono::seconds(10)));
        }
        else if (longImage)
        {
            QVERIFY(sim->WaitFor([](const ZelSimSnapshot& s) { return s.blocksWritten >= 10; },
                                 std::chrono::seconds(60)));
        }
        // The tool is polling (or uploading) when the signal comes.
        const std::size_t before = sim->Snapshot().received.size() + sim->Snapshot().flasherReceived.size();
        QVERIFY(sim->WaitFor([before](const ZelSimSnapshot& s)
                             { return s.received.size() + s.flasherReceived.size() > before; },
                             std::chrono::seconds(10)));
    }
    ::kill(static_cast<pid_t>(process->processId()), SIGINT);
    const Result r = Finish(*process);
    QVERIFY2(r.exitCode == 9, qPrintable(QString::number(r.exitCode) + "\n" + r.out + r.err));

    const QJsonArray devices = ReportDevices(report);
    QCOMPARE(devices.size(), way == "never" ? 4 : 1);
    for (const QJsonValue& value : devices)
    {
        const QJsonObject d = value.toObject();
        QCOMPARE(d.keys(), completed);
        QCOMPARE(d["exitStatus"].toInt(), 9);
    }
    // The device of this way out: the second address of the first port when it was never started.
    const QJsonObject d = devices[way == "never" ? 1 : 0].toObject();
    QCOMPARE(d["outcome"].toString(), outcome);
    QCOMPARE(d["failedStep"].toString(), failedStep);
    QCOMPARE(d["done"].toBool(), way == "verify");
    if (way == "never")
    {
        QCOMPARE(d["osi2"].toInt(), 2);
        QVERIFY(d["start"].isNull());
        QVERIFY(d["signature"].isNull());
        QCOMPARE(d["message"].toString(), QString());
    }
    else
    {
        // What standard error said about this device, the same words.
        QVERIFY(!d["start"].toString().isEmpty());
        const QString message = d["message"].toString();
        QVERIFY2(message.startsWith("interrupted"), qPrintable(message));
        QVERIFY2(r.err.contains(message), qPrintable(message + "\n" + r.err));
    }
}

void TestFirmwareFlash::severalPortsAtOnce()
{
    // Four ports at once: one flasher vanishes mid-upload (7), one device refuses the switch (6); the
    // other two end byte-equal to srec_cat's binary, the report holds all four with their results, and
    // the exit status is the first failure's in the order the ports were named.
    const QString image = MakeImage(2, "ports", 0x1000, 0x3000);
    QVERIFY(!image.isEmpty());
    const QString package = Pack(image, "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    std::vector<std::unique_ptr<ZelSimulator>> sims;
    for (int i = 0; i < 4; ++i)
    {
        ZelSimConfig cfg;
        cfg.ignoreUploadCommand = i == 2;
        cfg.flashedSoftwareMajor = 1;
        cfg.flashedSoftwareMinor = 2;
        sims.push_back(std::make_unique<ZelSimulator>(cfg));
        QVERIFY(sims.back()->Start());
    }
    sims[1]->SetAnswerDelayMs(3);
    std::thread vanisher(
        [&]
        {
            if (sims[1]->WaitFor([](const ZelSimSnapshot& s) { return s.blocksWritten >= 20; },
                                 std::chrono::seconds(60)))
                sims[1]->Vanish();
        });
    const QString report = m_dir.filePath("ports.json");
    QStringList arguments{"flash", "--baud", "9600", "--upload-baud", "115200", "--report", report};
    for (const auto& sim : sims)
        arguments << "--device" << QString::fromStdString(sim->SlavePath());
    const Result r = Run(arguments << package);
    vanisher.join();
    QVERIFY2(r.exitCode == 7, qPrintable(r.out + r.err));
    CompareFlashWithSrecCat(*sims[0], image);
    CompareFlashWithSrecCat(*sims[3], image);
    // Each port's lines carry its name.
    QVERIFY2(
        r.out.contains(QString::fromStdString(sims[3]->SlavePath()) + ": Device 1 now runs version 1.2.0"),
        qPrintable(r.out));

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject root = doc.object();
    QCOMPARE(root["exitStatus"].toInt(), 7);
    QCOMPARE(root["interrupted"].toBool(), false);
    QCOMPARE(root["package"].toObject()["product"].toString(), QString("zel-002"));
    QCOMPARE(root["package"].toObject()["version"].toString(), QString("1.2.0"));
    QCOMPARE(root["package"].toObject()["fingerprint"].toString().size(), 32);
    const QJsonArray devices = root["devices"].toArray();
    QCOMPARE(devices.size(), 4);
    const int codes[] = {0, 7, 6, 0};
    const char* steps[] = {"", "upload", "switch", ""};
    for (int i = 0; i < 4; ++i)
    {
        const QJsonObject d = devices[i].toObject();
        QCOMPARE(d["port"].toString(), QString::fromStdString(sims[i]->SlavePath()));
        QCOMPARE(d["osi2"].toInt(), 1);
        QCOMPARE(d["done"].toBool(), true);
        QCOMPARE(d["exitStatus"].toInt(), codes[i]);
        QCOMPARE(d["failedStep"].toString(), QString(steps[i]));
        QCOMPARE(d["product"].toString(), QString("zel-002"));
        QCOMPARE(d["identifier"].toString(), QString("5A454C00 - 00021020 - 30405060"));
        QCOMPARE(d["versionBefore"].toString(), QString("1.0.0"));
        QCOMPARE(d["versionAfter"].toString(), codes[i] == 0 ? QString("1.2.0") : QString());
        QVERIFY(!d["start"].toString().isEmpty());
    }
    QCOMPARE(devices[0].toObject()["bytesWritten"].toInt(), 0x2000);
    QCOMPARE(devices[0].toObject()["result"].toString(), QString("done"));
    QCOMPARE(devices[1].toObject()["leftInFlasher"].toBool(), true);
    QVERIFY(devices[1].toObject()["bytesWritten"].toInt() < 0x2000);
    QCOMPARE(devices[2].toObject()["message"].toString(),
             QString("Failed to switch device to programming mode!"));
}

void TestFirmwareFlash::interruptedSeveralPortsWriteTheReport()
{
    // SIGINT while two ports upload and a third waits for its second address: every port stops after
    // the block in flight and releases its line, and the report says the run was interrupted and which
    // devices are not done and left in their flasher.
    const QString image = MakeImage(2, "stop", 0x1000, 0x5000);
    QVERIFY(!image.isEmpty());
    const QString package = Pack(image, "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    std::vector<std::unique_ptr<ZelSimulator>> sims;
    for (int i = 0; i < 2; ++i)
    {
        sims.push_back(std::make_unique<ZelSimulator>(ZelSimConfig{}));
        QVERIFY(sims.back()->Start());
        sims.back()->SetAnswerDelayMs(10);
    }
    const QString report = m_dir.filePath("stop.json");
    auto process =
        Start({"flash", "--baud", "9600", "--upload-baud", "115200", "--report", report, "--device",
               QString::fromStdString(sims[0]->SlavePath()), "--device",
               QString::fromStdString(sims[1]->SlavePath()), "--no-verify", "--osi2", "1,2", package});
    for (const auto& sim : sims)
        QVERIFY(sim->WaitFor([](const ZelSimSnapshot& s) { return s.blocksWritten >= 10; },
                             std::chrono::seconds(60)));
    ::kill(static_cast<pid_t>(process->processId()), SIGINT);
    const Result r = Finish(*process);
    QVERIFY2(r.exitCode == 9, qPrintable(r.out + r.err));
    for (const auto& sim : sims)
    {
        QVERIFY(sim->WaitFor([](const ZelSimSnapshot& s) { return s.slaveOpeners == 0; },
                             std::chrono::seconds(10)));
        const ZelSimSnapshot s = sim->Snapshot();
        QCOMPARE(s.flasherSent.size(), s.flasherReceived.size());
        QVERIFY(s.blocksWritten < 512);
    }
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(root["interrupted"].toBool(), true);
    QCOMPARE(root["exitStatus"].toInt(), 9);
    const QJsonArray devices = root["devices"].toArray();
    QCOMPARE(devices.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        const QJsonObject d = devices[i].toObject();
        QCOMPARE(d["done"].toBool(), false);
        QCOMPARE(d["result"].toString(), QString("not done"));
        // Address 1 of each port was uploading; address 2 was never reached.
        QCOMPARE(d["osi2"].toInt(), i % 2 == 0 ? 1 : 2);
        QCOMPARE(d["leftInFlasher"].toBool(), i % 2 == 0);
    }
}

namespace
{
// The members of a package file, read back with the openssl-free test helpers' counterpart: unzip.
std::vector<Member> Unpack(const QString& package)
{
    std::vector<Member> members;
    for (const char* name : {"firmware.mhx", "manifest.xml", "package.sig"})
    {
        QProcess unzip;
        unzip.start("unzip", {"-p", package, name});
        if (!unzip.waitForFinished(30000) || unzip.exitCode() != 0)
            continue;
        const QByteArray data = unzip.readAllStandardOutput();
        members.push_back({name, ByteVector(data.begin(), data.end())});
    }
    return members;
}
ByteVector& MemberOf(std::vector<Member>& members, const std::string& name)
{
    for (Member& m : members)
        if (m.first == name)
            return m.second;
    static ByteVector none;
    return none;
}
} // namespace

void TestFirmwareFlash::hostilePackagesAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("state");
    const QString mismatch = "signature does not match (the package was changed after signing)";
    for (const char* hostile :
         {"firmware changed, md5 recomputed", "version raised", "other package's signature",
          "signature truncated", "signature oversized", "signature twice"})
    {
        QTest::newRow(hostile) << hostile << QStringList() << mismatch;
        QTest::newRow(qPrintable(QString(hostile) + ", required"))
            << hostile << QStringList{"--require-signature"} << mismatch;
    }
    QTest::newRow("key not trusted, required")
        << "untrusted" << QStringList{"--require-signature"} << "signed by an unknown key (";
    QTest::newRow("not signed, required") << "unsigned" << QStringList{"--require-signature"} << "not signed";
    QTest::newRow("not signed, the setting requires") << "unsigned, setting" << QStringList() << "not signed";
    QTest::newRow("trusted folder of RSA, P-256 and garbage, required")
        << "odd keys" << QStringList{"--require-signature"} << "signed by an unknown key (";
}

void TestFirmwareFlash::hostilePackagesAreRefused()
{
    // Each hostile package is refused with exit 10 and its signature's state named, before the switch
    // command: the simulated flash stays empty; the report records the state; no private key text
    // appears in any output.
    QFETCH(QString, name);
    QFETCH(QStringList, options);
    QFETCH(QString, state);
    const QString keys = m_dir.filePath("keys");
    QVERIFY(QDir().mkpath(keys));
    if (!QFile::exists(keys + "/a.pem"))
    {
        QVERIFY(Run({"keygen", "-o", keys + "/a"}).exitCode == 0);
        QVERIFY(MakeKeyPair(keys + "/b", "ed25519"));
        QVERIFY(MakeKeyPair(keys + "/rsa", "rsa"));
        QVERIFY(MakeKeyPair(keys + "/p256", "p-256"));
    }
    const QString image = MakeImage(2);
    QVERIFY(!image.isEmpty());
    const QString signedPackage = m_dir.filePath("signed.fwp");
    QFile::remove(signedPackage);
    const Result packed =
        Run({"pack", "--product", "zel-002", "--version", "1.2.0", "--date", "D", "--sign",
             keys + (name == "untrusted" ? "/b.pem" : "/a.pem"), image, "-o", signedPackage});
    QVERIFY2(packed.exitCode == 0, qPrintable(packed.err));
    std::vector<Member> members = Unpack(signedPackage);
    QCOMPARE(members.size(), std::size_t(3));
    const ByteVector firmware = MemberOf(members, "firmware.mhx");
    const ByteVector manifest = MemberOf(members, "manifest.xml");
    QStringList trust{"--trust", keys + "/a.pub.pem"};
    if (name == "firmware changed, md5 recomputed")
    {
        ByteVector changed = Bytes(Lines({Record('2', 0x7000, {0xAA, 0xBB})}));
        changed.insert(changed.end(), firmware.begin(), firmware.end());
        MemberOf(members, "firmware.mhx") = changed;
        MemberOf(members, "manifest.xml") = Bytes(Manifest(Md5Upper(changed), "1.2.0", "zel-002", "D"));
    }
    else if (name == "version raised")
        MemberOf(members, "manifest.xml") = Bytes(Manifest(Md5Upper(firmware), "9.0.0", "zel-002", "D"));
    else if (name == "other package's signature")
    {
        const ByteVector other = Bytes(Manifest(Md5Upper(firmware), "1.1.0", "zel-002", "D"));
        MemberOf(members, "package.sig") = SignatureMember(keys + "/a.pem", other, firmware);
    }
    else if (name == "signature truncated")
        MemberOf(members, "package.sig").resize(MemberOf(members, "package.sig").size() / 2);
    else if (name == "signature oversized")
        MemberOf(members, "package.sig").resize(64 * 1024, 'x');
    else if (name == "signature twice")
        members.push_back(members.back());
    else if (name.startsWith("unsigned"))
        members.pop_back();
    else if (name == "odd keys")
        trust =
            QStringList{"--trust", keys + "/rsa.pub.pem", "--trust", keys + "/p256.pub.pem", "--trust", image,
                        "--trust", keys + "/a.pem"};
    if (name == "unsigned, setting")
        WriteSettings({"firmware/requiresignature=true"});
    const QString package = m_dir.filePath("hostile.fwp");
    QFile::remove(package);
    QVERIFY(WriteArchive(package, ArchiveFormat::Zip, members));

    StartSim(2);
    const QString report = m_dir.filePath("report.json");
    QFile::remove(report);
    const Result r = Run(QStringList{"flash", "--device", QString::fromStdString(m_sim->SlavePath()),
                                     "--baud", "9600", "--report", report}
                         << trust << options << package);
    QVERIFY2(r.exitCode == 10, qPrintable(r.out + r.err));
    QVERIFY2(r.err.contains("Programming refused: " + state), qPrintable(r.err));
    QCOMPARE(m_sim->Snapshot().uploadCommands, 0);
    QVERIFY(m_sim->FlashSegments().empty());
    if (name == "odd keys")
    {
        for (const QString& file :
             {"rsa.pub.pem' skipped: is not an Ed25519 public key",
              "p256.pub.pem' skipped: is not an Ed25519 public key", "a.pem' skipped: holds a private key",
              "image2.srec' skipped: holds no public key in PEM"})
            QVERIFY2(r.err.contains(file), qPrintable(r.err));
    }
    QFile privateKey(keys + "/a.pem");
    QVERIFY(privateKey.open(QIODevice::ReadOnly));
    for (const QByteArray& line : privateKey.readAll().split('\n'))
        if (line.size() > 8 && !line.startsWith("-----"))
            QVERIFY(!(r.out + r.err + packed.out + packed.err).contains(QString::fromLatin1(line)));
}

void TestFirmwareFlash::signedPackageFlashesUnderRequireSignature()
{
    // A package packed with --sign and a key of openssl genpkey flashes under --require-signature with
    // the public key trusted through the settings' folder: the flash equals srec_cat's binary of the
    // image, and the report records the state, the key id and the key file per device.
    const QString keys = m_dir.filePath("genpkey");
    QVERIFY(QDir().mkpath(keys));
    QVERIFY(MakeKeyPair(keys + "/signer", "ed25519"));
    const QString folder = m_dir.filePath("trusted");
    QVERIFY(QDir().mkpath(folder));
    QFile::remove(folder + "/signer.pub.pem");
    QVERIFY(QFile::copy(keys + "/signer.pub.pem", folder + "/signer.pub.pem"));
    WriteSettings({"firmware/trustedkeys=" + folder});
    const QString image = MakeImage(2, "signed-image", 0x1000, 0x1400);
    const QString package = m_dir.filePath("signed-ok.fwp");
    QFile::remove(package);
    const Result packed = Run({"pack", "--product", "zel-002", "--version", "1.2.0", "--date", "D", "--sign",
                               keys + "/signer.pem", image, "-o", package});
    QVERIFY2(packed.exitCode == 0, qPrintable(packed.err));
    const std::string id = KeyIdOf(keys + "/signer.pub.pem");
    QVERIFY(packed.out.contains(QString::fromStdString("Signed with the key " + id)));
    const Result inspected = Run({"inspect", package});
    QVERIFY2(inspected.out.contains(QString::fromStdString("Signature:       signed by a trusted key (" + id +
                                                           ", signer.pub.pem)")),
             qPrintable(inspected.out));
    StartSim(2);
    const QString report = m_dir.filePath("signed-report.json");
    const Result r =
        Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
             "--upload-baud", "115200", "--no-verify", "--require-signature", "--report", report, package});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(!r.err.contains("The firmware package is"), qPrintable(r.err));
    CompareFlashWithSrecCat(*m_sim, image);
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject signature = QJsonDocument::fromJson(file.readAll())
                                      .object()["devices"]
                                      .toArray()[0]
                                      .toObject()["signature"]
                                      .toObject();
    QCOMPARE(signature["state"].toString(), QString("trusted"));
    QCOMPARE(signature["keyId"].toString(), QString::fromStdString(id));
    QCOMPARE(signature["keyFile"].toString(), folder + "/signer.pub.pem");
}

void TestFirmwareFlash::unsignedPackageFlashesWithAWarning()
{
    // Without the policy an unsigned package still flashes (exit 0, the flash written) after a warning
    // line that names the state; the report says "not-signed".
    const QString image = MakeImage(2, "unsigned-image", 0x1000, 0x1100);
    const QString package = Pack(image, "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2);
    const QString report = m_dir.filePath("unsigned-report.json");
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--upload-baud", "115200", "--no-verify", "--report", report, package});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.err.contains("warning: The firmware package is not signed: "), qPrintable(r.err));
    CompareFlashWithSrecCat(*m_sim, image);
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(file.readAll())
                 .object()["devices"]
                 .toArray()[0]
                 .toObject()["signature"]
                 .toObject()["state"]
                 .toString(),
             QString("not-signed"));
}

QTEST_GUILESS_MAIN(TestFirmwareFlash)
#include "tst_firmwareflash.moc"
