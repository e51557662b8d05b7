// The simulated ZEL device's firmware flasher against hand-written bootloader frames: the switch from
// the link to the flasher and back, its answers, the flash memory it programs and its faults.

#include "sim/zelsimulator.h"
#include "simfixture.h"
#include "tests/common/testutil.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <termios.h>

using namespace std::chrono_literals;
using namespace simtest;

class TestSimFlasher : public QObject
{
    Q_OBJECT

private slots:
    void firmwareUploadHandsTheLineToTheFlasher();
    void flasherAnswers_data();
    void flasherAnswers();
    void flasherListensOnlyAtItsRate_data();
    void flasherListensOnlyAtItsRate();
    void unknownBaudCodeKeepsTheLink_data();
    void unknownBaudCodeKeepsTheLink();
    void pacedFlasherTakesTheWireTime();
    void versionAfterACompletedFlash_data();
    void versionAfterACompletedFlash();
    void flasherWritesAnImageBlockByBlock();
    void flasherFaults();
    void flasherAnswerDelayLeavesTheLinkAlone();
    void noiseReachesTheFlasherLine();
    void startsInTheFlasher_data();
    void startsInTheFlasher();
    void stateFileKeepsAnUnfinishedUploadInTheFlasher();
    void flashFiles();
};

void TestSimFlasher::firmwareUploadHandsTheLineToTheFlasher()
{
    // The upload command is acknowledged, then the link falls silent; after the pause the flasher
    // answers, and its reset command brings back a link that must be established anew.
    ZelSimConfig cfg = QuickConfig();
    cfg.flasherStartMs = 800;
    SimFixture f(cfg);
    QVERIFY(f.Start());
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 0A FE 05 0E 01 05 01 FE 00 03 1F"), 1)), "E5");
    QCOMPARE(ToHex(line.exchange(kPollFcb1, 0)), "");
    QCOMPARE(ToHex(line.exchange(kPollFcb1, 0)), "");
    QCOMPARE(sim.Snapshot().mode, ZelSimMode::SwitchingToFlasher);
    ZelSimSnapshot s = sim.Snapshot();
    QCOMPARE(s.uploadCommands, 1);
    QCOMPARE(s.uploadPortId, 0);
    QCOMPARE(s.uploadBaudCode, 3);
    QCOMPARE(s.uploadPortFeatures, 31);
    QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.flasherActive; }, 2000ms));
    QCOMPARE(sim.Snapshot().flasherRate, 9600);
    QVERIFY(line.setRate(B9600));
    QCOMPARE(ToHex(line.exchange(Hex("05"), 1)), "06");
    QCOMPARE(ToHex(line.exchange(Hex("02 00 CC 00 03"), 1)), "06");
    QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.mode == ZelSimMode::Link; }, 2000ms));
    s = sim.Snapshot();
    QCOMPARE(s.linkState, ZelSimLinkState::NotReset);
    QVERIFY(!s.flasherActive);
    QCOMPARE(s.flasherResets, 1);
    QCOMPARE(ToHex(line.exchange(kPollFcb0, 0)), ""); // not reset yet
    QVERIFY(f.BringLinkUp());
}

void TestSimFlasher::flasherAnswers_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("blocks"); // blocks written afterwards
    QTest::addColumn<bool>("ackWithFF");
    QTest::newRow("enquiry") << 2 << "05"
                             << "06" << 0 << false;
    QTest::newRow("erase AA") << 2 << "02 00 AA 00 03"
                              << "06" << 0 << false;
    QTest::newRow("erase AB") << 3 << "02 00 AB 00 03"
                              << "06" << 0 << false;
    QTest::newRow("erase AB on product 2") << 2 << "02 00 AB 00 03"
                                           << "15" << 0 << false;
    QTest::newRow("erase AA on product 3") << 3 << "02 00 AA 00 03"
                                           << "15" << 0 << false;
    QTest::newRow("24-bit block") << 2 << "02 05 24 01 23 45 01 02 94 03"
                                  << "06" << 1 << false;
    QTest::newRow("32-bit block") << 3 << "02 06 32 00 01 00 00 AA BB 9A 03"
                                  << "06" << 1 << false;
    QTest::newRow("block with 0x02 and 0x03 inside") << 2 << "02 06 24 00 02 03 02 03 04 F2 03"
                                                     << "06" << 1 << false;
    QTest::newRow("block checksum wrong") << 2 << "02 05 24 01 23 45 01 02 95 03"
                                          << "15" << 0 << false;
    QTest::newRow("block end character wrong") << 2 << "02 05 24 01 23 45 01 02 94 04"
                                               << "15" << 0 << false;
    QTest::newRow("32-bit block on product 2") << 2 << "02 06 32 00 01 00 00 AA BB 9A 03"
                                               << "15" << 0 << false;
    QTest::newRow("24-bit block on product 3") << 3 << "02 05 24 01 23 45 01 02 94 03"
                                               << "15" << 0 << false;
    QTest::newRow("block without data") << 2 << "02 03 24 01 23 45 97 03"
                                        << "15" << 0 << false;
    QTest::newRow("erase with checksum") << 2 << "02 00 AA 01 03"
                                         << "15" << 0 << false;
    QTest::newRow("erase with payload") << 2 << "02 01 AA 00 00 03"
                                        << "15" << 0 << false;
    QTest::newRow("unknown command") << 2 << "02 00 77 00 03"
                                     << "15" << 0 << false;
    QTest::newRow("garbage, refused once") << 2 << "10 5B 01 5C 16"
                                           << "15" << 0 << false;
    QTest::newRow("block past the 24-bit space") << 2 << "02 05 24 FF FF FF 01 02 00 03"
                                                 << "15" << 0 << false;
    QTest::newRow("frame cut off") << 2 << "02 05 24 01 23"
                                   << "15" << 0 << false;
    QTest::newRow("enquiry answered 06 FF") << 2 << "05"
                                            << "06 FF" << 0 << true;
    QTest::newRow("block answered 06 FF") << 2 << "02 05 24 01 23 45 01 02 94 03"
                                          << "06 FF" << 1 << true;
    QTest::newRow("refusal stays 15 with 06 FF") << 2 << "02 00 77 00 03"
                                                 << "15" << 0 << true;
}

void TestSimFlasher::flasherAnswers()
{
    // The flasher accepts (06) the enquiry, an erase and every well-formed block of its address mode
    // whose checksum is right, and refuses (15) anything else, once per frame.
    QFETCH(int, product);
    QFETCH(QString, frame);
    QFETCH(QString, answer);
    QFETCH(int, blocks);
    QFETCH(bool, ackWithFF);
    ZelSimConfig cfg = QuickConfig();
    cfg.product = product;
    cfg.flasherAckWithFF = ackWithFF;
    SimFixture f(cfg);
    QVERIFY(f.StartFlasher());
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    line.write(Hex(frame.toStdString()));
    QCOMPARE(QString::fromStdString(ToHex(line.read(Hex(answer.toStdString()).size(), 2000ms))), answer);
    QCOMPARE(ToHex(line.read(8, 200ms)), ""); // exactly one answer
    QCOMPARE(sim.Snapshot().blocksWritten, blocks);
}

void TestSimFlasher::flasherListensOnlyAtItsRate_data()
{
    QTest::addColumn<int>("code");      // baud code of the upload command
    QTest::addColumn<int>("lineSpeed"); // termios speed the product sets on the line
    QTest::addColumn<bool>("answered");
    QTest::newRow("code 1 at 2400") << 1 << int(B2400) << true;
    QTest::newRow("code 2 at 4800") << 2 << int(B4800) << true;
    QTest::newRow("code 3 at 9600") << 3 << int(B9600) << true;
    QTest::newRow("code 4 at 19200") << 4 << int(B19200) << true;
    QTest::newRow("code 5 at 38400") << 5 << int(B38400) << true;
    QTest::newRow("code 6 at 57600") << 6 << int(B57600) << true;
    QTest::newRow("code 7 at 115200") << 7 << int(B115200) << true;
    QTest::newRow("code 3 at 19200") << 3 << int(B19200) << false;
    QTest::newRow("code 7 at 9600") << 7 << int(B9600) << false;
    QTest::newRow("code 6 at 115200") << 6 << int(B115200) << false;
}

void TestSimFlasher::flasherListensOnlyAtItsRate()
{
    // After the upload command the flasher answers only while the line runs at the rate its baud code
    // names; at any other rate what it receives is noise and gets no answer, and once the product
    // sets the right rate it answers.
    QFETCH(int, code);
    QFETCH(int, lineSpeed);
    QFETCH(bool, answered);
    SimFixture f(QuickConfig());
    QVERIFY(f.Start());
    Line& line = f.line();
    char upload[64];
    std::snprintf(upload, sizeof upload, "00 0A FE 05 0E 01 05 01 FE 00 %02X 1F", code);
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, upload), 1)), "E5");
    QVERIFY(f.sim.WaitFor([](const ZelSimSnapshot& s) { return s.flasherActive; }, 2000ms));
    QVERIFY(line.setRate(static_cast<speed_t>(lineSpeed)));
    QCOMPARE(ToHex(line.exchange(Hex("05"), answered ? 1 : 0)), answered ? "06" : "");
    QCOMPARE(ToHex(line.exchange(Hex("02 00 AA 00 03"), answered ? 1 : 0)), answered ? "06" : "");
    const ZelSimSnapshot s = f.sim.Snapshot();
    QCOMPARE(s.enquiries, answered ? 1 : 0);
    QCOMPARE(s.flasherBytesAtWrongRate, answered ? 0 : 6);
    if (!answered)
    {
        constexpr speed_t kRight[] = {0, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
        QVERIFY(line.setRate(kRight[code]));
        QCOMPARE(ToHex(line.exchange(Hex("05"), 1)), "06");
    }
}

void TestSimFlasher::unknownBaudCodeKeepsTheLink_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("0") << 0;
    QTest::newRow("8") << 8;
    QTest::newRow("255") << 255;
}

void TestSimFlasher::unknownBaudCodeKeepsTheLink()
{
    // An upload command with a baud code outside 1 to 7 is refused: the device stays on the link and
    // its flasher never starts.
    QFETCH(int, code);
    SimFixture f(QuickConfig());
    QVERIFY(f.Start());
    Line& line = f.line();
    char upload[64];
    std::snprintf(upload, sizeof upload, "00 0A FE 05 0E 01 05 01 FE 00 %02X 1F", code);
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, upload), 1)), "E5");
    QTest::qWait(300); // past the flasher's start
    QCOMPARE(ToHex(line.exchange(kPollFcb1, 1)), "E5");
    const ZelSimSnapshot s = f.sim.Snapshot();
    QCOMPARE(s.mode, ZelSimMode::Link);
    QVERIFY(!s.flasherActive);
    QCOMPARE(s.uploadBaudCode, code);
}

void TestSimFlasher::pacedFlasherTakesTheWireTime()
{
    // Paced, twenty 32-byte blocks at 9600 bit/s, each waiting for its acknowledgement, take at least
    // the wire time of the frames and answers at 10 bits a byte (8N1), and not much more.
    ZelSimConfig cfg = QuickConfig();
    cfg.pace = true;
    SimFixture f(cfg);
    QVERIFY(f.Start());
    Line& line = f.line();
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 0A FE 05 0E 01 05 01 FE 00 03 1F"), 1)), "E5");
    QVERIFY(f.sim.WaitFor([](const ZelSimSnapshot& s) { return s.flasherActive; }, 2000ms));
    QVERIFY(line.setRate(B9600));
    constexpr int kBlocks = 20;
    ByteVector frame{0x02, 35, 0x24, 0x00, 0x10, 0x00};
    for (int i = 0; i < 32; ++i)
        frame.push_back(static_cast<std::uint8_t>(i));
    unsigned sum = 0;
    for (std::size_t i = 3; i < frame.size(); ++i)
        sum += frame[i];
    frame.push_back(static_cast<std::uint8_t>(-sum));
    frame.push_back(0x03);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kBlocks; ++i)
    {
        QVERIFY(line.write(frame));
        QCOMPARE(ToHex(line.read(1, 2000ms)), "06");
    }
    const qint64 elapsed = clock.elapsed();
    const double wireMs = kBlocks * (frame.size() + 1) * 10 * 1000.0 / 9600; // 854 ms
    QVERIFY2(elapsed >= 0.97 * wireMs && elapsed < 3 * wireMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(f.sim.Snapshot().blocksWritten, kBlocks);
}

void TestSimFlasher::versionAfterACompletedFlash_data()
{
    QTest::addColumn<bool>("configured"); // a version after flashing is configured (2.1.0)
    QTest::addColumn<bool>("erase");
    QTest::addColumn<bool>("block");
    QTest::addColumn<QString>("versions"); // reported after the reset
    QTest::newRow("erase, block, reset: the new version") << true << true << true << "02 01 00 02 01 00";
    QTest::newRow("reset without erase: unchanged") << true << false << true << "02 01 00 01 00 00";
    QTest::newRow("erase without block: unchanged") << true << true << false << "02 01 00 01 00 00";
    QTest::newRow("no version configured: unchanged") << false << true << true << "02 01 00 01 00 00";
}

void TestSimFlasher::versionAfterACompletedFlash()
{
    // After a completed flash (an erase and at least one block) and the reset, the device reports the
    // software version configured for the flashed firmware; otherwise the version it had.
    QFETCH(bool, configured);
    QFETCH(bool, erase);
    QFETCH(bool, block);
    QFETCH(QString, versions);
    ZelSimConfig cfg = QuickConfig();
    if (configured)
    {
        cfg.flashedSoftwareMajor = 2;
        cfg.flashedSoftwareMinor = 1;
        cfg.flashedSoftwareRelease = 0;
    }
    SimFixture f(cfg);
    QVERIFY(f.StartFlasher());
    Line& line = f.line();
    if (erase)
        QCOMPARE(ToHex(line.exchange(Hex("02 00 AA 00 03"), 1)), "06");
    if (block)
        QCOMPARE(ToHex(line.exchange(Hex("02 05 24 01 23 45 01 02 94 03"), 1)), "06");
    QCOMPARE(ToHex(line.exchange(Hex("02 00 CC 00 03"), 1)), "06");
    QVERIFY(f.sim.WaitFor([](const ZelSimSnapshot& s) { return s.mode == ZelSimMode::Link; }, 2000ms));
    QVERIFY(f.BringLinkUp());
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 07 FE 13 01 01 02 FF 85"), 1)), "E5");
    const ByteVector answer = Long(0x08, 1, "00 0D FE 83 01 01 08 FF 85 " + versions.toStdString());
    QCOMPARE(ToHex(line.exchange(kPollFcb1, answer.size())), ToHex(answer));
    QCOMPARE(f.sim.Snapshot().flashesCompleted, erase && block ? 1 : 0);
}

void TestSimFlasher::flasherWritesAnImageBlockByBlock()
{
    // An image of several segments, written after an erase in blocks of up to 32 bytes, ends up as the
    // flash's only programmed bytes, each at its address; an erase takes its time and clears all.
    ZelSimConfig cfg = QuickConfig();
    cfg.eraseMs = 400;
    SimFixture f(cfg);
    QVERIFY(f.StartFlasher());
    ZelSimulator& sim = f.sim;
    Line& line = f.line();

    auto block = [&](std::uint32_t address, const ByteVector& data)
    {
        ByteVector frame{0x02,
                         static_cast<std::uint8_t>(3 + data.size()),
                         0x24,
                         static_cast<std::uint8_t>(address >> 16),
                         static_cast<std::uint8_t>(address >> 8),
                         static_cast<std::uint8_t>(address)};
        frame.insert(frame.end(), data.begin(), data.end());
        unsigned sum = 0;
        for (std::size_t i = 3; i < frame.size(); ++i)
            sum += frame[i];
        frame.push_back(static_cast<std::uint8_t>(-sum));
        frame.push_back(0x03);
        return line.exchange(frame, 1);
    };
    // Something left from before the erase.
    QCOMPARE(ToHex(block(0x7000, {0x11, 0x22})), "06");

    QElapsedTimer clock;
    clock.start();
    line.write(Hex("02 00 AA 00 03"));
    QCOMPARE(ToHex(line.read(1, 5000ms)), "06");
    QVERIFY2(clock.elapsed() >= 390, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(sim.FlashSegments().empty());
    QCOMPARE(sim.Snapshot().lastEraseCommand, 0xAA);

    std::map<std::uint32_t, ByteVector> image;
    ByteVector a(100), b(45), c(1);
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(0xFF - i);
    c[0] = 0x5A;
    image[0x000100] = a;
    image[0x0100F0] = b; // crosses a 256-byte boundary
    image[0xFFFFFF] = c; // the last address of the 24-bit space
    int blocks = 0;
    for (const auto& [address, bytes] : image)
        for (std::size_t i = 0; i < bytes.size(); i += 32)
        {
            const ByteVector part(bytes.begin() + i, bytes.begin() + std::min(bytes.size(), i + 32));
            QCOMPARE(ToHex(block(address + static_cast<std::uint32_t>(i), part)), "06");
            ++blocks;
        }
    QCOMPARE(sim.Snapshot().blocksWritten, blocks + 1);
    const auto segments = sim.FlashSegments();
    QCOMPARE(segments.size(), image.size());
    for (const auto& [address, bytes] : image)
    {
        QVERIFY2(segments.count(address), qPrintable(QString::number(address, 16)));
        QCOMPARE(ToHex(segments.at(address)), ToHex(bytes));
    }
    QCOMPARE(ToHex(sim.ReadFlash(0x0000FE, 4)), "FF FF 03 0A");
    // Programming clears bits only: writing over programmed bytes without an erase ANDs them.
    QCOMPARE(ToHex(block(0x000100, {0xF0})), "06");
    QCOMPARE(ToHex(sim.ReadFlash(0x000100, 1)), "00");
}

void TestSimFlasher::flasherFaults()
{
    // Refused frames are answered 15 and not executed; dropped answers are withheld but the frame is
    // executed; a silent flasher neither answers nor executes.
    SimFixture f(QuickConfig());
    QVERIFY(f.StartFlasher());
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    const ByteVector block = Hex("02 05 24 01 23 45 01 02 94 03");

    sim.RefuseNextFlasherAnswers(2);
    QCOMPARE(ToHex(line.exchange(Hex("05"), 1)), "15");
    QCOMPARE(ToHex(line.exchange(block, 1)), "15");
    QVERIFY(sim.FlashSegments().empty());
    QCOMPARE(ToHex(line.exchange(block, 1)), "06");
    QCOMPARE(ToHex(sim.ReadFlash(0x012345, 2)), "01 02");

    sim.DropNextFlasherAnswers(1);
    QCOMPARE(ToHex(line.exchange(Hex("02 05 24 00 00 10 AB CD 78 03"), 0)), "");
    QCOMPARE(ToHex(sim.ReadFlash(0x000010, 2)), "AB CD");

    sim.SetFlasherSilent(true);
    QCOMPARE(ToHex(line.exchange(Hex("02 00 AA 00 03"), 0)), "");
    QCOMPARE(ToHex(line.exchange(Hex("05"), 0)), "");
    QCOMPARE(ToHex(sim.ReadFlash(0x000010, 2)), "AB CD");
    sim.SetFlasherSilent(false);
    QCOMPARE(ToHex(line.exchange(Hex("05"), 1)), "06");
    const ZelSimSnapshot s = sim.Snapshot();
    QCOMPARE(s.flasherRefusals, 2);
    QCOMPARE(s.blocksWritten, 2);
    QCOMPARE(s.erases, 0);
}

void TestSimFlasher::flashFiles()
{
    // WriteFlash writes S2 records of the programmed bytes for product 2, and a raw image with 0xFF
    // gaps for a .bin path.
    SimFixture f(QuickConfig());
    QVERIFY(f.StartFlasher());
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    QCOMPARE(ToHex(line.exchange(Hex("02 05 24 01 23 45 01 02 94 03"), 1)), "06");
    QCOMPARE(ToHex(line.exchange(Hex("02 04 24 01 23 48 07 8D 03"), 1)), "06");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString srec = dir.filePath("flash.mhx");
    const QString bin = dir.filePath("flash.bin");
    QVERIFY(sim.WriteFlash(srec.toStdString()));
    QVERIFY(sim.WriteFlash(bin.toStdString()));
    QFile s(srec);
    QVERIFY(s.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLatin1(s.readAll()),
             QStringLiteral("S00A00007A656C2D73696D34\nS20601234501028D\nS2050123480787\nS804000000FB\n"));
    QFile b(bin);
    QVERIFY(b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll().toHex(' ').toUpper(), QByteArray("01 02 FF 07"));
}

void TestSimFlasher::flasherAnswerDelayLeavesTheLinkAlone()
{
    // The flasher's answer delay holds back the flasher's answers only: the link answers at once
    // before the switch, and each flasher answer comes no earlier than the delay after its frame.
    SimFixture f(QuickConfig());
    QVERIFY(f.Start());
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    sim.SetFlasherAnswerDelayMs(300);
    QElapsedTimer t;
    t.start();
    QCOMPARE(line.exchange(kRqs, kStatus.size()), kStatus);
    QVERIFY2(t.elapsed() < 250, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, kUploadCommand), 1)), "E5");
    QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.flasherActive; }, 2000ms));
    QVERIFY(line.setRate(B57600));
    QVERIFY(line.write(Hex("05")));
    t.restart();
    QCOMPARE(ToHex(line.read(1, 200ms)), ""); // not yet
    QCOMPARE(ToHex(line.read(1, 5000ms)), "06");
    QVERIFY2(t.elapsed() >= 290, qPrintable(QString::number(t.elapsed())));
    sim.SetFlasherAnswerDelayMs(0);
    t.restart();
    QCOMPARE(ToHex(line.exchange(Hex("05"), 1)), "06");
    QVERIFY2(t.elapsed() < 250, qPrintable(QString::number(t.elapsed())));
}

void TestSimFlasher::noiseReachesTheFlasherLine()
{
    // Noise written while the flasher listens reaches the product's end of the line as it is, beside
    // the flasher's own answers, and the flasher itself is not disturbed by it.
    SimFixture f(QuickConfig());
    QVERIFY(f.StartFlasher());
    f.sim.SendNoise(Hex("06"));
    QCOMPARE(ToHex(f.line().read(2, 1000ms)), "06");
    QCOMPARE(ToHex(f.line().exchange(Hex("05"), 1)), "06");
    QCOMPARE(f.sim.Snapshot().enquiries, 1);
}

void TestSimFlasher::startsInTheFlasher_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("erase");
    QTest::addColumn<QString>("block");
    QTest::addColumn<quint32>("address");
    QTest::newRow("product 2: erase AA, 24-bit") << 2 << "02 00 AA 00 03"
                                                 << "02 05 24 01 23 45 01 02 94 03" << quint32(0x012345);
    QTest::newRow("product 3: erase AB, 32-bit") << 3 << "02 00 AB 00 03"
                                                 << "02 06 32 00 01 00 00 AA BB 9A 03" << quint32(0x010000);
}

void TestSimFlasher::startsInTheFlasher()
{
    // Started in the flasher, the device answers the flasher at its rate from the start (no upload
    // command), takes its product's erase and block commands, and its TLS station is silent.
    QFETCH(int, product);
    QFETCH(QString, erase);
    QFETCH(QString, block);
    QFETCH(quint32, address);
    ZelSimConfig cfg = QuickConfig();
    cfg.product = product;
    cfg.startInFlasher = true;
    cfg.flasherRate = 19200;
    SimFixture f(cfg);
    QVERIFY(f.Start(SimFixture::Establish::No));
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    QCOMPARE(sim.Snapshot().mode, ZelSimMode::Flasher);
    QCOMPARE(sim.Snapshot().flasherRate, 19200);
    QVERIFY(line.setRate(B9600));
    QCOMPARE(ToHex(line.exchange(kRqs, 0)), "");
    QVERIFY(line.setRate(B19200));
    QCOMPARE(ToHex(line.exchange(Hex("05"), 1)), "06");
    QCOMPARE(ToHex(line.exchange(Hex(erase.toStdString()), 1)), "06");
    QCOMPARE(ToHex(line.exchange(Hex(block.toStdString()), 1)), "06");
    QCOMPARE(sim.ReadFlash(address, 2).size(), std::size_t(2));
    QVERIFY(sim.ReadFlash(address, 2) != ZelSimBytes({0xFF, 0xFF}));
    QCOMPARE(ToHex(line.exchange(Hex("02 00 CC 00 03"), 1)), "06");
    QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.mode == ZelSimMode::Link; }, 2000ms));
}

void TestSimFlasher::stateFileKeepsAnUnfinishedUploadInTheFlasher()
{
    // With a state file, a device whose flasher was listening when the simulator stopped starts in its
    // flasher at the same rate; after the flasher's reset the next start is in normal operation.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ZelSimConfig cfg = QuickConfig();
    cfg.stateFile = dir.filePath("device.state").toStdString();
    {
        SimFixture f(cfg);
        QVERIFY(f.StartFlasher()); // upload command: the flasher listens at 57600 bit/s
        QCOMPARE(ToHex(f.line().exchange(Hex("05"), 1)), "06");
        QCOMPARE(ToHex(f.line().exchange(Hex("02 00 AA 00 03"), 1)), "06");
        // The upload breaks off here: no reset.
    }
    {
        SimFixture f(cfg);
        QVERIFY(f.Start(SimFixture::Establish::No));
        QCOMPARE(f.sim.Snapshot().mode, ZelSimMode::Flasher);
        QCOMPARE(f.sim.Snapshot().flasherRate, 57600);
        QCOMPARE(ToHex(f.line().exchange(kRqs, 0)), "");
        QVERIFY(f.line().setRate(B57600));
        QCOMPARE(ToHex(f.line().exchange(Hex("05"), 1)), "06");
        QCOMPARE(ToHex(f.line().exchange(Hex("02 00 CC 00 03"), 1)), "06");
        QVERIFY(f.sim.WaitFor([](const ZelSimSnapshot& s) { return s.mode == ZelSimMode::Link; }, 2000ms));
    }
    {
        SimFixture f(cfg);
        QVERIFY(f.Start(SimFixture::Establish::Yes)); // normal operation: the link comes up
        QCOMPARE(f.sim.Snapshot().mode, ZelSimMode::Link);
    }
}

QTEST_GUILESS_MAIN(TestSimFlasher)
#include "tst_simflasher.moc"
