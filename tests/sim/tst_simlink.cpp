// The simulated ZEL device's link side against hand-written frames over its own pseudo-terminal: the
// test opens the slave path like the product would and plays the primary station byte by byte.

#include "sim/zelsimulator.h"
#include "simfixture.h"
#include "tests/common/testutil.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace simtest;

namespace
{
using Exchange = std::pair<ByteVector, ByteVector>; // what the primary sends, what must come back
using Script = std::vector<Exchange>;
} // namespace

Q_DECLARE_METATYPE(Script)

class TestSimLink : public QObject
{
    Q_OBJECT

private slots:
    void linkProcedure_data();
    void linkProcedure();
    void requestAnsweredOnLaterPoll_data();
    void requestAnsweredOnLaterPoll();
    void repetitionIsAnsweredAgainNotExecuted();
    void broadcastIsExecutedButNotAnswered();
    void osi2AddressChangeMovesTheLink();
    void addressAssignmentMovesTheDeChannel();
    void setpointSetsOneLamp_data();
    void setpointSetsOneLamp();
    void currentMetersFollowTheLitLamp_data();
    void currentMetersFollowTheLitLamp();
    void decodedLogSaysWhatTheDeviceDid();
    void defectsChangeWhileRunning();
    void pacedLineTakesTheWireTime_data();
    void pacedLineTakesTheWireTime();
    void linkListensOnlyAtItsRate_data();
    void linkListensOnlyAtItsRate();
    void answersWaitForPollsInOrder();
    void linkFaults();
    void answerDelayAndNoise();
    void recordKeepsTheNewest();
    void survivesRandomInput();
    void vanishHangsUpTheSlave();
    void exclusiveOpenIsLiftedAfterClose();
};

void TestSimLink::linkProcedure_data()
{
    QTest::addColumn<Script>("script");
    QTest::newRow("establishment and alternating polls")
        << Script{{kRqs, kStatus}, {kRes0, kAck}, {kPollFcb1, kAck}, {kPollFcb0, kAck}, {kPollFcb1, kAck}};
    QTest::newRow("poll before the reset goes unanswered") << Script{
        {kPollFcb1, kNothing}, {kRqs, kStatus}, {kPollFcb1, kNothing}, {kRes0, kAck}, {kPollFcb1, kAck}};
    QTest::newRow("status answered again in any state")
        << Script{{kRqs, kStatus}, {kRes0, kAck}, {kPollFcb1, kAck}, {kRqs, kStatus}, {kPollFcb0, kAck}};
    QTest::newRow("foreign address gets nothing")
        << Script{{Hex("10 49 02 4B 16"), kNothing}, {Hex("10 40 07 47 16"), kNothing}, {kRqs, kStatus}};
    QTest::newRow("wrong checksum gets nothing, the next telegram is read")
        << Script{{Hex("10 49 01 4B 16"), kNothing}, {kRqs, kStatus}};
    QTest::newRow("noise before a telegram is skipped")
        << Script{{Hex("FF 00 16 E5 10 49 01 4A 16"), kStatus}};
    QTest::newRow("lengths differ: no answer, then back in step")
        << Script{{Hex("68 05 04 68 53 01 00 01 AA FF 16"), kNothing}, {kRqs, kStatus}};
    QTest::newRow("a telegram from a secondary (PRM 0) gets nothing")
        << Script{{Hex("10 09 01 0A 16"), kNothing}, {kRqs, kStatus}};
    QTest::newRow("reset restarts the frame count")
        << Script{{kRqs, kStatus}, {kRes0, kAck},     {kPollFcb1, kAck},
                  {kRes0, kAck},   {kPollFcb1, kAck}, {kPollFcb0, kAck}};
    QTest::newRow("user data is acknowledged with E5") << Script{
        {kRqs, kStatus}, {kRes0, kAck}, {kPollFcb1, kAck}, {Hex("68 05 05 68 53 01 00 01 AA FF 16"), kAck}};
}

void TestSimLink::linkProcedure()
{
    // The secondary answers each primary telegram of the script with exactly the listed bytes.
    QFETCH(Script, script);
    SimFixture f;
    QVERIFY(f.Start(SimFixture::Establish::No));
    Line& line = f.line();
    int step = 0;
    for (const auto& [send, expect] : script)
    {
        const ByteVector got = line.exchange(send, expect.size());
        QVERIFY2(got == expect,
                 qPrintable(QStringLiteral("step %1: sent %2, got '%3', expected '%4'")
                                .arg(step)
                                .arg(QString::fromStdString(ToHex(send)), QString::fromStdString(ToHex(got)),
                                     QString::fromStdString(ToHex(expect)))));
        ++step;
    }
}

void TestSimLink::requestAnsweredOnLaterPoll_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer"); // empty: the poll gets E5
    // Device: OSI 7 address 3, product 3, versions 3.1.2 / 4.5.6, identifier 01..0C, yellow and green
    // defective, currents 123.4, 56.7, 89.0 mA.
    QTest::newRow("actual value") << "00 07 04 15 21 01 02 03 37"
                                  << "00 0A 04 85 21 01 05 03 37 01 6B 00";
    QTest::newRow("intensity") << "00 07 04 15 22 01 02 03 31"
                               << "00 09 04 85 22 01 04 03 31 64 00";
    QTest::newRow("defects") << "00 07 04 11 23 01 02 03 02"
                             << "00 0A 04 81 23 01 05 03 02 02 6C 6D";
    QTest::newRow("current meters of dark heads read nothing")
        << "00 07 04 12 24 01 02 03 82"
        << "00 0D 04 82 24 01 08 03 82 00 00 00 00 00 00";
    QTest::newRow("versions") << "00 07 FE 13 25 01 02 FF 85"
                              << "00 0D FE 83 25 01 08 FF 85 03 01 02 04 05 06";
    QTest::newRow("identifier") << "00 07 FE 13 26 01 02 FF 87"
                                << "00 13 FE 83 26 01 0E FF 87 01 02 03 04 05 06 07 08 09 0A 0B 0C";
    QTest::newRow("request to all channels answered under its own") << "00 07 04 15 27 01 02 FF 37"
                                                                    << "00 0A 04 85 27 01 05 03 37 01 6B 00";
    QTest::newRow("flashing yellow setpoint: command reply") << "00 0A 04 05 28 01 05 03 37 01 6C 52"
                                                             << "00 0A 04 85 28 01 05 03 37 01 6C 52";
    QTest::newRow("dim intensity: command reply") << "00 09 04 05 29 01 04 03 31 0A 00"
                                                  << "00 09 04 85 29 01 04 03 31 0A 00";
    QTest::newRow("request to a foreign DE channel is ignored") << "00 07 04 15 2A 01 02 05 37"
                                                                << "";
    QTest::newRow("length byte wrong: ignored") << "00 08 04 15 2B 01 02 03 37"
                                                << "";
    QTest::newRow("block longer than the telegram: ignored") << "00 07 04 15 2C 01 03 03 37"
                                                             << "";
    QTest::newRow("flasher synchronisation: no answer") << "00 09 04 05 2D 01 04 03 83 0C 00"
                                                        << "";
    QTest::newRow("unknown function group: no answer") << "00 07 09 15 2E 01 02 03 37"
                                                       << "";
}

void TestSimLink::requestAnsweredOnLaterPoll()
{
    // A request sent as user data is acknowledged with E5 and its answer, in the layout the master
    // decodes and with the job number echoed, comes with the next poll; the poll after it gets E5.
    QFETCH(QString, request);
    QFETCH(QString, answer);
    ZelSimConfig cfg;
    cfg.osi7Address = 3;
    cfg.product = 3;
    cfg.hardwareMinor = 1;
    cfg.hardwareRevision = 2;
    cfg.softwareMajor = 4;
    cfg.softwareMinor = 5;
    cfg.softwareRelease = 6;
    cfg.identifier = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    cfg.defects = {108, 109};
    cfg.currentRed = 1234;
    cfg.currentYellow = 567;
    cfg.currentGreen = 890;
    SimFixture f(cfg);
    QVERIFY(f.Start());
    Line& line = f.line();
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, request.toStdString()), 1)), ToHex(kAck));
    const ByteVector expected = answer.isEmpty() ? kAck : Long(0x08, 1, answer.toStdString());
    QCOMPARE(ToHex(line.exchange(kPollFcb1, expected.size())), ToHex(expected));
    QCOMPARE(ToHex(line.exchange(kPollFcb0, 1)), ToHex(kAck));
}

void TestSimLink::repetitionIsAnsweredAgainNotExecuted()
{
    // A telegram repeated with the same FCB gets the previous answer again, and a repeated command is
    // executed once: its command reply is queued once.
    SimFixture f;
    QVERIFY(f.Start());
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    const ByteVector setpoint = Long(0x53, 1, "00 0A 04 05 07 01 05 01 37 01 6D 01"); // green on
    QCOMPARE(ToHex(line.exchange(setpoint, 1)), "E5");
    QCOMPARE(ToHex(line.exchange(setpoint, 1)), "E5");
    const ByteVector reply = Long(0x08, 1, "00 0A 04 85 07 01 05 01 37 01 6D 01");
    QCOMPARE(ToHex(line.exchange(kPollFcb1, reply.size())), ToHex(reply));
    QCOMPARE(ToHex(line.exchange(kPollFcb1, reply.size())), ToHex(reply)); // repetition: the same answer
    QCOMPARE(ToHex(line.exchange(kPollFcb0, 1)), "E5");                    // nothing else queued
    const ZelSimSnapshot s = sim.Snapshot();
    QCOMPARE(s.repetitions, 2);
    QCOMPARE(int(s.telegrams.size()), 1);
    QCOMPARE(int(s.answers.size()), 1);
    QCOMPARE(s.userData, 2);
    QCOMPARE(s.polls, 4);
    QCOMPARE(s.currentImage, 109);
}

void TestSimLink::broadcastIsExecutedButNotAnswered()
{
    // A send/no-reply telegram to address 255 is executed without any answer and takes its part in the
    // FCB alternation: the poll after it (FCB toggled back) is a new poll, not a repetition.
    SimFixture f;
    QVERIFY(f.Start());
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    QCOMPARE(ToHex(line.exchange(Long(0x54, 0xFF, "00 09 04 05 08 01 04 FF 83 0C 00"), 0)), "");
    QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.flasherSync.count == 1; }, 1000ms));
    QCOMPARE(ToHex(line.exchange(kPollFcb1, 1)), "E5");
    ZelSimSnapshot s = sim.Snapshot();
    QCOMPARE(s.flasherSync.cycles, 12);
    QCOMPARE(s.flasherSync.second, 0);
    QCOMPARE(s.flasherSync.channel, 255);
    QVERIFY(s.flasherSync.broadcast);
    QCOMPARE(s.broadcasts, 1);
    QCOMPARE(s.repetitions, 0);
    QCOMPARE(s.pendingAnswers, 0);
    // A request by broadcast is executed but its answer never queued.
    QCOMPARE(ToHex(line.exchange(Long(0x54, 0xFF, "00 07 04 15 09 01 02 01 37"), 0)), "");
    QCOMPARE(ToHex(line.exchange(kPollFcb1, 1)), "E5");
    s = sim.Snapshot();
    QCOMPARE(int(s.telegrams.size()), 2);
    QCOMPARE(int(s.answers.size()), 0);
}

void TestSimLink::osi2AddressChangeMovesTheLink()
{
    // The OSI 2 address command is acknowledged under the old address; from then on the device
    // answers only under the new one.
    SimFixture f;
    QVERIFY(f.Start());
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 08 FE 03 0A 01 03 FF 84 05"), 1)), "E5");
    QCOMPARE(ToHex(line.exchange(kPollFcb1, 0)), "");
    QCOMPARE(ToHex(line.exchange(kRqs, 0)), "");
    QCOMPARE(ToHex(line.exchange(Hex("10 49 05 4E 16"), 5)), "10 0B 05 10 16");
    QCOMPARE(ToHex(line.exchange(Hex("10 40 05 45 16"), 1)), "E5");
    QCOMPARE(ToHex(line.exchange(Hex("10 78 05 7D 16"), 1)), "E5");
    const ZelSimSnapshot s = sim.Snapshot();
    QCOMPARE(s.osi2Address, 5);
    QCOMPARE(s.osi2AddressChanges, 1);
    QCOMPARE(s.foreignFrames, 2);
}

void TestSimLink::addressAssignmentMovesTheDeChannel()
{
    // The address assignment (addressed to the OSI 2 address as DE channel) sets the OSI 7 address;
    // signal requests are then served under the new channel only.
    SimFixture f;
    QVERIFY(f.Start());
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 0B FE 03 0B 01 06 01 21 01 01 04 03"), 1)), "E5");
    QCOMPARE(ToHex(line.exchange(Long(0x73, 1, "00 07 04 15 0C 01 02 01 37"), 1)), "E5"); // old channel
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 07 04 15 0D 01 02 03 37"), 1)), "E5"); // new channel
    const ByteVector answer = Long(0x08, 1, "00 0A 04 85 0D 01 05 03 37 01 6B 00");
    QCOMPARE(ToHex(line.exchange(kPollFcb1, answer.size())), ToHex(answer));
    QCOMPARE(ToHex(line.exchange(kPollFcb0, 1)), "E5");
    const ZelSimSnapshot s = sim.Snapshot();
    QCOMPARE(s.osi7Address, 3);
    QCOMPARE(s.addressAssignments, 1);
    QCOMPARE(s.assignmentP1, 1);
    QCOMPARE(s.assignmentP2, 4);
}

void TestSimLink::setpointSetsOneLamp_data()
{
    QTest::addColumn<int>("image");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("flashing");
    QTest::addColumn<int>("periodMs");
    QTest::newRow("red steady") << 107 << 0x01 << true << false << 0;
    QTest::newRow("all off") << 107 << 0x00 << false << false << 0;
    QTest::newRow("yellow flashing 1000 ms") << 108 << 0x52 << true << true << 1000;
    QTest::newRow("yellow flashing 3000 ms") << 108 << 0xF2 << true << true << 3000;
    QTest::newRow("yellow flasher 1200 ms") << 61 << 0x62 << true << true << 1200;
    QTest::newRow("yellow-red") << 110 << 0x01 << true << false << 0;
}

void TestSimLink::setpointSetsOneLamp()
{
    // A setpoint lights its image with the commanded state and puts out every other image.
    QFETCH(int, image);
    QFETCH(int, state);
    QFETCH(bool, on);
    QFETCH(bool, flashing);
    QFETCH(int, periodMs);
    SimFixture f;
    QVERIFY(f.Start());
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 0A 04 05 01 01 05 01 37 01 6D 01"), 1)),
             "E5"); // green first
    char ud[64];
    std::snprintf(ud, sizeof ud, "00 0A 04 05 02 01 05 01 37 01 %02X %02X", image, state);
    QCOMPARE(ToHex(line.exchange(Long(0x73, 1, ud), 1)), "E5");
    const ZelSimSnapshot s = sim.Snapshot();
    QCOMPARE(s.currentImage, image);
    for (const auto& [code, lamp] : s.lamps)
    {
        if (code == image)
        {
            QCOMPARE(lamp.state, state);
            QCOMPARE(lamp.on, on);
            QCOMPARE(lamp.flashing, flashing);
            QCOMPARE(lamp.periodMs, periodMs);
        }
        else
            QVERIFY2(!lamp.on, qPrintable(QString::number(code)));
    }
}

void TestSimLink::currentMetersFollowTheLitLamp_data()
{
    QTest::addColumn<QString>("setpoint"); // image and state
    QTest::addColumn<int>("intensity");    // level before the setpoint
    QTest::addColumn<QList<int>>("defects");
    QTest::addColumn<QString>("meters"); // red, yellow, green, 0.1 mA little-endian
    // Nominal currents: red 123.4 mA (D2 04), yellow 56.7 mA (37 02), green 89.0 mA (7A 03).
    QTest::newRow("red") << "6B 01" << 100 << QList<int>{} << "D2 04 00 00 00 00";
    QTest::newRow("yellow") << "6C 01" << 100 << QList<int>{} << "00 00 37 02 00 00";
    QTest::newRow("green") << "6D 01" << 100 << QList<int>{} << "00 00 00 00 7A 03";
    QTest::newRow("yellow-red lights two heads") << "6E 01" << 100 << QList<int>{} << "D2 04 37 02 00 00";
    QTest::newRow("all off") << "6B 00" << 100 << QList<int>{} << "00 00 00 00 00 00";
    QTest::newRow("flashing yellow: half of the cycle")
        << "6C 52" << 100 << QList<int>{} << "00 00 1B 01 00 00";
    QTest::newRow("yellow flasher: a fifth of the cycle")
        << "3D 52" << 100 << QList<int>{} << "00 00 71 00 00 00";
    QTest::newRow("dim red: a tenth") << "6B 01" << 10 << QList<int>{} << "7B 00 00 00 00 00";
    QTest::newRow("defective red of yellow-red draws nothing")
        << "6E 01" << 100 << QList<int>{107} << "00 00 37 02 00 00";
    QTest::newRow("defect of another lamp changes nothing")
        << "6D 01" << 100 << QList<int>{108} << "00 00 00 00 7A 03";
}

void TestSimLink::currentMetersFollowTheLitLamp()
{
    // The current meters read the nominal current of the lit heads only, scaled by the intensity,
    // averaged over a flashing cycle, and nothing for a defective lamp.
    QFETCH(QString, setpoint);
    QFETCH(int, intensity);
    QFETCH(QList<int>, defects);
    QFETCH(QString, meters);
    ZelSimConfig cfg;
    cfg.commandReplies = false;
    cfg.intensity = intensity;
    cfg.defects.assign(defects.begin(), defects.end());
    SimFixture f(cfg);
    QVERIFY(f.Start());
    Line& line = f.line();
    QCOMPARE(
        ToHex(line.exchange(Long(0x53, 1, "00 0A 04 05 01 01 05 01 37 01 " + setpoint.toStdString()), 1)),
        "E5");
    QCOMPARE(ToHex(line.exchange(Long(0x73, 1, "00 07 04 12 02 01 02 01 82"), 1)), "E5");
    const ByteVector answer = Long(0x08, 1, "00 0D 04 82 02 01 08 01 82 " + meters.toStdString());
    QCOMPARE(ToHex(line.exchange(kPollFcb0, answer.size())), ToHex(answer));
}

void TestSimLink::decodedLogSaysWhatTheDeviceDid()
{
    // The decoded log holds every telegram received, decoded down to OSI 7, and one line for each thing
    // the device carried out: setpoint, intensity, flasher synchronisation, address changes.
    ZelSimConfig cfg;
    cfg.recordLog = true;
    SimFixture f(cfg);
    QVERIFY(f.Start());
    Line& line = f.line();
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 0A 04 05 01 01 05 01 37 01 6C 52"), 1)), "E5");
    QCOMPARE(ToHex(line.exchange(Long(0x73, 1, "00 09 04 05 02 01 04 01 31 0A 00"), 1)), "E5");
    QCOMPARE(ToHex(line.exchange(Long(0x54, 0xFF, "00 09 04 05 03 01 04 FF 83 0C 00"), 0)), "");
    QCOMPARE(ToHex(line.exchange(Long(0x73, 1, "00 09 04 05 04 01 04 01 83 00 00"), 1)), "E5");
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 0B FE 03 05 01 06 01 21 01 01 04 03"), 1)), "E5");
    QCOMPARE(ToHex(line.exchange(Long(0x73, 1, "00 08 FE 03 06 01 03 FF 84 2A"), 1)), "E5");
    QCOMPARE(ToHex(line.exchange(Hex("10 49 2A 73 16"), 5)), "10 0B 2A 35 16");
    const std::vector<std::string> log = f.sim.Snapshot().log;
    const auto has = [&](const std::string& text)
    { return std::find(log.begin(), log.end(), text) != log.end(); };
    std::string all;
    for (const std::string& entry : log)
        all += entry + "\n";
    for (const char* line : {
             "link rx fixed RQS FCB=0 FCV=0 A=1  [10 49 01 4A 16]",
             "link tx fixed S1 ACD=0 DFC=0 A=1  [10 0B 01 0C 16]",
             "link rx variable D FCB=0 FCV=1 A=1  [68 0E 0E 68 53 01 00 0A 04 05 01 01 05 01 37 01 6C 52 65 "
             "16]  "
             "OSI 7: FG Signal, Command, job 1, channel 1, DE signal image, data 01 6C 52",
             "device: setpoint yellow flashing 1000 ms",
             "device: intensity 10 (dim)",
             "device: flasher synchronisation soft over 12 cycles, second 0, channel 255, broadcast",
             "device: flasher synchronisation hard, second 0, channel 1",
             "device: OSI 7 address is now 3",
             "device: OSI 2 address is now 42",
             "link tx fixed S1 ACD=0 DFC=0 A=42  [10 0B 2A 35 16]",
         })
        QVERIFY2(has(line),
                 qPrintable(QString::fromStdString(line + std::string("\nnot in the log:\n") + all)));
}

void TestSimLink::defectsChangeWhileRunning()
{
    // Defects set while the device runs are reported by the next defect request.
    SimFixture f;
    QVERIFY(f.Start());
    Line& line = f.line();
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 07 04 11 01 01 02 01 02"), 1)), "E5");
    const ByteVector none = Long(0x08, 1, "00 08 04 81 01 01 03 01 02 00");
    QCOMPARE(ToHex(line.exchange(kPollFcb1, none.size())), ToHex(none));
    f.sim.SetDefects({107, 110});
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 07 04 11 02 01 02 01 02"), 1)), "E5");
    const ByteVector two = Long(0x08, 1, "00 0A 04 81 02 01 05 01 02 02 6B 6E");
    QCOMPARE(ToHex(line.exchange(kPollFcb1, two.size())), ToHex(two));
}

void TestSimLink::pacedLineTakesTheWireTime_data()
{
    QTest::addColumn<bool>("pace");
    QTest::newRow("paced") << true;
    QTest::newRow("not paced") << false;
}

void TestSimLink::pacedLineTakesTheWireTime()
{
    // Paced, a burst of 40 status requests at 9600 bit/s gets its 40 answers no sooner than the wire
    // carries the requests and the last answer at 11 bits a byte (8E1); unpaced, in a fraction of that.
    QFETCH(bool, pace);
    ZelSimConfig cfg;
    cfg.pace = pace;
    SimFixture f(cfg);
    QVERIFY(f.Start(SimFixture::Establish::No));
    Line& line = f.line();
    QVERIFY(line.setRate(B9600));
    ByteVector burst, answers;
    constexpr int kFrames = 40;
    for (int i = 0; i < kFrames; ++i)
    {
        burst.insert(burst.end(), kRqs.begin(), kRqs.end());
        answers.insert(answers.end(), kStatus.begin(), kStatus.end());
    }
    QElapsedTimer clock;
    clock.start();
    QVERIFY(line.write(burst));
    QCOMPARE(ToHex(line.read(answers.size(), 5000ms)), ToHex(answers));
    const qint64 elapsed = clock.elapsed();
    const double wireMs = (burst.size() + kStatus.size()) * 11 * 1000.0 / 9600; // 235 ms
    if (pace)
        QVERIFY2(elapsed >= 0.97 * wireMs, qPrintable(QString::number(elapsed)));
    else
        QVERIFY2(elapsed < wireMs / 2, qPrintable(QString::number(elapsed)));
    QCOMPARE(f.sim.Snapshot().statusRequests, kFrames);
}

void TestSimLink::linkListensOnlyAtItsRate_data()
{
    QTest::addColumn<int>("linkRate");
    QTest::addColumn<int>("lineSpeed");
    QTest::addColumn<bool>("answered");
    QTest::newRow("19200 at 19200") << 19200 << int(B19200) << true;
    QTest::newRow("19200 at 9600") << 19200 << int(B9600) << false;
    QTest::newRow("19200 at 115200") << 19200 << int(B115200) << false;
    QTest::newRow("9600 at 9600") << 9600 << int(B9600) << true;
    QTest::newRow("9600 at 2400") << 9600 << int(B2400) << false;
    QTest::newRow("any rate at 2400") << 0 << int(B2400) << true;
}

void TestSimLink::linkListensOnlyAtItsRate()
{
    // A station with its own rate answers only while the line runs at it: at another rate a request
    // is noise to it, counted and unanswered, and the link comes up once the rates agree.
    QFETCH(int, linkRate);
    QFETCH(int, lineSpeed);
    QFETCH(bool, answered);
    ZelSimConfig cfg;
    cfg.linkRate = linkRate;
    SimFixture f(cfg);
    QVERIFY(f.Start(SimFixture::Establish::No));
    Line& line = f.line();
    QVERIFY(line.setRate(static_cast<speed_t>(lineSpeed)));
    QCOMPARE(ToHex(line.exchange(kRqs, answered ? 5 : 0)), answered ? ToHex(kStatus) : "");
    ZelSimSnapshot s = f.sim.Snapshot();
    QCOMPARE(s.statusRequests, answered ? 1 : 0);
    QCOMPARE(s.linkBytesAtWrongRate, answered ? 0 : 5);
    constexpr std::pair<int, speed_t> kSpeeds[] = {{9600, B9600}, {19200, B19200}};
    for (const auto& [rate, speed] : kSpeeds)
        if (rate == linkRate)
            QVERIFY(line.setRate(speed));
    QVERIFY(f.BringLinkUp());
}

void TestSimLink::answersWaitForPollsInOrder()
{
    // Several requests queue several answers; each poll carries exactly one, oldest first, with ACD set
    // while more wait, and the answers are not lost when the primary re-establishes the link.
    SimFixture f;
    QVERIFY(f.Start());
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 07 04 15 01 01 02 01 31"), 1)), "E5");
    QCOMPARE(ToHex(line.exchange(Long(0x73, 1, "00 07 04 15 02 01 02 01 37"), 1)), "E5");
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 07 FE 13 03 01 02 FF 85"), 1)), "E5");
    QCOMPARE(sim.Snapshot().pendingAnswers, 3);
    const ByteVector first = Long(0x28, 1, "00 09 04 85 01 01 04 01 31 64 00");
    QCOMPARE(ToHex(line.exchange(kPollFcb1, first.size())), ToHex(first));
    // Re-establishment keeps what is queued.
    QCOMPARE(ToHex(line.exchange(kRqs, 5)), ToHex(kStatus));
    QCOMPARE(ToHex(line.exchange(kRes0, 1)), "E5");
    QCOMPARE(ToHex(line.exchange(kPollFcb1, 1)), "E5");
    const ByteVector second = Long(0x28, 1, "00 0A 04 85 02 01 05 01 37 01 6B 00");
    QCOMPARE(ToHex(line.exchange(kPollFcb0, second.size())), ToHex(second));
    const ByteVector third = Long(0x08, 1, "00 0D FE 83 03 01 08 FF 85 02 01 00 01 00 00");
    QCOMPARE(ToHex(line.exchange(kPollFcb1, third.size())), ToHex(third));
    QCOMPARE(ToHex(line.exchange(kPollFcb0, 1)), "E5");
}

void TestSimLink::linkFaults()
{
    // Dropped answers are computed but withheld (the repetition then gets them), a corrupted answer
    // fails its checksum, and a silent device neither answers nor executes.
    SimFixture f;
    QVERIFY(f.Start());
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 07 04 15 01 01 02 01 31"), 1)), "E5");

    sim.DropNextAnswers(2);
    const ByteVector answer = Long(0x08, 1, "00 09 04 85 01 01 04 01 31 64 00");
    QCOMPARE(ToHex(line.exchange(kPollFcb1, 0)), "");
    QCOMPARE(ToHex(line.exchange(kPollFcb1, 0)), "");
    QCOMPARE(ToHex(line.exchange(kPollFcb1, answer.size())), ToHex(answer));
    QCOMPARE(sim.Snapshot().answersDropped, 2);

    sim.CorruptNextAnswer();
    const ByteVector corrupted = line.exchange(kPollFcb0, 1);
    QCOMPARE(corrupted.size(), std::size_t(1));
    QVERIFY(corrupted[0] != 0xE5);
    QCOMPARE(ToHex(line.exchange(kPollFcb0, 1)), "E5"); // the repetition gets the sound answer

    QCOMPARE(ToHex(line.exchange(Long(0x73, 1, "00 07 04 15 02 01 02 01 31"), 1)), "E5");
    sim.CorruptNextAnswer();
    ByteVector bad = line.exchange(kPollFcb0, answer.size());
    QCOMPARE(bad.size(), answer.size());
    unsigned sum = 0;
    for (std::size_t i = 4; i < bad.size() - 2; ++i)
        sum += bad[i];
    QVERIFY(static_cast<std::uint8_t>(sum) != bad[bad.size() - 2]);
    QCOMPARE(bad[0], std::uint8_t(0x68));
    QCOMPARE(bad.back(), std::uint8_t(0x16));

    sim.SetSilent(true);
    const int executed = int(sim.Snapshot().telegrams.size());
    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 07 04 15 03 01 02 01 31"), 0)), "");
    QCOMPARE(ToHex(line.exchange(kRqs, 0)), "");
    QCOMPARE(int(sim.Snapshot().telegrams.size()), executed);
    sim.SetSilent(false);
    QCOMPARE(ToHex(line.exchange(kRqs, 5)), ToHex(kStatus));

    // A share of one drops everything; a share of zero nothing.
    sim.SetDropRatio(1.0, 7);
    QCOMPARE(ToHex(line.exchange(kRqs, 0)), "");
    sim.SetDropRatio(0.0, 7);
    QCOMPARE(ToHex(line.exchange(kRqs, 5)), ToHex(kStatus));
}

void TestSimLink::answerDelayAndNoise()
{
    // A delayed answer leaves no earlier than the delay; noise goes out at once, as given.
    SimFixture f;
    QVERIFY(f.Start(SimFixture::Establish::No));
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    sim.SetAnswerDelayMs(300);
    QElapsedTimer clock;
    clock.start();
    line.write(kRqs);
    QCOMPARE(ToHex(line.read(5, 3000ms)), ToHex(kStatus));
    QVERIFY2(clock.elapsed() >= 290, qPrintable(QString::number(clock.elapsed())));
    sim.SetAnswerDelayMs(0);
    sim.SendNoise(Hex("01 02 03 10 68"));
    QCOMPARE(ToHex(line.read(5, 1000ms)), "01 02 03 10 68");

    // Noise before every answer: 1 to 8 bytes, then the answer itself, intact.
    sim.SetNoiseBeforeAnswers(1.0, 3);
    line.write(kRqs);
    ByteVector got = line.read(5 + 8, 300ms);
    QVERIFY2(got.size() >= 6 && got.size() <= 13, qPrintable(QString::fromStdString(ToHex(got))));
    QCOMPARE(ToHex(ByteVector(got.end() - 5, got.end())), ToHex(kStatus));
    QCOMPARE(sim.Snapshot().noiseBursts, 1);
    sim.SetNoiseBeforeAnswers(0.0, 3);
    QCOMPARE(ToHex(line.exchange(kRqs, 5)), ToHex(kStatus));
}

void TestSimLink::recordKeepsTheNewest()
{
    // A full record of traffic drops its oldest entries, while the counters go on counting.
    ZelSimConfig cfg;
    cfg.recordLimit = 10;
    SimFixture f(cfg);
    QVERIFY(f.Start(SimFixture::Establish::No));
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    for (int i = 0; i < 14; ++i)
        QCOMPARE(ToHex(line.exchange(kRqs, 5)), ToHex(kStatus));
    QCOMPARE(ToHex(line.exchange(Hex("10 49 02 4B 16"), 0)), "");
    const ZelSimSnapshot s = sim.Snapshot();
    QCOMPARE(s.statusRequests, 14);
    QCOMPARE(s.foreignFrames, 1);
    QVERIFY(s.received.size() <= 10 && s.received.size() >= 9);
    QCOMPARE(ToHex(s.received.back().bytes), "10 49 02 4B 16");
    QVERIFY(s.sent.size() <= 10);
    for (std::size_t i = 1; i < s.received.size(); ++i)
        QVERIFY(s.received[i - 1].at <= s.received[i].at);
}

void TestSimLink::survivesRandomInput()
{
    // Arbitrary bytes, on the link and to the flasher, leave both assemblers in step: once the line
    // has been quiet past the abandoned-frame gap, a proper telegram or enquiry is answered.
    SimFixture f(QuickConfig());
    QVERIFY(f.Start(SimFixture::Establish::No));
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    std::mt19937 rng(20261218);
    auto garbage = [&](std::size_t n)
    {
        ByteVector bytes(n);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng());
        return bytes;
    };
    for (int round = 0; round < 40; ++round)
        QVERIFY(line.write(garbage(512)));
    QTest::qWait(300);
    line.read(1 << 16, 300ms); // whatever the noise provoked
    QVERIFY(f.BringLinkUp());

    QCOMPARE(ToHex(line.exchange(Long(0x53, 1, "00 0A FE 05 0E 01 05 01 FE 00 06 1F"), 1)), "E5");
    QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.flasherActive; }, 2000ms));
    QVERIFY(line.setRate(B57600));
    for (int round = 0; round < 40; ++round)
        QVERIFY(line.write(garbage(512)));
    QTest::qWait(300);
    const ByteVector refusals = line.read(1 << 16, 500ms);
    QVERIFY(!refusals.empty());
    QVERIFY(
        std::all_of(refusals.begin(), refusals.end(), [](std::uint8_t b) { return b == 0x15 || b == 0x06; }));
    QCOMPARE(sim.Snapshot().mode, ZelSimMode::Flasher);
    QCOMPARE(ToHex(line.exchange(Hex("05"), 1)), "06");
}

void TestSimLink::vanishHangsUpTheSlave()
{
    // Vanish closes the master: the slave side reads a hang-up and nothing more is answered.
    SimFixture f;
    QVERIFY(f.Start(SimFixture::Establish::No));
    ZelSimulator& sim = f.sim;
    Line& line = f.line();
    QCOMPARE(ToHex(line.exchange(kRqs, 5)), ToHex(kStatus));
    sim.Vanish();
    QCOMPARE(sim.Snapshot().mode, ZelSimMode::Vanished);
    pollfd p{line.fd(), POLLIN, 0};
    QCOMPARE(::poll(&p, 1, 1000), 1);
    QVERIFY(p.revents & POLLHUP);
    std::uint8_t b;
    const ssize_t n = ::read(line.fd(), &b, 1);
    QVERIFY(n == 0 || (n < 0 && errno == EIO));
}

void TestSimLink::exclusiveOpenIsLiftedAfterClose()
{
    // An opener that made the line exclusive (as the serial port does) leaves it open to the next
    // opener once it has closed, although the simulator keeps its own slave open.
    SimFixture f;
    QVERIFY(f.Start(SimFixture::Establish::No));
    ZelSimulator& sim = f.sim;
    // The fixture's line goes first, so each open has its close before the next: inotify merges an
    // event identical to the unread one before it, and two opens in a row could count as one.
    f.line().close();
    QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.slaveOpeners == 0; }, 10000ms));
    {
        Line first(sim.SlavePath());
        QVERIFY(first.ok());
        QVERIFY(::ioctl(first.fd(), TIOCEXCL) == 0);
        QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.slaveOpeners == 1; }, 10000ms));
    }
    QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.slaveOpeners == 0; }, 10000ms));
    Line second(sim.SlavePath());
    QVERIFY(second.ok());
    int exclusive = -1;
    QVERIFY(::ioctl(second.fd(), TIOCGEXCL, &exclusive) == 0);
    QCOMPARE(exclusive, 0);
    QCOMPARE(ToHex(second.exchange(kRqs, 5)), ToHex(kStatus));
}

QTEST_GUILESS_MAIN(TestSimLink)
#include "tst_simlink.moc"
