// sarvik-fw flash through real serial device servers on 127.0.0.1 in front of the simulated device:
// ser2net and pyserial's server in RFC 2217 mode upgrade both products with the rate switch, ending
// byte-equal to srec_cat's binary of an image full of 0xFF; ser2net's raw socket refuses the upgrade
// before the switch; a server killed mid-upload fails the run in time, and --in-flasher resumes
// through the restarted server.

#include "sim/zelsimulator.h"
#include "tests/common/processrunner.h"
#include "tests/common/serialservers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>

#ifndef SARVIK_FW
#define SARVIK_FW ""
#endif
#ifndef SARVIK_SREC_CAT
#define SARVIK_SREC_CAT ""
#endif

using servertest::Server;
Q_DECLARE_METATYPE(Server::Kind)

class TestFirmwareFlashRemote : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void upgradeThroughRfc2217_data();
    void upgradeThroughRfc2217();
    void rawSocketRefusesTheUpgrade();
    void networkProblemInTheUsersLanguage_data();
    void networkProblemInTheUsersLanguage();
    void serverKilledMidUploadThenResume();
    void extraDelayCoversASlowNetwork();

private:
    ProcessResult Run(const QStringList& arguments);
    std::unique_ptr<QProcess> Start(const QStringList& arguments);
    // 0xFF throughout its first kilobyte (0xFF 0xFF pairs in every block), random bytes after it.
    QString MakeImage(int product, const QString& name, std::uint32_t from, std::uint32_t to);
    QString Pack(const QString& image, int product);
    void CompareFlashWithSrecCat(ZelSimulator& sim, const QString& image);

    QTemporaryDir m_dir;
};

void TestFirmwareFlashRemote::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::exists(QString::fromUtf8(SARVIK_FW)));
    if (QString::fromUtf8(SARVIK_SREC_CAT).isEmpty())
        QSKIP("srec_cat (package srecord) is not installed");
}

ProcessResult TestFirmwareFlashRemote::Run(const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    return RunProcess(QString::fromUtf8(SARVIK_FW), arguments, 180000, {}, env);
}

std::unique_ptr<QProcess> TestFirmwareFlashRemote::Start(const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    process->setProcessEnvironment(env);
    process->start(QString::fromUtf8(SARVIK_FW), arguments);
    process->waitForStarted(10000);
    return process;
}

QString TestFirmwareFlashRemote::MakeImage(int product, const QString& name, std::uint32_t from,
                                           std::uint32_t to)
{
    const QString path = m_dir.filePath(name + ".srec");
    const std::uint32_t ff = from + 0x400;
    QProcess srec;
    srec.start(QString::fromUtf8(SARVIK_SREC_CAT),
               {"-generate", "0x" + QString::number(from, 16), "0x" + QString::number(ff, 16), "-constant",
                "0xFF", "-generate", "0x" + QString::number(ff, 16), "0x" + QString::number(to, 16),
                "-random", "-o", path, "-motorola", product == 2 ? "-address-length=3" : "-address-length=4",
                "-disable=data-count"});
    if (!srec.waitForFinished(30000) || srec.exitCode() != 0)
        return QString();
    return path;
}

QString TestFirmwareFlashRemote::Pack(const QString& image, int product)
{
    const QString out = m_dir.filePath(QFileInfo(image).baseName() + ".fwp");
    QFile::remove(out);
    const ProcessResult r = Run({"pack", "--product", product == 2 ? "zel-002" : "zel-003", "--version",
                                 "1.2.0", "--date", "D", image, "-o", out});
    return r.exitCode == 0 ? out : QString();
}

void TestFirmwareFlashRemote::CompareFlashWithSrecCat(ZelSimulator& sim, const QString& image)
{
    const auto segments = sim.FlashSegments();
    QVERIFY(!segments.empty());
    const std::uint32_t from = segments.begin()->first;
    const std::uint32_t to = segments.rbegin()->first + std::uint32_t(segments.rbegin()->second.size());
    const QString dump = m_dir.filePath(QFileInfo(image).baseName() + "-flash.bin");
    QVERIFY(sim.WriteFlash(dump.toStdString()));
    QFile file(dump);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray flash = file.readAll();
    const QString out = m_dir.filePath(QFileInfo(image).baseName() + "-srec_cat.bin");
    QProcess srec;
    srec.start(QString::fromUtf8(SARVIK_SREC_CAT),
               {image, "-fill", "0xFF", "0x" + QString::number(from, 16), "0x" + QString::number(to, 16),
                "-offset", "-0x" + QString::number(from, 16), "-o", out, "-binary"});
    QVERIFY(srec.waitForFinished(30000) && srec.exitCode() == 0);
    QFile expected(out);
    QVERIFY(expected.open(QIODevice::ReadOnly));
    const QByteArray bytes = expected.readAll();
    QCOMPARE(flash.size(), bytes.size());
    QVERIFY(flash == bytes);
}

void TestFirmwareFlashRemote::upgradeThroughRfc2217_data()
{
    QTest::addColumn<Server::Kind>("kind");
    QTest::addColumn<int>("product");
    QTest::newRow("ser2net, product 2") << Server::Ser2NetRfc2217 << 2;
    QTest::newRow("ser2net, product 3") << Server::Ser2NetRfc2217 << 3;
    QTest::newRow("pyserial, product 2") << Server::PySerialRfc2217 << 2;
    QTest::newRow("pyserial, product 3") << Server::PySerialRfc2217 << 3;
}

void TestFirmwareFlashRemote::upgradeThroughRfc2217()
{
    // The link at 9600 8E1, the flasher at 115200 8N1 set through the server: the flash ends equal to
    // srec_cat's binary, 0xFF bytes and the flasher's acknowledgements through the escaping unharmed.
    QFETCH(Server::Kind, kind);
    QFETCH(int, product);
    const QString image =
        MakeImage(product, QString("remote%1-%2").arg(product).arg(int(kind)), 0x1000, 0x1800);
    QVERIFY(!image.isEmpty());
    const QString package = Pack(image, product);
    QVERIFY(!package.isEmpty());
    ZelSimConfig cfg;
    cfg.product = product;
    cfg.flasherAckWithFF = product == 3; // 06 FF, the IAC byte, from the flasher
    ZelSimulator sim(cfg);
    QVERIFY(sim.Start());
    Server server;
    START_SERVER(server, kind, {sim.SlavePath()});
    const ProcessResult r = Run({"flash", "--device", QString::fromStdString(server.Url()), "--baud", "9600",
                                 "--upload-baud", "115200", "--no-verify", package});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    // Progress goes to stderr, the results to stdout.
    QVERIFY2(r.err.contains("All done"), qPrintable(r.err));
    CompareFlashWithSrecCat(sim, image);
}

void TestFirmwareFlashRemote::rawSocketRefusesTheUpgrade()
{
    // Over a raw socket the upgrade is refused with the reason and the way out, and the device is
    // never told to switch to its flasher.
    const QString image = MakeImage(2, "raw", 0x1000, 0x1800);
    const QString package = Pack(image, 2);
    QVERIFY(!package.isEmpty());
    ZelSimulator sim;
    QVERIFY(sim.Start());
    Server server;
    START_SERVER(server, Server::Ser2NetRaw, {sim.SlavePath()});
    const ProcessResult r = Run({"flash", "--device", QString::fromStdString(server.Url()), "--baud", "9600",
                                 "--upload-baud", "9600", "--no-verify", package});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("cannot run over a raw socket (socket://)"), qPrintable(r.err));
    QVERIFY2(r.err.contains("RFC 2217 mode (rfc2217://)"), qPrintable(r.err));
    const ZelSimSnapshot s = sim.Snapshot();
    QVERIFY(s.mode != ZelSimMode::Flasher);
    QCOMPARE(s.flasherReceived.size(), std::size_t(0));
    QCOMPARE(s.blocksWritten, 0);
}

void TestFirmwareFlashRemote::networkProblemInTheUsersLanguage_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("reason");
    QTest::newRow("English") << "C"
                             << "refused the connection (no server on that port)";
    QTest::newRow("German") << "de_DE.UTF-8"
                            << "hat die Verbindung abgelehnt (kein Server an diesem Port)";
}

void TestFirmwareFlashRemote::networkProblemInTheUsersLanguage()
{
    // The network port's own words (here: nobody listens on the server's port) come in the language
    // the tool runs in, naming the server.
    QFETCH(QString, lang);
    QFETCH(QString, reason);
    const QString image = MakeImage(2, "language", 0x1000, 0x1800);
    const QString package = Pack(image, 2);
    QVERIFY(!package.isEmpty());
    const QString server = "127.0.0.1:" + QString::number(servertest::FreePort());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        env.remove(name);
    env.insert("LANG", lang);
    const ProcessResult r =
        RunProcess(QString::fromUtf8(SARVIK_FW),
                   {"flash", "--device", "rfc2217://" + server, "--no-verify", package}, 60000, {}, env);
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.err.contains(server + " " + reason), qPrintable(r.err));
}

void TestFirmwareFlashRemote::serverKilledMidUploadThenResume()
{
    // ser2net killed while blocks go out: the run fails within the time-outs, saying how to resume;
    // --in-flasher through the restarted server ends byte-equal.
    const QString image = MakeImage(2, "killed", 0x1000, 0x5000);
    const QString package = Pack(image, 2);
    QVERIFY(!package.isEmpty());
    ZelSimulator sim;
    QVERIFY(sim.Start());
    Server server;
    START_SERVER(server, Server::Ser2NetRfc2217, {sim.SlavePath()});
    const QString url = QString::fromStdString(server.Url());
    auto process = Start(
        {"flash", "--device", url, "--baud", "9600", "--upload-baud", "115200", "--no-verify", package});
    QVERIFY(
        sim.WaitFor([](const ZelSimSnapshot& s) { return s.blocksWritten >= 10; }, std::chrono::seconds(60)));
    server.Kill();
    const auto killed = std::chrono::steady_clock::now();
    QVERIFY(process->waitForFinished(60000));
    QVERIFY(std::chrono::steady_clock::now() - killed < std::chrono::seconds(30));
    QVERIFY(process->exitCode() != 0);
    const QString err = QString::fromUtf8(process->readAllStandardError());
    QVERIFY2(err.contains("--in-flasher"), qPrintable(err));
    QVERIFY(sim.Snapshot().blocksWritten < 512);

    QVERIFY(server.Restart());
    const ProcessResult resumed = Run({"flash", "--in-flasher", "--product", "zel-002", "--device", url,
                                       "--baud", "9600", "--upload-baud", "115200", "--no-verify", package});
    QVERIFY2(resumed.exitCode == 0, qPrintable(resumed.out + resumed.err));
    CompareFlashWithSrecCat(sim, image);
}

void TestFirmwareFlashRemote::extraDelayCoversASlowNetwork()
{
    // Answers 150 ms late, beyond the link's and the enquiry's 100 ms: --extra-delay-ms 300 lets the
    // link come up and the upgrade end byte-equal over RFC 2217.
    const QString image = MakeImage(2, "slow", 0x1000, 0x1600);
    const QString package = Pack(image, 2);
    QVERIFY(!package.isEmpty());
    ZelSimulator sim;
    QVERIFY(sim.Start());
    sim.SetAnswerDelayMs(150);
    Server server;
    START_SERVER(server, Server::Ser2NetRfc2217, {sim.SlavePath()});
    const ProcessResult r =
        Run({"flash", "--device", QString::fromStdString(server.Url()), "--baud", "9600", "--upload-baud",
             "115200", "--extra-delay-ms", "300", "--no-verify", package});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    CompareFlashWithSrecCat(sim, image);
    // A value that is no number of milliseconds is refused before anything is sent.
    const ProcessResult bad = Run({"flash", "--device", QString::fromStdString(server.Url()),
                                   "--extra-delay-ms", "-3", "--no-verify", package});
    QCOMPARE(bad.exitCode, 2);
}

QTEST_GUILESS_MAIN(TestFirmwareFlashRemote)
#include "tst_firmwareflash_remote.moc"
