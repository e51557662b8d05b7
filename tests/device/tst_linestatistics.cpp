// The line statistics of the device layer: the counter class on its own (round trips, summaries, the
// ring, reset, a reader racing the writers), the framing layer's counts fed byte by byte into the
// device, and a device against the simulated one that drops answers while a reader takes snapshots,
// its counts compared with what the simulator says it did (also under ThreadSanitizer).

#include "device/linestatistics.h"
#include "device/zeldevice.h"
#include "sim/zelsimulator.h"
#include "tests/common/testutil.h"
#include "transport/baudrate.h"

#include <QTest>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using RoundTrip = CLineStatistics::RoundTrip;

namespace
{
std::vector<RoundTrip> Trips(const std::vector<int>& micros)
{
    std::vector<RoundTrip> trips;
    for (int m : micros)
        trips.push_back({CLineStatistics::Clock::now(), std::chrono::microseconds(m)});
    return trips;
}

std::uint64_t Sum(const std::array<std::uint64_t, CLineStatistics::kAssemblyErrors>& errors)
{
    std::uint64_t n = 0;
    for (std::uint64_t e : errors)
        n += e;
    return n;
}

std::uint64_t Sum(const std::array<std::uint64_t, CLineStatistics::kKinds>& kinds)
{
    return kinds[0] + kinds[1] + kinds[2];
}
} // namespace

class TestLineStatistics : public QObject
{
    Q_OBJECT
private slots:
    void summary_data();
    void summary();
    void roundTripClosedByFirstAnswerOnly();
    void ringKeepsTheNewestInOrder();
    void resetClearsCountsAndKeepsLinkState();
    void readerRacesWriters();
    void framingCounts_data();
    void framingCounts();
    void countsAgainstSimulatorDroppingAnswers();
};

void TestLineStatistics::summary_data()
{
    QTest::addColumn<std::vector<int>>("micros");
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("median");
    QTest::addColumn<int>("max");
    QTest::newRow("none") << std::vector<int>{} << 100 << 0 << 0 << 0 << 0;
    QTest::newRow("one") << std::vector<int>{700} << 100 << 1 << 700 << 700 << 700;
    QTest::newRow("odd count: the middle one")
        << std::vector<int>{900, 100, 500} << 100 << 3 << 100 << 500 << 900;
    QTest::newRow("even count: halfway between the middle two")
        << std::vector<int>{400, 100, 200, 900} << 100 << 4 << 100 << 300 << 900;
    QTest::newRow("window: only the last ones")
        << std::vector<int>{5000, 1, 20, 30, 40} << 3 << 3 << 20 << 30 << 40;
}

void TestLineStatistics::summary()
{
    // Minimum, median and maximum are those of the last `window` round trips.
    QFETCH(std::vector<int>, micros);
    QFETCH(int, window);
    QFETCH(int, count);
    QFETCH(int, min);
    QFETCH(int, median);
    QFETCH(int, max);
    const CLineStatistics::Summary s = CLineStatistics::Summarise(Trips(micros), std::size_t(window));
    QCOMPARE(int(s.count), count);
    QCOMPARE(int(s.min.count()), min);
    QCOMPARE(int(s.median.count()), median);
    QCOMPARE(int(s.max.count()), max);
}

void TestLineStatistics::roundTripClosedByFirstAnswerOnly()
{
    // A round trip runs from the last telegram handed to the port to the first one accepted after it;
    // a second answer, or an answer with nothing sent, makes none; a repetition restarts it.
    CLineStatistics stats;
    stats.FrameReceived(kTraceKindSingleChar);
    QCOMPARE(stats.Take().roundTrips.size(), std::size_t(0));
    stats.FrameSent(kTraceKindFixed);
    std::this_thread::sleep_for(20ms);
    stats.FrameSent(kTraceKindFixed); // the repetition
    std::this_thread::sleep_for(5ms);
    const auto before = CLineStatistics::Clock::now();
    stats.FrameReceived(kTraceKindFixed);
    stats.FrameReceived(kTraceKindSingleChar);
    const CLineStatistics::Snapshot s = stats.Take();
    QCOMPARE(s.roundTrips.size(), std::size_t(1));
    QVERIFY(s.roundTrips[0].time >= 5ms);
    QVERIFY2(s.roundTrips[0].time < 20ms, "measured from the repetition, not the first transmission");
    QVERIFY(s.roundTrips[0].at <= before + 2ms && s.roundTrips[0].at >= before - 2ms);
    QCOMPARE(s.sent[kTraceKindFixed], std::uint64_t(2));
    QCOMPARE(s.received[kTraceKindFixed], std::uint64_t(1));
    QCOMPARE(s.received[kTraceKindSingleChar], std::uint64_t(2));
}

void TestLineStatistics::ringKeepsTheNewestInOrder()
{
    // Beyond the ring's capacity the oldest round trips go; those kept are the newest, oldest first.
    CLineStatistics stats;
    const std::size_t total = CLineStatistics::kRoundTripCapacity + 300;
    for (std::size_t i = 0; i < total; ++i)
    {
        stats.FrameSent(kTraceKindFixed);
        stats.FrameReceived(kTraceKindSingleChar);
    }
    const CLineStatistics::Snapshot s = stats.Take();
    QVERIFY(s.roundTrips.size() <= CLineStatistics::kRoundTripCapacity);
    QVERIFY(s.roundTrips.size() >= CLineStatistics::kRoundTripCapacity - 1);
    for (std::size_t i = 1; i < s.roundTrips.size(); ++i)
        QVERIFY(s.roundTrips[i - 1].at <= s.roundTrips[i].at);
    QCOMPARE(s.received[kTraceKindSingleChar], std::uint64_t(total));
}

void TestLineStatistics::resetClearsCountsAndKeepsLinkState()
{
    // Reset zeroes every counter and forgets the round trips; whether the link is up stays.
    CLineStatistics stats;
    stats.LinkUp();
    stats.FrameSent(kTraceKindVariable);
    stats.FrameReceived(kTraceKindVariable);
    stats.AssemblyError(4);
    stats.AssemblyError(9); // not an error of the assembler: ignored
    stats.Timeout();
    stats.Repetition();
    stats.LinkLost();
    stats.LinkUp();
    CLineStatistics::Snapshot s = stats.Take();
    QCOMPARE(s.assemblyErrors[4], std::uint64_t(1));
    QCOMPARE(Sum(s.assemblyErrors), std::uint64_t(1));
    QCOMPARE(s.linkLosses, std::uint64_t(1));
    QVERIFY(s.linkUp);
    stats.Reset();
    s = stats.Take();
    QCOMPARE(s.sent[kTraceKindVariable] + s.received[kTraceKindVariable] + Sum(s.assemblyErrors) +
                 s.timeouts + s.repetitions + s.linkLosses,
             std::uint64_t(0));
    QVERIFY(s.roundTrips.empty());
    QVERIFY(s.linkUp);
    stats.LinkDown();
    QVERIFY(!stats.Take().linkUp);
}

void TestLineStatistics::readerRacesWriters()
{
    // Counting on a reader and a timer thread while the GUI takes snapshots and resets loses no count
    // between resets and never shows a round trip out of order (checked by ThreadSanitizer too).
    CLineStatistics stats;
    std::atomic<bool> stop{false};
    constexpr int kRounds = 20000;
    std::thread reader(
        [&]
        {
            for (int i = 0; i < kRounds; ++i)
                stats.FrameReceived(kTraceKindSingleChar);
        });
    std::thread timer(
        [&]
        {
            for (int i = 0; i < kRounds; ++i)
            {
                stats.FrameSent(kTraceKindFixed);
                stats.Timeout();
            }
        });
    int snapshots = 0;
    bool ordered = true;
    while (snapshots < 200 || !stop)
    {
        const CLineStatistics::Snapshot s = stats.Take();
        for (std::size_t i = 1; i < s.roundTrips.size(); ++i)
            ordered = ordered && s.roundTrips[i - 1].at <= s.roundTrips[i].at;
        if (++snapshots == 100)
            stats.Reset();
        if (snapshots >= 200 && !stop)
        {
            reader.join();
            timer.join();
            stop = true;
        }
    }
    QVERIFY(ordered);
    stats.Reset();
    std::thread again(
        [&]
        {
            for (int i = 0; i < 1000; ++i)
                stats.Timeout();
        });
    again.join();
    QCOMPARE(stats.Take().timeouts, std::uint64_t(1000));
}

void TestLineStatistics::framingCounts_data()
{
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QList<int>>("received"); // variable, fixed, single character
    QTest::addColumn<QList<int>>("errors");   // count of errors 1..6
    QTest::newRow("acknowledge") << "E5" << QList<int>{0, 0, 1} << QList<int>{0, 0, 0, 0, 0, 0};
    QTest::newRow("fixed-length") << "10 0B 01 0C 16" << QList<int>{0, 1, 0} << QList<int>{0, 0, 0, 0, 0, 0};
    QTest::newRow("variable-length") << "68 04 04 68 08 01 AA BB 6E 16" << QList<int>{1, 0, 0}
                                     << QList<int>{0, 0, 0, 0, 0, 0};
    QTest::newRow("length indicators differ: the telegram still counts")
        << "68 04 05 68 08 01 AA BB 6E 16" << QList<int>{1, 0, 0} << QList<int>{1, 0, 0, 0, 0, 0};
    QTest::newRow("second start missing")
        << "68 04 04 00 08 01 AA BB 6E 16" << QList<int>{1, 0, 0} << QList<int>{0, 1, 0, 0, 0, 0};
    QTest::newRow("more data than the length says")
        << "68 02 02 68 08 01 AA" << QList<int>{0, 0, 0} << QList<int>{0, 0, 1, 0, 0, 0};
    QTest::newRow("wrong checksum, then its end byte out of sync")
        << "10 0B 01 FF 16" << QList<int>{0, 0, 0} << QList<int>{0, 0, 0, 1, 0, 1};
    QTest::newRow("end byte missing")
        << "10 0B 01 0C 00" << QList<int>{0, 0, 0} << QList<int>{0, 0, 0, 0, 1, 0};
    QTest::newRow("noise between telegrams")
        << "00 E5 FF 7E E5" << QList<int>{0, 0, 2} << QList<int>{0, 0, 0, 0, 0, 3};
}

void TestLineStatistics::framingCounts()
{
    // Every telegram the assembler accepts counts by kind, and every error it reports counts under its
    // number; the dock's names are the framing layer's.
    QFETCH(QString, bytes);
    QFETCH(QList<int>, received);
    QFETCH(QList<int>, errors);
    CZELDevice device; // port closed: whatever it answers is traced as sent and goes nowhere
    ByteVector chunk = Hex(bytes.toStdString());
    device.OnRxData(chunk);
    const CLineStatistics::Snapshot s = device.Statistics().Take();
    for (int kind = 0; kind < CLineStatistics::kKinds; ++kind)
        QCOMPARE(int(s.received[std::size_t(kind)]), received.at(kind));
    for (int e = 1; e <= CTlsOsi2::kAssemblyErrorCount; ++e)
        QVERIFY2(int(s.assemblyErrors[std::size_t(e)]) == errors.at(e - 1), CTlsOsi2::AssemblyErrorName(e));
    QCOMPARE(QString::fromLatin1(CTlsOsi2::AssemblyErrorName(4)), QStringLiteral("Wrong checksum"));
    QCOMPARE(QString::fromLatin1(CTlsOsi2::AssemblyErrorName(6)), QStringLiteral("Data stream out of sync"));
    QCOMPARE(QString::fromLatin1(CTlsOsi2::AssemblyErrorName(7)), QString());
}

void TestLineStatistics::countsAgainstSimulatorDroppingAnswers()
{
    // Against a simulator that drops a share of its answers, while another thread reads snapshots:
    // every telegram one side sent is one the other accepted, every dropped answer is a response
    // time-out, each time-out a repetition or (the fifth in a row) a link loss, and a round trip is
    // recorded per answered exchange.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    CZELDevice device;
    QVERIFY(device.OpenLink(sim.SlavePath(), BaudRateToId(9600)));
    device.Connect(1, 1);
    QTRY_VERIFY_WITH_TIMEOUT(device.IsLinkUp(), 10000);
    std::atomic<bool> stop{false};
    std::uint64_t snapshots = 0;
    bool ordered = true;
    std::thread reader(
        [&]
        {
            while (!stop)
            {
                const CLineStatistics::Snapshot s = device.Statistics().Take();
                for (std::size_t i = 1; i < s.roundTrips.size(); ++i)
                    ordered = ordered && s.roundTrips[i - 1].at <= s.roundTrips[i].at;
                ++snapshots;
                std::this_thread::sleep_for(5ms);
            }
        });
    sim.SetDropRatio(0.15, 7);
    QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.answersDropped >= 8; }, 30s));
    sim.SetDropRatio(0.0, 7);
    // The last drop's time-out and repetition come before the link is stopped.
    std::this_thread::sleep_for(600ms);
    device.Disconnect();
    std::this_thread::sleep_for(400ms); // an answer on its way is still counted
    stop = true;
    reader.join();
    QVERIFY(snapshots > 0);
    QVERIFY(ordered);

    const ZelSimSnapshot s = sim.Snapshot();
    const CLineStatistics::Snapshot c = device.Statistics().Take();
    QCOMPARE(Sum(c.sent), std::uint64_t(s.received.size()));
    QCOMPARE(Sum(c.received), std::uint64_t(s.sent.size()));
    QVERIFY2(c.timeouts >= std::uint64_t(s.answersDropped), qPrintable(QString::number(c.timeouts)));
    QCOMPARE(c.timeouts, c.repetitions + c.linkLosses);
    QCOMPARE(Sum(c.assemblyErrors), std::uint64_t(0));
    QVERIFY(!c.linkUp);
    const CLineStatistics::Summary trips = CLineStatistics::Summarise(c.roundTrips, 100);
    QVERIFY(trips.count > 0 && trips.min.count() > 0 && trips.max < 10s);
    device.Close();
}

QTEST_MAIN(TestLineStatistics)
#include "tst_linestatistics.moc"
