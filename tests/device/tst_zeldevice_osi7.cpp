// Deterministic tests of CZELDevice's OSI 7 layer: the command builders and their refusals, the
// request slot, job numbers, the cyclic request queue and the OSI 7 trace with its names. The
// recording device runs on the test's clock and fires the timer expiries itself.

#include "recordingdevice.h"
#include "tests/common/ft12frames.h"

#include <QtTest>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Builder = std::function<bool(CZELDevice&)>;

// The job number of an OSI 7 telegram inside a recorded variable-length frame.
int JobOf(const std::string& frameHex)
{
    const ByteVector frame = Hex(frameHex);
    return frame.size() > 10 ? frame[6 + 4] : -1;
}
} // namespace

Q_DECLARE_METATYPE(Builder)

class TestZelDeviceOsi7 : public QObject
{
    Q_OBJECT

private slots:
    void buildersRefuse_data();
    void buildersRefuse();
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
};

void TestZelDeviceOsi7::buildersRefuse_data()
{
    QTest::addColumn<Builder>("builder");
    QTest::addColumn<bool>("pending"); // false: the link is down; true: a request awaits its turn
    const std::pair<const char*, Builder> builders[] = {
        {"red", [](CZELDevice& d) { return d.SetSetpoint(107, 1); }},
        {"off", [](CZELDevice& d) { return d.SetSetpoint(107, 0); }},
        {"dim intensity", [](CZELDevice& d) { return d.SetIntensityLevel(false); }},
        {"current meters", [](CZELDevice& d) { return d.RequestCurrentMeters(); }},
        {"soft sync, both broadcasts", [](CZELDevice& d) { return d.SyncFlashers(true, true, 12, 0); }},
        {"sync to own channel", [](CZELDevice& d) { return d.SyncFlashers(false, false, 1, 0); }},
        {"OSI 2 address", [](CZELDevice& d) { return d.AssignOSI2Address(5); }},
        {"OSI 7 address", [](CZELDevice& d) { return d.AssignOSI7Address(1, 4, 1); }},
        {"firmware upload", [](CZELDevice& d) { return d.EnterFirmwareUploadMode(0, 3, 31); }},
    };
    for (const auto& [name, builder] : builders)
    {
        QTest::addRow("%s, link down", name) << builder << false;
        QTest::addRow("%s, request pending", name) << builder << true;
    }
}

// With the link down (never connected, or not yet up) every builder refuses and nothing is sent;
// with a request pending it refuses and leaves the first telegram, and where it goes, unchanged.
void TestZelDeviceOsi7::buildersRefuse()
{
    QFETCH(Builder, builder);
    QFETCH(bool, pending);
    RecordingDevice dev;
    if (!pending)
    {
        QVERIFY(!builder(dev));
        QVERIFY(!dev.IsRequestPending());
        dev.Connect(1, 3);
        dev.OnShortFrame(0x0B, 1);
        dev.OnAck(); // state 3: not up yet
        dev.Clear();
        QVERIFY(!builder(dev));
        QVERIFY(!dev.IsRequestPending());
        dev.ExpireResponse(1);
        QVERIFY(dev.frames.empty());
        return;
    }
    dev.BringUp();
    QVERIFY(dev.SetSetpoint(108, 0x52));
    QVERIFY(!builder(dev));
    QVERIFY(dev.IsRequestPending());
    dev.ExpireResponse(1);
    QCOMPARE(dev.Take(), Ft12::Poll(true)); // the first poll, repeated
    dev.OnAck();
    QCOMPARE(dev.Take(), Ft12::UserData(false, 1, "00 0A 04 05 01 01 05 03 37 01 6C 52"));
    QVERIFY(dev.frames.empty());
}

void TestZelDeviceOsi7::syncFlashersRefusesLargeCounts_data()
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
void TestZelDeviceOsi7::syncFlashersRefusesLargeCounts()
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
void TestZelDeviceOsi7::jobNumbersWrapAfter255()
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
void TestZelDeviceOsi7::cyclicRequestsInOrder()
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
        QCOMPARE(dev.Take(), Ft12::UserData(fcb, 1, telegram));
        dev.OnAck();
    }
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), Ft12::Poll(!fcb));
}

// A queue entry 7 is removed without a telegram; that poll cycle sends a data poll instead.
void TestZelDeviceOsi7::unknownQueueEntryGivesPoll()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.QueueRequest(7);
    dev.QueueRequest(Osi7::kCyclicActualValue);
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), Ft12::Poll(false));
    QVERIFY(!dev.IsRequestPending());
    dev.OnAck();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), Ft12::UserData(true, 1, "00 07 04 15 01 01 02 03 37"));
}

// Codes queued before the link came up are dropped at link-up; BuildCyclicRequest refuses while
// the link is down.
void TestZelDeviceOsi7::queueIsEmptiedAtLinkUp()
{
    RecordingDevice dev;
    dev.QueueRequest(Osi7::kCyclicVersions);
    QVERIFY(!dev.BuildCyclicRequest());
    dev.BringUp();
    QVERIFY(!dev.BuildCyclicRequest());
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), Ft12::Poll(false));
}

void TestZelDeviceOsi7::builderTelegrams_data()
{
    QTest::addColumn<Builder>("builder");
    QTest::addColumn<bool>("broadcast"); // sent to the OSI 2 broadcast address without reply
    QTest::addColumn<QString>("telegram");
    // OSI 2 address 1, OSI 7 address 3; the job number is 1 on a fresh device.
    QTest::newRow("off setpoint") << Builder([](CZELDevice& d) { return d.SetSetpoint(107, 0); }) << false
                                  << "00 0A 04 05 01 01 05 03 37 01 6B 00";
    QTest::newRow("red") << Builder([](CZELDevice& d) { return d.SetSetpoint(107, 1); }) << false
                         << "00 0A 04 05 01 01 05 03 37 01 6B 01";
    QTest::newRow("yellow flashing 1200 ms")
        << Builder([](CZELDevice& d)
                   { return d.SetSetpoint(108, static_cast<int>(CZELDevice::FlashingStateCode(1200))); })
        << false << "00 0A 04 05 01 01 05 03 37 01 6C 62";
    QTest::newRow("yellow flasher") << Builder([](CZELDevice& d) { return d.SetSetpoint(61, 0x52); }) << false
                                    << "00 0A 04 05 01 01 05 03 37 01 3D 52";
    QTest::newRow("yellow-red") << Builder([](CZELDevice& d) { return d.SetSetpoint(110, 1); }) << false
                                << "00 0A 04 05 01 01 05 03 37 01 6E 01";
    QTest::newRow("full intensity") << Builder([](CZELDevice& d) { return d.SetIntensityLevel(true); })
                                    << false << "00 09 04 05 01 01 04 03 31 64 00";
    QTest::newRow("dim intensity") << Builder([](CZELDevice& d) { return d.SetIntensityLevel(false); })
                                   << false << "00 09 04 05 01 01 04 03 31 0A 00";
    QTest::newRow("current meters") << Builder([](CZELDevice& d) { return d.RequestCurrentMeters(); })
                                    << false << "00 07 04 12 01 01 02 03 82";
    QTest::newRow("soft sync, both broadcasts")
        << Builder([](CZELDevice& d) { return d.SyncFlashers(true, true, 12, 0); }) << true
        << "00 09 04 05 01 01 04 FF 83 0C 00";
    QTest::newRow("hard sync, OSI 7 broadcast only")
        << Builder([](CZELDevice& d) { return d.SyncFlashers(true, false, 0, 0); }) << false
        << "00 09 04 05 01 01 04 FF 83 00 00";
    QTest::newRow("sync to own channel, OSI 2 broadcast")
        << Builder([](CZELDevice& d) { return d.SyncFlashers(false, true, 3, 7); }) << true
        << "00 09 04 05 01 01 04 03 83 03 07";
    QTest::newRow("OSI 2 address 5") << Builder([](CZELDevice& d) { return d.AssignOSI2Address(5); }) << false
                                     << "00 08 FE 03 01 01 03 FF 84 05";
    QTest::newRow("address assignment") << Builder([](CZELDevice& d) { return d.AssignOSI7Address(1, 4, 3); })
                                        << false << "00 0B FE 03 01 01 06 01 21 01 01 04 03";
    QTest::newRow("firmware upload") << Builder([](CZELDevice& d)
                                                { return d.EnterFirmwareUploadMode(0, 3, 31); })
                                     << false << "00 0A FE 05 01 01 05 03 FE 00 03 1F";
    QTest::newRow("low bytes only") << Builder([](CZELDevice& d) { return d.SetSetpoint(0x16B, 0x101); })
                                    << false << "00 0A 04 05 01 01 05 03 37 01 6B 01";
}

// Every builder puts its exact telegram into the slot, and it leaves in the right frame.
void TestZelDeviceOsi7::builderTelegrams()
{
    QFETCH(Builder, builder);
    QFETCH(bool, broadcast);
    QFETCH(QString, telegram);
    RecordingDevice dev;
    dev.BringUp(1, 3);
    dev.ExpirePoll(250); // poll with FCB 0; the request then carries FCB 1
    dev.OnAck();
    dev.Clear();
    QVERIFY(builder(dev));
    dev.ExpireResponse(1);
    dev.OnAck();
    QCOMPARE(dev.frames.size(), std::size_t(2));
    const std::string t = telegram.toStdString();
    QCOMPARE(dev.frames[1], broadcast ? Ft12::Broadcast(true, t) : Ft12::UserData(true, 1, t));
    QCOMPARE(dev.traces.size(), std::size_t(1));
    const ByteVector bytes = Hex(telegram.toStdString());
    QCOMPARE(dev.traces[0].data, ToHex(ByteVector(bytes.begin() + 6, bytes.end())));
}

void TestZelDeviceOsi7::flashingStateCode_data()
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
void TestZelDeviceOsi7::flashingStateCode()
{
    QFETCH(int, period);
    QFETCH(unsigned, code);
    QCOMPARE(CZELDevice::FlashingStateCode(period), code);
}

void TestZelDeviceOsi7::traceOfReceivedTelegrams_data()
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
void TestZelDeviceOsi7::traceOfReceivedTelegrams()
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
    QCOMPARE(dev.Take(), Ft12::Poll(true));
}

void TestZelDeviceOsi7::traceNames_data()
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
void TestZelDeviceOsi7::traceNames()
{
    QFETCH(bool, functionGroup);
    QFETCH(unsigned, number);
    QFETCH(QString, text);
    const std::string name =
        functionGroup ? CZELDevice::FunctionGroupName(number) : CZELDevice::ApplicationIdName(number);
    QCOMPARE(QString::fromStdString(name), text);
}

QTEST_GUILESS_MAIN(TestZelDeviceOsi7)
#include "tst_zeldevice_osi7.moc"
