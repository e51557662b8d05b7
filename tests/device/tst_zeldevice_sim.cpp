// CZELDevice over a real pseudo-terminal against the simulated ZEL device: the bytes of the
// establishment, polling and its timing, link loss and recovery, commands and their effect on the
// device, callbacks that re-enter the device from its own threads, and destruction while busy.

#include "livedevice.h"
#include "sim/zelsimulator.h"
#include "tests/common/ft12frames.h"
#include "transport/baudrate.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <random>

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

namespace
{
std::string HexOf(const ZelSimBytes& bytes)
{
    return ToHex(ByteVector(bytes.begin(), bytes.end()));
}

long MsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return static_cast<long>(std::chrono::duration_cast<Ms>(b - a).count());
}

// One device connected to one simulator.
struct Rig
{
    explicit Rig(ZelSimConfig cfg = {}) : sim(cfg) {}

    bool Start(int osi2 = 1, unsigned osi7 = 1)
    {
        if (!sim.Start())
            return false;
        if (!dev.OpenLink(sim.SlavePath(), BAUD_115200))
            return false;
        dev.Connect(osi2, osi7);
        return true;
    }

    ZelSimulator sim;
    LiveDevice dev; // declared last: goes first, so it never talks to a stopped simulator
};

// Telegrams the device handed up whose DE type (first block) is deType.
int CountDe(LiveDevice& dev, unsigned deType)
{
    return dev.Books(
        [&]
        {
            int n = 0;
            for (const ByteVector& t : dev.telegrams)
                if (t.size() > Osi7::kOffsetDeType && t[Osi7::kOffsetDeType] == deType)
                    ++n;
            return n;
        });
}
} // namespace

class TestZelDeviceSim : public QObject
{
    Q_OBJECT

private slots:
    void establishmentBytes();
    void pollsAlternateEvery250ms();
    void silenceGivesFiveTransmissionsThenLoss();
    void commandsReachTheDevice();
    void cyclicRequestsAreAnswered();
    void commandAfterBroadcastOverTheLine();
    void changedOsi2Address();
    void reentrantReceiversOnDeviceThreads();
    void destructionWhileTimersFireAndBytesArrive();
};

// Over the line: RQS, S1 from the device, RES0, 0xE5, RQD3 with FCB 1, 0xE5, and only then the link
// is reported up, on the reader thread.
void TestZelDeviceSim::establishmentBytes()
{
    Rig rig;
    QVERIFY(rig.Start());
    QVERIFY(rig.dev.WaitLinkUp(3s));
    const ZelSimSnapshot s = rig.sim.Snapshot();
    QVERIFY(s.received.size() >= 3);
    QVERIFY(s.sent.size() >= 3);
    QCOMPARE(HexOf(s.received[0].bytes), std::string("10 49 01 4A 16"));
    const ZelSimBytes status = s.sent[0].bytes;
    QCOMPARE(status.size(), std::size_t(5));
    QCOMPARE(status[0] & 0xFF, 0x10);
    QCOMPARE(status[1] & 0x0F, 11);
    QCOMPARE(HexOf(s.received[1].bytes), std::string("10 40 01 41 16"));
    QCOMPARE(HexOf(s.sent[1].bytes), std::string("E5"));
    QCOMPARE(HexOf(s.received[2].bytes), std::string("10 78 01 79 16"));
    QCOMPARE(HexOf(s.sent[2].bytes), std::string("E5"));
    const auto events = rig.dev.Books([&] { return rig.dev.linkEvents; });
    QCOMPARE(events.size(), std::size_t(2));
    QVERIFY(!events[0].up);
    QCOMPARE(events[0].thread, std::this_thread::get_id()); // raised inside Connect
    QVERIFY(events[1].up);
    QVERIFY(events[1].thread != std::this_thread::get_id());
    // The link came up on the 0xE5 that answered the first poll, not before.
    QVERIFY(events[1].at >= s.sent[2].at);
}

// With nothing to send the polls alternate 10 58 / 10 78, starting with FCB 0, about 250 ms after
// each answer.
void TestZelDeviceSim::pollsAlternateEvery250ms()
{
    Rig rig;
    QVERIFY(rig.Start());
    QVERIFY(rig.dev.WaitLinkUp(3s));
    QVERIFY(rig.sim.WaitFor([](const ZelSimSnapshot& s) { return s.received.size() >= 9; }, 5s));
    const ZelSimSnapshot s = rig.sim.Snapshot();
    for (std::size_t i = 3; i < 9; ++i)
        QCOMPARE(HexOf(s.received[i].bytes), Ft12::Poll(i % 2 == 0));
    // The pause is timed on the device's side: the simulator's stamps also carry its own
    // scheduling delay, which on a loaded machine can make a gap look tens of ms shorter.
    const auto sent = rig.dev.Books([&] { return rig.dev.sent; });
    QVERIFY(sent.size() >= 9);
    for (std::size_t i = 3; i < 9; ++i)
    {
        QCOMPARE(sent[i].hex, Ft12::Poll(i % 2 == 0));
        const long gap = MsBetween(sent[i - 1].at, sent[i].at);
        QVERIFY2(gap >= 240 && gap < 1500, std::to_string(gap).c_str());
    }
}

// A silent device gets the poll five times about 100 ms apart, the link is reported lost once,
// status requests follow 250 ms later, and the link comes back when the device speaks again.
void TestZelDeviceSim::silenceGivesFiveTransmissionsThenLoss()
{
    Rig rig;
    QVERIFY(rig.Start());
    QVERIFY(rig.dev.WaitLinkUp(3s));
    rig.sim.SetSilent(true);
    rig.sim.ClearRecord();
    const std::size_t eventsBefore = rig.dev.Books([&] { return rig.dev.linkEvents.size(); });
    QVERIFY(rig.dev.WaitFor([&] { return rig.dev.linkEvents.size() > eventsBefore; }, 4s));
    QVERIFY(rig.sim.WaitFor(
        [](const ZelSimSnapshot& s)
        {
            for (const ZelSimFrame& f : s.received)
                if (HexOf(f.bytes) == "10 49 01 4A 16")
                    return true;
            return false;
        },
        3s));
    const ZelSimSnapshot s = rig.sim.Snapshot();
    // The first frame after ClearRecord may be the last answered exchange's successor; find the
    // first frame that was repeated and check the series from there.
    std::size_t first = 0;
    while (first + 1 < s.received.size() && s.received[first].bytes != s.received[first + 1].bytes)
        ++first;
    QVERIFY(first + 5 < s.received.size());
    for (std::size_t i = first + 1; i < first + 5; ++i)
        QCOMPARE(s.received[i].bytes, s.received[first].bytes);
    QCOMPARE(HexOf(s.received[first + 5].bytes), std::string("10 49 01 4A 16"));

    // The timing on the device's side (the simulator's stamps carry its own scheduling delay): the
    // same series among the frames the device sent: the first RQS after the repeated frame.
    const auto sent = rig.dev.Books([&] { return rig.dev.sent; });
    const std::string repeated = HexOf(s.received[first].bytes);
    std::size_t rqs = 6;
    while (rqs < sent.size() && !(sent[rqs].hex == "10 49 01 4A 16" && sent[rqs - 1].hex == repeated))
        ++rqs;
    QVERIFY(rqs < sent.size());
    for (std::size_t i = rqs - 5; i < rqs; ++i)
        QCOMPARE(sent[i].hex, repeated);
    QVERIFY(sent[rqs - 6].hex != repeated); // exactly five transmissions
    for (std::size_t i = rqs - 4; i < rqs; ++i)
    {
        const long gap = MsBetween(sent[i - 1].at, sent[i].at);
        QVERIFY2(gap >= 70 && gap < 600, std::to_string(gap).c_str()); // the 100 ms time-out
    }
    const long pause = MsBetween(sent[rqs - 1].at, sent[rqs].at);
    QVERIFY2(pause >= 320 && pause < 1500, std::to_string(pause).c_str()); // 100 ms time-out + 250 ms
    const auto events = rig.dev.Books([&] { return rig.dev.linkEvents; });
    QCOMPARE(events.size(), eventsBefore + 1);
    QVERIFY(!events.back().up);

    rig.sim.SetSilent(false);
    QVERIFY(rig.dev.WaitLinkUp(4s));
    QCOMPARE(rig.dev.Books([&] { return rig.dev.maxSends; }), 5);
    QCOMPARE(rig.dev.Books([&] { return rig.dev.overlaps; }), 0L);
}

// Commands with confirmation change the device's state; a second command while one is pending is
// refused; with the link down everything is refused.
void TestZelDeviceSim::commandsReachTheDevice()
{
    Rig rig;
    QVERIFY(!rig.dev.SetSetpoint(Osi7::kImageGreen, Osi7::kImageStateOn));
    QVERIFY(rig.Start(1, 1));
    QVERIFY(rig.dev.WaitLinkUp(3s));
    QVERIFY(rig.dev.SetSetpoint(Osi7::kImageGreen, Osi7::kImageStateOn));
    QVERIFY(!rig.dev.SetSetpoint(Osi7::kImageRed, Osi7::kImageStateOn));
    QVERIFY(rig.sim.WaitFor([](const ZelSimSnapshot& s)
                            { return s.lamps.count(Osi7::kImageGreen) && s.lamps.at(Osi7::kImageGreen).on; },
                            2s));
    QVERIFY(rig.dev.WaitFor([&] { return !rig.dev.IsRequestPending(); }, 2s));
    QVERIFY(rig.dev.SetSetpoint(Osi7::kImageYellow, static_cast<int>(CZELDevice::FlashingStateCode(1200))));
    QVERIFY(rig.sim.WaitFor(
        [](const ZelSimSnapshot& s)
        {
            return s.lamps.count(Osi7::kImageYellow) && s.lamps.at(Osi7::kImageYellow).flashing &&
                   s.lamps.at(Osi7::kImageYellow).periodMs == 1200;
        },
        2s));
    QVERIFY(rig.dev.WaitFor([&] { return !rig.dev.IsRequestPending(); }, 2s));
    QVERIFY(rig.dev.SetIntensityLevel(false));
    QVERIFY(rig.sim.WaitFor([](const ZelSimSnapshot& s) { return s.intensity == 10; }, 2s));
    QVERIFY(rig.dev.WaitFor([&] { return !rig.dev.IsRequestPending(); }, 2s));
    QVERIFY(rig.dev.RequestCurrentMeters());
    QVERIFY(rig.dev.WaitFor([&] { return !rig.dev.IsRequestPending(); }, 2s));
    QTRY_VERIFY_WITH_TIMEOUT(CountDe(rig.dev, Osi7::kDeCurrentMeters) == 1, 3000);
    QCOMPARE(rig.sim.Snapshot().currentMeterRequests, 1);
    rig.dev.Disconnect();
    QVERIFY(!rig.dev.SetSetpoint(Osi7::kImageRed, Osi7::kImageStateOn));
    QCOMPARE(rig.dev.Books([&] { return rig.dev.overlaps; }), 0L);
}

// The five cyclic requests queued at link-up are sent in order and the device's answers to all of
// them come back on later polls.
void TestZelDeviceSim::cyclicRequestsAreAnswered()
{
    Rig rig;
    rig.dev.onLinkState = [&rig](bool up)
    {
        if (up)
            for (unsigned code = 0; code < 5; ++code)
                rig.dev.QueueRequest(code);
    };
    QVERIFY(rig.Start(1, 1));
    QVERIFY(rig.dev.WaitLinkUp(3s));
    QVERIFY(rig.sim.WaitFor([](const ZelSimSnapshot& s) { return s.telegrams.size() >= 5; }, 4s));
    const ZelSimSnapshot s = rig.sim.Snapshot();
    const char* expected[] = {"00 07 04 15 01 01 02 01 37", "00 07 04 15 02 01 02 01 31",
                              "00 07 04 11 03 01 02 01 02", "00 07 FE 13 04 01 02 FF 85",
                              "00 07 FE 13 05 01 02 FF 87"};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(HexOf(s.telegrams[static_cast<std::size_t>(i)]), std::string(expected[i]));
    for (unsigned de : {Osi7::kDeSignalImage, Osi7::kDeIntensity, Osi7::kDeDefectList, Osi7::kDeVersions,
                        Osi7::kDeUniqueId})
        QTRY_VERIFY_WITH_TIMEOUT(CountDe(rig.dev, de) >= 1, 5000);
}

// A command accepted right after a broadcast reaches the device within one poll interval, without
// a link loss and without anything sent twice.
void TestZelDeviceSim::commandAfterBroadcastOverTheLine()
{
    Rig rig;
    QVERIFY(rig.Start(1, 1));
    QVERIFY(rig.dev.WaitLinkUp(3s));
    const std::size_t events = rig.dev.Books([&] { return rig.dev.linkEvents.size(); });
    QVERIFY(rig.dev.SyncFlashers(true, true, 12, 0));
    QVERIFY(rig.dev.WaitFor([&] { return rig.dev.broadcastsSent == 1; }, 2s));
    QVERIFY(rig.dev.SetSetpoint(Osi7::kImageRed, Osi7::kImageStateOn));
    const auto accepted = std::chrono::steady_clock::now();
    QVERIFY(rig.sim.WaitFor([](const ZelSimSnapshot& s)
                            { return s.lamps.count(Osi7::kImageRed) && s.lamps.at(Osi7::kImageRed).on; },
                            2s));
    const long took = MsBetween(accepted, std::chrono::steady_clock::now());
    QVERIFY2(took < 250 + 150, std::to_string(took).c_str());
    const ZelSimSnapshot s = rig.sim.Snapshot();
    QCOMPARE(s.flasherSync.count, 1);
    QVERIFY(s.flasherSync.broadcast);
    QCOMPARE(s.flasherSync.cycles, 12);
    QCOMPARE(s.broadcasts, 1);
    for (const ZelSimFrame& f : s.received) // the broadcast never comes back as a fixed-length frame
        QVERIFY(!(f.bytes.size() == 5 && (f.bytes[1] & 0x0F) == 4));
    QCOMPARE(rig.dev.Books([&] { return rig.dev.linkEvents.size(); }), events);
    QCOMPARE(rig.dev.Books([&] { return rig.dev.overlaps; }), 0L);
}

// After the OSI 2 address command the device answers only under its new address, so the old link
// is lost; connecting to the new address brings it up again.
void TestZelDeviceSim::changedOsi2Address()
{
    Rig rig;
    QVERIFY(rig.Start(1, 1));
    QVERIFY(rig.dev.WaitLinkUp(3s));
    QVERIFY(rig.dev.AssignOSI2Address(5));
    QVERIFY(rig.sim.WaitFor([](const ZelSimSnapshot& s) { return s.osi2Address == 5; }, 2s));
    QVERIFY(rig.dev.WaitFor([&] { return !rig.dev.linkEvents.back().up; }, 4s));
    rig.dev.Connect(5, 1);
    QVERIFY(rig.dev.WaitLinkUp(3s));
    const ZelSimSnapshot s = rig.sim.Snapshot();
    QCOMPARE(HexOf(s.received.back().bytes).substr(0, 2), std::string("10"));
    QCOMPARE(s.received.back().bytes[2] & 0xFF, 5);
}

// Receivers called directly on the reader and timer threads re-enter Connect, Disconnect, the
// builders and QueueRequest while the line drops answers; nothing deadlocks and the link ends up.
void TestZelDeviceSim::reentrantReceiversOnDeviceThreads()
{
    Rig rig;
    std::atomic<int> ups{0}, downs{0}, handled{0};
    std::atomic<bool> reconnecting{false};
    rig.dev.onLinkState = [&](bool up)
    {
        if (up)
        {
            ++ups;
            rig.dev.AssignOSI7Address(1, 4, 1); // what the bridge does on link-up
            for (unsigned code = 0; code < 5; ++code)
                rig.dev.QueueRequest(code);
        }
        else if (++downs > 1 && !reconnecting.exchange(true))
        {
            rig.dev.Connect(1, 1); // reconnects at once, from whichever thread reported the loss
            reconnecting = false;
        }
    };
    rig.dev.onTelegram = [&](const ByteVector& t)
    {
        const int n = ++handled;
        if (t.size() > Osi7::kOffsetDeType && t[Osi7::kOffsetDeType] == Osi7::kDeDefectList)
            rig.dev.QueueRequest(Osi7::kCyclicActualValue); // the defect decoder's habit
        if (n % 15 == 0)
            rig.dev.Disconnect(); // on the reader thread; the link-down report reconnects
        else
            rig.dev.SetSetpoint(Osi7::kImageRed, Osi7::kImageStateOn);
        rig.dev.IsLinkUp();
    };
    rig.sim.SetDropRatio(0.2, 7);
    QVERIFY(rig.Start(1, 1));
    QTRY_VERIFY2_WITH_TIMEOUT(
        ups >= 3, qPrintable(QString("ups %1 downs %2 handled %3").arg(ups).arg(downs).arg(handled)), 20000);
    // A link loss, reported on the response timer's thread, reconnects from there.
    const int downsBefore = downs;
    rig.sim.SetSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(downs > downsBefore, 5000);
    rig.sim.SetSilent(false);
    const int upsBefore = ups;
    QTRY_VERIFY_WITH_TIMEOUT(ups > upsBefore, 10000);
    rig.sim.SetDropRatio(0.0, 1);
    QVERIFY(rig.dev.WaitLinkUp(5s));
    QCOMPARE(rig.dev.Books([&] { return rig.dev.overlaps; }), 0L);
    QVERIFY(rig.dev.Books([&] { return rig.dev.maxSends; }) <= 5);
}

// Destroying a connected device while its timers fire and bytes arrive ends cleanly every time.
void TestZelDeviceSim::destructionWhileTimersFireAndBytesArrive()
{
    std::mt19937 rng(11);
    long talked = 0;
    for (int i = 0; i < 25; ++i)
    {
        // A fresh line each time: a pseudo-terminal takes the line settings of a second opener
        // only after all openers are gone, and the simulator keeps its slave open.
        ZelSimulator sim;
        QVERIFY(sim.Start());
        std::atomic<bool> stop{false};
        std::thread noise(
            [&sim, &stop, seed = rng()]
            {
                std::mt19937 r(seed);
                while (!stop)
                {
                    ZelSimBytes bytes(r() % 40 + 1);
                    for (auto& b : bytes)
                        b = static_cast<std::uint8_t>(r());
                    sim.SendNoise(bytes);
                    std::this_thread::sleep_for(Ms(r() % 5));
                }
            });
        auto dev = std::make_unique<LiveDevice>();
        std::atomic<int> calls{0};
        dev->onLinkState = [&](bool) { ++calls; };
        dev->onTelegram = [&](const ByteVector&) { ++calls; };
        const bool opened = dev->OpenLink(sim.SlavePath(), BAUD_115200);
        dev->Connect(1, 1);
        if (i % 3 == 0)
            dev->WaitLinkUp(1s);
        if (i % 2 == 0)
            dev->SetSetpoint(Osi7::kImageGreen, Osi7::kImageStateOn);
        std::this_thread::sleep_for(Ms(rng() % 300));
        dev.reset(); // with timers armed, the reader busy and callbacks possibly running
        stop = true;
        noise.join();
        QVERIFY(opened);
        talked += static_cast<long>(sim.Snapshot().received.size());
    }
    QVERIFY(talked > 25); // the devices did talk before they went
}

QTEST_GUILESS_MAIN(TestZelDeviceSim)
#include "tst_zeldevice_sim.moc"
