// sarvik-fw flash against the simulated device over a pseudo-terminal: full upgrades of products 2 and 3
// (flash equal to the image, the flash dump read back by inspect --raw-hex), the checks that stop before
// the switch command, dry run, verify, a silent flasher, several addresses.

#include "firmware/image/firmwareimage.h"
#include "fwtestutil.h"
#include "sim/zelsimulator.h"
#include "tests/common/processrunner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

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
    void severalAddressesEndWithATable();

private:
    Result Run(const QStringList& arguments);
    // An image of several segments (odd start, odd length, one longer than 32 bytes) made by srec_cat.
    QString MakeImage(int product);
    QString Pack(const QString& image, const QString& version, const QString& product);
    void StartSim(int product, bool flasherSilent = false);

    QTemporaryDir m_dir;
    std::unique_ptr<ZelSimulator> m_sim;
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
}

Result TestFirmwareFlash::Run(const QStringList& arguments)
{
    // A settings store of its own, so no user's settings change the defaults.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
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
    // is no terminal is plain lines.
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
    QVERIFY(!r.out.contains('\r'));
    QVERIFY2(r.out.contains("100%  "), qPrintable(r.out));
    QVERIFY(r.out.contains("All done"));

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
    // A flasher that never answers ends with the flasher's exit code and the window's words for it.
    const QString package = Pack(MakeImage(2), "1.2.0", "zel-002");
    QVERIFY(!package.isEmpty());
    StartSim(2, true);
    const Result r = Run({"flash", "--device", QString::fromStdString(m_sim->SlavePath()), "--baud", "9600",
                          "--upload-baud", "9600", package});
    QCOMPARE(r.exitCode, 7);
    QCOMPARE(r.err, QString("sarvik-fw: No valid answer from firmware flasher!\n"));
    QCOMPARE(m_sim->Snapshot().uploadCommands, 1);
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

QTEST_GUILESS_MAIN(TestFirmwareFlash)
#include "tst_firmwareflash.moc"
