// Deterministic tests of CZELDevice: a subclass records every frame handed to Tx and every upward
// call, runs the procedure on a clock of its own and drives the entry points directly. The real
// timer threads still run, but their expiries are ignored; the test fires expiries itself.

#include "device/zeldevice.h"
#include "tests/common/testutil.h"

#include <QtTest>

#include <functional>
#include <string>
#include <vector>

namespace
{
struct Osi7Trace
{
    int layer;
    int direction;
    int length;
    std::string fg;
    std::string application;
    int job;
    int blocks;
    std::string data;
};

class RecordingDevice : public CZELDevice
{
public:
    ~RecordingDevice() override { Shutdown(); }

    bool Tx(const ByteVector& bytes) override
    {
        frames.push_back(ToHex(bytes));
        return true;
    }
    void LinkStateChanged(bool bLinkUp) override
    {
        linkStates.push_back(bLinkUp);
        if (onLinkState)
            onLinkState(bLinkUp);
    }
    void OnTraceOSI7(int layer, int direction, int length, const std::string& functionGroup,
                     const std::string& applicationId, int jobNumber, int blockCount,
                     const ByteVector& data) override
    {
        traces.push_back(
            {layer, direction, length, functionGroup, applicationId, jobNumber, blockCount, ToHex(data)});
        if (onTrace)
            onTrace();
    }
    void OnTelegram(const ByteVector& userData) override
    {
        telegrams.push_back(ToHex(userData));
        if (onTelegram)
            onTelegram();
    }

    // The timer threads' expiries are dropped; the test fires them on its own clock.
    void OnComMonitorTimer() override {}
    void OnPollTimer() override {}
    Clock::time_point Now() const override { return now; }

    // Advances the clock and lets the response (communication-monitor) timer expire.
    void ExpireResponse(int ms)
    {
        now += std::chrono::milliseconds(ms);
        CZELDevice::OnComMonitorTimer();
    }
    // Advances the clock and lets the poll timer expire.
    void ExpirePoll(int ms)
    {
        now += std::chrono::milliseconds(ms);
        CZELDevice::OnPollTimer();
    }
    void Long(const std::string& userData) { OnLongFrame(0x08, 1, Hex(userData)); }

    using CZELDevice::BuildCyclicRequest;

    // Connect to OSI 2 address 1 / OSI 7 address 3 and run the establishment; records cleared.
    void BringUp(int osi2 = 1, unsigned osi7 = 3)
    {
        Connect(osi2, osi7);
        OnShortFrame(0x0B, static_cast<unsigned>(osi2));
        OnAck();
        OnAck();
        Clear();
    }
    void Clear()
    {
        frames.clear();
        linkStates.clear();
        traces.clear();
        telegrams.clear();
    }
    std::string Take()
    {
        if (frames.empty())
            return "(nothing)";
        std::string first = frames.front();
        frames.erase(frames.begin());
        return first;
    }

    std::vector<std::string> frames;
    std::vector<bool> linkStates;
    std::vector<Osi7Trace> traces;
    std::vector<std::string> telegrams;
    std::function<void(bool)> onLinkState;
    std::function<void()> onTrace;
    std::function<void()> onTelegram;
    Clock::time_point now = Clock::now();
};

// Fixed-length frame of the primary to address 1.
std::string Short(unsigned control, unsigned address = 1)
{
    return ToHex({0x10, static_cast<std::uint8_t>(control), static_cast<std::uint8_t>(address),
                  static_cast<std::uint8_t>((control + address) & 0xFF), 0x16});
}

// Variable-length frame around an OSI 7 telegram.
std::string LongFrame(unsigned control, unsigned address, const std::string& telegram)
{
    const ByteVector data = Hex(telegram);
    ByteVector frame{
        0x68, static_cast<std::uint8_t>(data.size() + 2), static_cast<std::uint8_t>(data.size() + 2),
        0x68, static_cast<std::uint8_t>(control),         static_cast<std::uint8_t>(address)};
    unsigned sum = control + address;
    for (std::uint8_t b : data)
    {
        frame.push_back(b);
        sum += b;
    }
    frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    frame.push_back(0x16);
    return ToHex(frame);
}

// The job number of an OSI 7 telegram inside a recorded variable-length frame.
int JobOf(const std::string& frameHex)
{
    const ByteVector frame = Hex(frameHex);
    return frame.size() > 10 ? frame[6 + 4] : -1;
}
} // namespace

Q_DECLARE_METATYPE(std::function<bool(CZELDevice&)>)

class TestZelDevice : public QObject
{
    Q_OBJECT

private slots:
    void establishmentSequence();
    void fixedLengthAnswerToFirstPollIsIgnored();
    void answersOutOfPlaceAreIgnored();
    void pollsAlternateTheFcb();
    void fiveTransmissionsThenLinkLoss_data();
    void fiveTransmissionsThenLinkLoss();
    void linkIsReestablishedAfterLoss();
    void requestWithConfirmation();
    void requestDuringOutstandingExchangeWaitsForTheAnswer();
    void repeatedRequestKeepsFrameAndFcb();
    void broadcastGetsNoAnswerAndNextPollFollows();
    void commandAfterBroadcastGoesOutAtOnce();
    void refusedWhileLinkDown();
    void refusedWhilePending();
    void syncFlashersRefusesLargeCounts_data();
    void syncFlashersRefusesLargeCounts();
    void jobNumbersWrapAfter255();
    void cyclicRequestsInOrder();
    void unknownQueueEntryGivesPoll();
    void queueIsEmptiedAtLinkUp();
    void builderTelegrams_data();
    void builderTelegrams();
    void flashingStateCode_data();
    void flashingStateCode();
    void traceOfReceivedTelegrams_data();
    void traceOfReceivedTelegrams();
    void traceNames_data();
    void traceNames();
    void longFrameWhileLinkDownIsNotHandedUp();
    void disconnectWhilePending();
    void pendingRequestSurvivesLinkLoss();
    void staleExpiriesDoNothing();
    void reentryFromUpwardCalls();
};

// Connect sends RQS; S1 is answered by RES0, 0xE5 by the first RQD3 (FCB 1), and only the 0xE5 to
// that poll brings the link up, followed 250 ms later by a poll with FCB 0.
void TestZelDevice::establishmentSequence()
{
    RecordingDevice dev;
    dev.Connect(1, 3);
    QCOMPARE(dev.Take(), std::string("10 49 01 4A 16"));
    QCOMPARE(dev.linkStates, std::vector<bool>{false});
    dev.OnShortFrame(0x0B, 1);
    QCOMPARE(dev.Take(), std::string("10 40 01 41 16"));
    dev.OnAck();
    QCOMPARE(dev.Take(), std::string("10 78 01 79 16"));
    QVERIFY(!dev.IsLinkUp());
    dev.OnAck();
    QVERIFY(dev.IsLinkUp());
    QCOMPARE(dev.linkStates, (std::vector<bool>{false, true}));
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(249);
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(1);
    QCOMPARE(dev.Take(), std::string("10 58 01 59 16"));
}

// A fixed-length answer to the first RQD3 does not bring the link up; the time-out repeats the poll.
void TestZelDevice::fixedLengthAnswerToFirstPollIsIgnored()
{
    RecordingDevice dev;
    dev.Connect(1, 3);
    dev.OnShortFrame(0x0B, 1);
    dev.OnAck();
    dev.Clear();
    dev.OnShortFrame(0x00, 1);
    QVERIFY(!dev.IsLinkUp());
    QVERIFY(dev.frames.empty());
    dev.ExpireResponse(100);
    QCOMPARE(dev.Take(), std::string("10 78 01 79 16"));
    dev.OnAck();
    QVERIFY(dev.IsLinkUp());
}

// 0xE5 in state 0, S1 in state 2 and a long frame before link-up change nothing.
void TestZelDevice::answersOutOfPlaceAreIgnored()
{
    RecordingDevice dev;
    dev.Connect(1, 3);
    dev.Clear();
    dev.OnAck();
    dev.OnShortFrame(0x08, 1);
    dev.Long("00 07 04 15 01 01 02 03 37");
    QVERIFY(dev.frames.empty());
    dev.OnShortFrame(0x0B, 1);
    QCOMPARE(dev.Take(), std::string("10 40 01 41 16"));
    dev.OnShortFrame(0x0B, 1);
    QVERIFY(dev.frames.empty());
    QVERIFY(dev.traces.empty());
    QVERIFY(dev.telegrams.empty());
}

// With nothing to send, answered polls alternate between 10 58 and 10 78, 250 ms apart.
void TestZelDevice::pollsAlternateTheFcb()
{
    RecordingDevice dev;
    dev.BringUp();
    for (int i = 0; i < 6; ++i)
    {
        dev.ExpirePoll(250);
        QCOMPARE(dev.Take(), i % 2 == 0 ? std::string("10 58 01 59 16") : std::string("10 78 01 79 16"));
        if (i % 2 == 0)
            dev.OnAck();
        else
            dev.OnShortFrame(0x09, 1); // any fixed-length answer counts in state 4
    }
    QVERIFY(dev.frames.empty());
}

void TestZelDevice::fiveTransmissionsThenLinkLoss_data()
{
    QTest::addColumn<bool>("linkUp");
    QTest::addColumn<QString>("frame");
    QTest::newRow("status request while down") << false << "10 49 01 4A 16";
    QTest::newRow("poll while up") << true << "10 58 01 59 16";
}

// An unanswered frame goes out five times, 100 ms apart and unchanged; then the link is reported
// lost once and the next status request follows 250 ms later.
void TestZelDevice::fiveTransmissionsThenLinkLoss()
{
    QFETCH(bool, linkUp);
    QFETCH(QString, frame);
    RecordingDevice dev;
    if (linkUp)
    {
        dev.BringUp();
        dev.ExpirePoll(250);
    }
    else
    {
        dev.Connect(1, 3);
        dev.linkStates.clear();
    }
    QCOMPARE(dev.Take(), frame.toStdString());
    for (int i = 0; i < 4; ++i)
    {
        dev.ExpireResponse(99);
        QVERIFY(dev.frames.empty());
        dev.ExpireResponse(1);
        QCOMPARE(dev.Take(), frame.toStdString());
    }
    QVERIFY(dev.linkStates.empty());
    dev.ExpireResponse(100);
    QVERIFY(dev.frames.empty());
    QCOMPARE(dev.linkStates, std::vector<bool>{false});
    QVERIFY(!dev.IsLinkUp());
    dev.ExpireResponse(0); // the response timer is not armed any more
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(249);
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(1);
    QCOMPARE(dev.Take(), std::string("10 49 01 4A 16"));
    QCOMPARE(dev.linkStates, std::vector<bool>{false});
}

// After a link loss the next series of status requests brings the link up again when answered.
void TestZelDevice::linkIsReestablishedAfterLoss()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    for (int i = 0; i < 5; ++i)
        dev.ExpireResponse(100);
    QCOMPARE(dev.linkStates, std::vector<bool>{false});
    dev.frames.clear();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), std::string("10 49 01 4A 16"));
    dev.OnShortFrame(0x0B, 1);
    QCOMPARE(dev.Take(), std::string("10 40 01 41 16"));
    dev.OnAck();
    QCOMPARE(dev.Take(), std::string("10 78 01 79 16"));
    dev.OnAck();
    QCOMPARE(dev.linkStates, (std::vector<bool>{false, true}));
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), std::string("10 58 01 59 16")); // FCB starts again from 0
}

// A command accepted between exchanges repeats the last poll 1 ms later; the answer to it sends the
// request as user data with the FCB opposite to the previous FCV frame, traced once.
void TestZelDevice::requestWithConfirmation()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), std::string("10 58 01 59 16"));
    dev.OnAck();
    QVERIFY(dev.SetSetpoint(107, 1));
    QVERIFY(dev.IsRequestPending());
    QVERIFY(dev.frames.empty());
    dev.ExpireResponse(1);
    QCOMPARE(dev.Take(), std::string("10 58 01 59 16"));
    QVERIFY(dev.traces.empty());
    dev.OnAck();
    QCOMPARE(dev.Take(), LongFrame(0x73, 1, "00 0A 04 05 01 01 05 03 37 01 6B 01"));
    QVERIFY(!dev.IsRequestPending());
    QCOMPARE(dev.traces.size(), std::size_t(1));
    QCOMPARE(dev.traces[0].direction, 1);
    QCOMPARE(dev.traces[0].layer, 13);
    QCOMPARE(dev.traces[0].fg, std::string("Signal"));
    QCOMPARE(dev.traces[0].application, std::string("Command"));
    dev.OnAck();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), std::string("10 58 01 59 16"));
    QVERIFY(dev.linkStates.empty());
}

// A command accepted while a poll is outstanding hurries nothing: the poll's answer sends it.
void TestZelDevice::requestDuringOutstandingExchangeWaitsForTheAnswer()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), std::string("10 58 01 59 16"));
    QVERIFY(dev.RequestCurrentMeters());
    dev.ExpireResponse(1); // the response timer still waits for the poll's answer
    QVERIFY(dev.frames.empty());
    dev.OnAck();
    QCOMPARE(dev.Take(), LongFrame(0x73, 1, "00 07 04 12 01 01 02 03 82"));
}

// An unanswered request is repeated with its bytes and FCB unchanged and traced only once.
void TestZelDevice::repeatedRequestKeepsFrameAndFcb()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    dev.OnAck();
    dev.Clear();
    QVERIFY(dev.SetIntensityLevel(true));
    dev.ExpireResponse(1);
    dev.OnAck();
    dev.frames.erase(dev.frames.begin());
    const std::string request = dev.Take();
    QCOMPARE(request, LongFrame(0x73, 1, "00 09 04 05 01 01 04 03 31 64 00"));
    for (int i = 0; i < 4; ++i)
    {
        dev.ExpireResponse(100);
        QCOMPARE(dev.Take(), request);
    }
    QCOMPARE(dev.traces.size(), std::size_t(1));
    dev.OnAck();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), std::string("10 58 01 59 16"));
}

// A broadcast goes out with function 4 to address 255, awaits no answer, and the next poll
// follows 250 ms later.
void TestZelDevice::broadcastGetsNoAnswerAndNextPollFollows()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    dev.OnAck();
    dev.Clear();
    QVERIFY(dev.SyncFlashers(true, true, 12, 0));
    dev.ExpireResponse(1);
    QCOMPARE(dev.Take(), std::string("10 58 01 59 16"));
    dev.OnAck();
    QCOMPARE(dev.Take(), LongFrame(0x74, 255, "00 09 04 05 01 01 04 FF 83 0C 00"));
    dev.ExpireResponse(0); // no answer is awaited
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(249);
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(1);
    QCOMPARE(dev.Take(), std::string("10 58 01 59 16"));
    QVERIFY(dev.linkStates.empty());
}

// A command accepted in the poll interval after a broadcast goes out at once as user data to the
// device, without repeating the broadcast and without a link loss.
void TestZelDevice::commandAfterBroadcastGoesOutAtOnce()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    dev.OnAck();
    QVERIFY(dev.SyncFlashers(true, true, 0, 0));
    dev.ExpireResponse(1);
    dev.OnAck();
    dev.Clear();
    QVERIFY(dev.SetSetpoint(109, 1));
    dev.ExpireResponse(1); // nothing awaits an answer: no repetition of any kind
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(1);
    QCOMPARE(dev.Take(), LongFrame(0x53, 1, "00 0A 04 05 02 01 05 03 37 01 6D 01"));
    dev.OnAck();
    QVERIFY(dev.linkStates.empty());
    QVERIFY(dev.IsLinkUp());
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), std::string("10 78 01 79 16"));
}

// With the link down every builder refuses and nothing is sent.
void TestZelDevice::refusedWhileLinkDown()
{
    RecordingDevice dev;
    QVERIFY(!dev.SetSetpoint(107, 1));
    QVERIFY(!dev.SetIntensityLevel(false));
    QVERIFY(!dev.RequestCurrentMeters());
    QVERIFY(!dev.SyncFlashers(true, true, 12, 0));
    QVERIFY(!dev.AssignOSI2Address(5));
    QVERIFY(!dev.AssignOSI7Address(1, 4, 1));
    QVERIFY(!dev.EnterFirmwareUploadMode(0, 3, 31));
    dev.Connect(1, 3);
    dev.OnShortFrame(0x0B, 1);
    dev.OnAck(); // state 3: not up yet
    dev.Clear();
    QVERIFY(!dev.SetSetpoint(107, 1));
    QVERIFY(!dev.IsRequestPending());
    dev.ExpireResponse(1);
    QVERIFY(dev.frames.empty());
}

// A second command before the first went out is refused and leaves the first telegram unchanged.
void TestZelDevice::refusedWhilePending()
{
    RecordingDevice dev;
    dev.BringUp();
    QVERIFY(dev.SetSetpoint(108, 0x52));
    QVERIFY(!dev.SetSetpoint(107, 0));
    QVERIFY(!dev.SyncFlashers(false, false, 1, 0));
    dev.ExpireResponse(1);
    QCOMPARE(dev.Take(), std::string("10 78 01 79 16")); // the first poll, repeated
    dev.OnAck();
    QCOMPARE(dev.Take(), LongFrame(0x53, 1, "00 0A 04 05 01 01 05 03 37 01 6C 52"));
}

void TestZelDevice::syncFlashersRefusesLargeCounts_data()
{
    QTest::addColumn<unsigned>("cycles");
    QTest::addColumn<unsigned>("second");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("255 cycles") << 255u << 0u << true;
    QTest::newRow("256 cycles") << 256u << 0u << false;
    QTest::newRow("256 seconds") << 0u << 256u << false;
    QTest::newRow("huge") << 0xFFFFFFFFu << 0u << false;
}

// A synchronisation count above 255 is refused even with the link up.
void TestZelDevice::syncFlashersRefusesLargeCounts()
{
    QFETCH(unsigned, cycles);
    QFETCH(unsigned, second);
    QFETCH(bool, accepted);
    RecordingDevice dev;
    dev.BringUp();
    QCOMPARE(dev.SyncFlashers(false, false, cycles, second), accepted);
    QCOMPARE(dev.IsRequestPending(), accepted);
}

// Job numbers run 1..255 and then 1 again, across commands and cyclic requests and reconnects.
void TestZelDevice::jobNumbersWrapAfter255()
{
    RecordingDevice dev;
    dev.BringUp();
    std::vector<int> jobs;
    for (int i = 0; i < 300; ++i)
    {
        if (i == 150)
            dev.BringUp(); // a new connection continues the sequence
        dev.Clear();
        if (i % 3 == 0)
        {
            dev.QueueRequest(Osi7::kCyclicVersions);
            dev.ExpirePoll(250);
        }
        else
        {
            QVERIFY(dev.SetSetpoint(107, 1));
            dev.ExpireResponse(1);
            dev.OnAck();
        }
        QCOMPARE(dev.traces.size(), std::size_t(1));
        jobs.push_back(dev.traces[0].job);
        QCOMPARE(JobOf(dev.frames.back()), jobs.back());
        dev.OnAck();
    }
    for (std::size_t i = 0; i < jobs.size(); ++i)
        QCOMPARE(jobs[i], static_cast<int>(i % 255) + 1);
}

// Five queued codes are sent in five poll cycles as the nine-byte requests, in order.
void TestZelDevice::cyclicRequestsInOrder()
{
    RecordingDevice dev;
    dev.BringUp(1, 3);
    for (unsigned code = 0; code < 5; ++code)
        dev.QueueRequest(code);
    const char* expected[] = {
        "00 07 04 15 01 01 02 03 37", "00 07 04 15 02 01 02 03 31", "00 07 04 11 03 01 02 03 02",
        "00 07 FE 13 04 01 02 FF 85", "00 07 FE 13 05 01 02 FF 87",
    };
    bool fcb = true; // the first poll of the establishment carried FCB 1
    for (const char* telegram : expected)
    {
        dev.ExpirePoll(250);
        fcb = !fcb;
        QCOMPARE(dev.Take(), LongFrame(fcb ? 0x73 : 0x53, 1, telegram));
        dev.OnAck();
    }
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), Short(fcb ? 0x58 : 0x78));
}

// A queue entry 7 is removed without a telegram; that poll cycle sends a data poll instead.
void TestZelDevice::unknownQueueEntryGivesPoll()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.QueueRequest(7);
    dev.QueueRequest(Osi7::kCyclicActualValue);
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), std::string("10 58 01 59 16"));
    QVERIFY(!dev.IsRequestPending());
    dev.OnAck();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), LongFrame(0x73, 1, "00 07 04 15 01 01 02 03 37"));
}

// Codes queued before the link came up are dropped at link-up; BuildCyclicRequest refuses while
// the link is down.
void TestZelDevice::queueIsEmptiedAtLinkUp()
{
    RecordingDevice dev;
    dev.QueueRequest(Osi7::kCyclicVersions);
    QVERIFY(!dev.BuildCyclicRequest());
    dev.BringUp();
    QVERIFY(!dev.BuildCyclicRequest());
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), std::string("10 58 01 59 16"));
}

void TestZelDevice::builderTelegrams_data()
{
    using Builder = std::function<bool(CZELDevice&)>;
    QTest::addColumn<Builder>("builder");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("telegram");
    // OSI 2 address 1, OSI 7 address 3; the job number is 1 on a fresh device.
    QTest::newRow("off setpoint") << Builder([](CZELDevice& d) { return d.SetSetpoint(107, 0); }) << "53"
                                  << "01"
                                  << "00 0A 04 05 01 01 05 03 37 01 6B 00";
    QTest::newRow("red") << Builder([](CZELDevice& d) { return d.SetSetpoint(107, 1); }) << "53"
                         << "01"
                         << "00 0A 04 05 01 01 05 03 37 01 6B 01";
    QTest::newRow("yellow flashing 1200 ms")
        << Builder([](CZELDevice& d)
                   { return d.SetSetpoint(108, static_cast<int>(CZELDevice::FlashingStateCode(1200))); })
        << "53"
        << "01"
        << "00 0A 04 05 01 01 05 03 37 01 6C 62";
    QTest::newRow("yellow flasher") << Builder([](CZELDevice& d) { return d.SetSetpoint(61, 0x52); }) << "53"
                                    << "01"
                                    << "00 0A 04 05 01 01 05 03 37 01 3D 52";
    QTest::newRow("yellow-red") << Builder([](CZELDevice& d) { return d.SetSetpoint(110, 1); }) << "53"
                                << "01"
                                << "00 0A 04 05 01 01 05 03 37 01 6E 01";
    QTest::newRow("full intensity") << Builder([](CZELDevice& d) { return d.SetIntensityLevel(true); })
                                    << "53"
                                    << "01"
                                    << "00 09 04 05 01 01 04 03 31 64 00";
    QTest::newRow("dim intensity") << Builder([](CZELDevice& d) { return d.SetIntensityLevel(false); })
                                   << "53"
                                   << "01"
                                   << "00 09 04 05 01 01 04 03 31 0A 00";
    QTest::newRow("current meters") << Builder([](CZELDevice& d) { return d.RequestCurrentMeters(); }) << "53"
                                    << "01"
                                    << "00 07 04 12 01 01 02 03 82";
    QTest::newRow("soft sync, both broadcasts")
        << Builder([](CZELDevice& d) { return d.SyncFlashers(true, true, 12, 0); }) << "54"
        << "FF"
        << "00 09 04 05 01 01 04 FF 83 0C 00";
    QTest::newRow("hard sync, OSI 7 broadcast only")
        << Builder([](CZELDevice& d) { return d.SyncFlashers(true, false, 0, 0); }) << "53"
        << "01"
        << "00 09 04 05 01 01 04 FF 83 00 00";
    QTest::newRow("sync to own channel, OSI 2 broadcast")
        << Builder([](CZELDevice& d) { return d.SyncFlashers(false, true, 3, 7); }) << "54"
        << "FF"
        << "00 09 04 05 01 01 04 03 83 03 07";
    QTest::newRow("OSI 2 address 5") << Builder([](CZELDevice& d) { return d.AssignOSI2Address(5); }) << "53"
                                     << "01"
                                     << "00 08 FE 03 01 01 03 FF 84 05";
    QTest::newRow("address assignment")
        << Builder([](CZELDevice& d) { return d.AssignOSI7Address(1, 4, 3); }) << "53"
        << "01"
        << "00 0B FE 03 01 01 06 01 21 01 01 04 03";
    QTest::newRow("firmware upload") << Builder([](CZELDevice& d)
                                                { return d.EnterFirmwareUploadMode(0, 3, 31); })
                                     << "53"
                                     << "01"
                                     << "00 0A FE 05 01 01 05 03 FE 00 03 1F";
    QTest::newRow("low bytes only") << Builder([](CZELDevice& d) { return d.SetSetpoint(0x16B, 0x101); })
                                    << "53"
                                    << "01"
                                    << "00 0A 04 05 01 01 05 03 37 01 6B 01";
}

// Every builder puts its exact telegram into the slot, and it leaves in the right frame.
void TestZelDevice::builderTelegrams()
{
    using Builder = std::function<bool(CZELDevice&)>;
    QFETCH(Builder, builder);
    QFETCH(QString, control);
    QFETCH(QString, address);
    QFETCH(QString, telegram);
    RecordingDevice dev;
    dev.BringUp(1, 3);
    dev.ExpirePoll(250); // poll with FCB 0; the request then carries FCB 1 ...
    dev.OnAck();
    dev.Clear();
    QVERIFY(builder(dev));
    dev.ExpireResponse(1);
    dev.OnAck();
    QCOMPARE(dev.frames.size(), std::size_t(2));
    const unsigned c = Hex(control.toStdString())[0] | 0x20; // ... hence 0x73 / 0x74
    QCOMPARE(dev.frames[1], LongFrame(c, Hex(address.toStdString())[0], telegram.toStdString()));
    QCOMPARE(dev.traces.size(), std::size_t(1));
    const ByteVector bytes = Hex(telegram.toStdString());
    QCOMPARE(dev.traces[0].data, ToHex(ByteVector(bytes.begin() + 6, bytes.end())));
}

void TestZelDevice::flashingStateCode_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<unsigned>("code");
    QTest::newRow("1000 ms") << 1000 << 0x52u;
    QTest::newRow("1200 ms") << 1200 << 0x62u;
    QTest::newRow("3000 ms") << 3000 << 0xF2u;
    QTest::newRow("remainder dropped") << 1399 << 0x62u;
    QTest::newRow("below one unit") << 199 << 0x02u;
    QTest::newRow("kept to a byte") << 3200 << 0x02u;
    QTest::newRow("negative") << -200 << 0x02u;
}

// The flashing state byte is (period / 200) * 16 + 2 in its low eight bits.
void TestZelDevice::flashingStateCode()
{
    QFETCH(int, period);
    QFETCH(unsigned, code);
    QCOMPARE(CZELDevice::FlashingStateCode(period), code);
}

void TestZelDevice::traceOfReceivedTelegrams_data()
{
    QTest::addColumn<QString>("telegram");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("fg");
    QTest::addColumn<QString>("application");
    QTest::addColumn<int>("job");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("data");
    QTest::newRow("command reply") << "00 0A 04 85 07 01 05 03 37 01 6C 02" << 10 << "Signal"
                                   << "Command reply" << 7 << 1 << "05 03 37 01 6C 02";
    QTest::newRow("unknown numbers") << "00 07 09 00 01 01 02 03 37" << 7 << "unknown (9)"
                                     << "unknown (0)" << 1 << 1 << "02 03 37";
    QTest::newRow("system parameter message") << "00 0B FE 83 02 01 06 FF 85 02 01 00" << 11 << "System"
                                              << "Parameter message" << 2 << 1 << "06 FF 85 02 01 00";
    QTest::newRow("traffic") << "00 05 01 A5 03 01" << 5 << "Traffic"
                             << "Command repy from buffer" << 3 << 1 << "";
    // Too short for its fields: what is there is shown, the rest is empty or 0.
    QTest::newRow("one byte") << "00" << 0 << ""
                              << "" << 0 << 0 << "";
    QTest::newRow("up to the FG") << "00 0A 04" << 10 << "Signal"
                                  << "" << 0 << 0 << "";
    QTest::newRow("up to the job") << "00 0A 04 85 07" << 10 << "Signal"
                                   << "Command reply" << 7 << 0 << "";
    QTest::newRow("header only") << "00 0A 04 85 07 01" << 10 << "Signal"
                                 << "Command reply" << 7 << 1 << "";
}

// A received telegram is traced (layer 13, direction 0) from the bytes it has, never beyond its
// end, then handed up whole; the link goes on polling.
void TestZelDevice::traceOfReceivedTelegrams()
{
    QFETCH(QString, telegram);
    QFETCH(int, length);
    QFETCH(QString, fg);
    QFETCH(QString, application);
    QFETCH(int, job);
    QFETCH(int, blocks);
    QFETCH(QString, data);
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    dev.Clear();
    dev.Long(telegram.toStdString());
    QCOMPARE(dev.traces.size(), std::size_t(1));
    const Osi7Trace& t = dev.traces[0];
    QCOMPARE(t.layer, 13);
    QCOMPARE(t.direction, 0);
    QCOMPARE(t.length, length);
    QCOMPARE(QString::fromStdString(t.fg), fg);
    QCOMPARE(QString::fromStdString(t.application), application);
    QCOMPARE(t.job, job);
    QCOMPARE(t.blocks, blocks);
    QCOMPARE(QString::fromStdString(t.data), data);
    QCOMPARE(dev.telegrams, std::vector<std::string>{ToHex(Hex(telegram.toStdString()))});
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), std::string("10 78 01 79 16"));
}

void TestZelDevice::traceNames_data()
{
    QTest::addColumn<bool>("functionGroup");
    QTest::addColumn<unsigned>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("FG 1") << true << 1u << "Traffic";
    QTest::newRow("FG 4") << true << 4u << "Signal";
    QTest::newRow("FG 254") << true << 254u << "System";
    QTest::newRow("FG 9") << true << 9u << "unknown (9)";
    QTest::newRow("FG 300") << true << 300u << "unknown (300)";
    QTest::newRow("app 2") << false << 2u << "Status info";
    QTest::newRow("app 3") << false << 3u << "Parameter assignment";
    QTest::newRow("app 5") << false << 5u << "Command";
    QTest::newRow("app 17") << false << 17u << "Error message request";
    QTest::newRow("app 18") << false << 18u << "Status info request";
    QTest::newRow("app 19") << false << 19u << "Parameter request";
    QTest::newRow("app 20") << false << 20u << "Result message request";
    QTest::newRow("app 21") << false << 21u << "Command status request";
    QTest::newRow("app 129") << false << 129u << "Error message";
    QTest::newRow("app 130") << false << 130u << "Status info";
    QTest::newRow("app 131") << false << 131u << "Parameter message";
    QTest::newRow("app 132") << false << 132u << "Result message";
    QTest::newRow("app 133") << false << 133u << "Command reply";
    QTest::newRow("app 161") << false << 161u << "Error message from buffer";
    QTest::newRow("app 162") << false << 162u << "Status info from buffer";
    QTest::newRow("app 164") << false << 164u << "Result message from buffer";
    QTest::newRow("app 165") << false << 165u << "Command repy from buffer";
    QTest::newRow("app 0") << false << 0u << "unknown (0)";
    QTest::newRow("app 163") << false << 163u << "unknown (163)";
}

// Function groups and application identifiers carry the device's trace texts, others "unknown (n)".
void TestZelDevice::traceNames()
{
    QFETCH(bool, functionGroup);
    QFETCH(unsigned, number);
    QFETCH(QString, text);
    const std::string name =
        functionGroup ? CZELDevice::FunctionGroupName(number) : CZELDevice::ApplicationIdName(number);
    QCOMPARE(QString::fromStdString(name), text);
}

// User data received while the link is not up are neither traced nor handed up.
void TestZelDevice::longFrameWhileLinkDownIsNotHandedUp()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.Disconnect();
    dev.Clear();
    dev.Long("00 0A 04 85 07 01 05 03 37 01 6C 02");
    QVERIFY(dev.traces.empty());
    QVERIFY(dev.telegrams.empty());
    QVERIFY(dev.frames.empty());
}

// Disconnect with a request pending: nothing more is sent; a new Connect starts with an empty slot.
void TestZelDevice::disconnectWhilePending()
{
    RecordingDevice dev;
    dev.BringUp();
    QVERIFY(dev.SyncFlashers(true, true, 12, 0));
    dev.Disconnect();
    QCOMPARE(dev.linkStates, std::vector<bool>{false});
    dev.ExpireResponse(1000);
    dev.ExpirePoll(1000);
    dev.OnAck();
    QVERIFY(dev.frames.empty());
    dev.BringUp();
    QVERIFY(!dev.IsRequestPending());
    // The broadcast flag went with the request: the next command is sent to the device itself.
    QVERIFY(dev.SetSetpoint(107, 1));
    dev.ExpireResponse(1);
    dev.OnAck();
    QCOMPARE(dev.frames.back(), LongFrame(0x53, 1, "00 0A 04 05 02 01 05 03 37 01 6B 01"));
}

// A request accepted just before the link dropped is sent at the first poll after link-up.
void TestZelDevice::pendingRequestSurvivesLinkLoss()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    QVERIFY(dev.SetSetpoint(109, 1));
    for (int i = 0; i < 5; ++i)
        dev.ExpireResponse(100);
    QCOMPARE(dev.linkStates, std::vector<bool>{false});
    QVERIFY(dev.IsRequestPending());
    dev.ExpirePoll(250);
    dev.OnShortFrame(0x0B, 1);
    dev.OnAck();
    dev.OnAck();
    dev.Clear();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), LongFrame(0x53, 1, "00 0A 04 05 01 01 05 03 37 01 6D 01"));
}

// An expiry that lost the race to an answer (it fires at its old due time after the answer
// re-armed or cancelled the timer) sends nothing.
void TestZelDevice::staleExpiriesDoNothing()
{
    RecordingDevice dev;
    dev.Connect(1, 3);
    dev.now += std::chrono::milliseconds(100); // the RQS time-out is due ...
    dev.OnShortFrame(0x0B, 1);                 // ... but the status answer got the lock first
    dev.Clear();
    dev.ExpireResponse(0); // the expiry of the RQS arming
    QVERIFY(dev.frames.empty());
    dev.ExpireResponse(100); // the RES0 arming expires normally
    QCOMPARE(dev.Take(), std::string("10 40 01 41 16"));
    dev.OnAck();
    dev.OnAck();
    dev.Clear();
    dev.now += std::chrono::milliseconds(250);
    dev.Disconnect();
    dev.ExpirePoll(0); // poll expiry behind a Disconnect
    QVERIFY(dev.frames.empty());
    dev.Connect(1, 3);
    dev.Clear();
    dev.ExpirePoll(1000); // and behind a new Connect, which armed only the response timer
    QVERIFY(dev.frames.empty());
}

// A receiver called back on the same thread may re-enter Disconnect, Connect or a builder; the
// nested call's outcome stands.
void TestZelDevice::reentryFromUpwardCalls()
{
    {
        // The bridge's habit on link-up: address assignment and five cyclic requests.
        RecordingDevice dev;
        dev.onLinkState = [&dev](bool up)
        {
            if (!up)
                return;
            QVERIFY(dev.AssignOSI7Address(1, 4, 3));
            for (unsigned code = 0; code < 5; ++code)
                dev.QueueRequest(code);
        };
        dev.BringUp();
        dev.ExpireResponse(1);
        QCOMPARE(dev.Take(), std::string("10 78 01 79 16"));
        dev.OnAck();
        QCOMPARE(dev.Take(), LongFrame(0x53, 1, "00 0B FE 03 01 01 06 01 21 01 01 04 03"));
        dev.OnAck();
        dev.ExpirePoll(250);
        QCOMPARE(dev.Take(), LongFrame(0x73, 1, "00 07 04 15 02 01 02 03 37"));
    }
    {
        // Disconnect from inside LinkStateChanged(true): no poll follows.
        RecordingDevice dev;
        dev.onLinkState = [&dev](bool up)
        {
            if (up)
                dev.Disconnect();
        };
        dev.BringUp();
        QVERIFY(!dev.IsLinkUp());
        dev.ExpirePoll(1000);
        dev.ExpireResponse(1000);
        QVERIFY(dev.frames.empty());
    }
    {
        // Connect from inside the link-down report of a link loss: one fresh RQS, nothing else.
        RecordingDevice dev;
        dev.BringUp();
        dev.ExpirePoll(250);
        int reconnects = 0;
        dev.onLinkState = [&](bool up)
        {
            if (!up && reconnects++ == 0)
                dev.Connect(1, 3);
        };
        for (int i = 0; i < 5; ++i)
            dev.ExpireResponse(100);
        dev.frames.erase(dev.frames.begin(), dev.frames.begin() + 5);
        QCOMPARE(dev.frames, std::vector<std::string>{"10 49 01 4A 16"});
        dev.ExpirePoll(1000); // the loss's poll timer was cancelled by the nested Connect
        QCOMPARE(dev.frames.size(), std::size_t(1));
        dev.ExpireResponse(100);
        QCOMPARE(dev.frames.size(), std::size_t(2));
    }
    {
        // Disconnect from inside OnTelegram and from inside the trace of a request sent.
        RecordingDevice dev;
        dev.BringUp();
        dev.ExpirePoll(250);
        QVERIFY(dev.RequestCurrentMeters());
        dev.onTelegram = [&dev] { dev.Disconnect(); };
        dev.Clear();
        dev.Long("00 07 04 85 01 01 02 03 37");
        QVERIFY(dev.frames.empty()); // the pending request did not go out
        dev.onTelegram = nullptr;
        dev.BringUp();
        QVERIFY(dev.SetSetpoint(107, 1));
        dev.onTrace = [&dev] { dev.Disconnect(); };
        dev.ExpireResponse(1);
        dev.frames.clear();
        dev.OnAck();
        QVERIFY(dev.frames.empty());
        dev.ExpireResponse(1000);
        dev.ExpirePoll(1000);
        QVERIFY(dev.frames.empty());
    }
}

QTEST_GUILESS_MAIN(TestZelDevice)
#include "tst_zeldevice.moc"
