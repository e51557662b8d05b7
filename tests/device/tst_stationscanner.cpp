// CStationScanner against the simulated device over a pseudo-terminal: what it finds, what it sends
// (Request Status of Link frames only, one per address and rate, in order), Stop, and a port that
// cannot be opened.

#include "device/stationscanner.h"
#include "sim/zelsimulator.h"
#include "tests/common/ft12frames.h"
#include "tests/common/testutil.h"

#include <QtTest>

#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace
{
struct Found
{
    unsigned address;
    int baudRate;
    int answerMs;
};

// Records the upward calls of a scan.
class RecordingScanner : public CStationScanner
{
public:
    ~RecordingScanner() override
    {
        Stop();
        Wait();
    }
    void OnScanProgress(int done, int total) override
    {
        std::lock_guard<std::mutex> guard(m);
        progress.push_back(done);
        this->total = total;
        changed.notify_all();
    }
    void OnStationFound(unsigned address, int baudRate, int answerMs) override
    {
        std::lock_guard<std::mutex> guard(m);
        found.push_back({address, baudRate, answerMs});
    }
    void OnScanFinished(Outcome outcome) override
    {
        std::lock_guard<std::mutex> guard(m);
        outcomes.push_back(outcome);
        portOpenAtFinish = IsOpen();
        changed.notify_all();
    }
    bool WaitProgress(int done, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(m);
        return changed.wait_for(guard, timeout, [&] { return !progress.empty() && progress.back() >= done; });
    }
    bool WaitFinished(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(m);
        return changed.wait_for(guard, timeout, [&] { return !outcomes.empty(); });
    }

    std::mutex m;
    std::condition_variable changed;
    std::vector<int> progress;
    int total = 0;
    std::vector<Found> found;
    std::vector<Outcome> outcomes;
    bool portOpenAtFinish = true;
};

std::vector<std::string> ReceivedFrames(const ZelSimulator& sim)
{
    std::vector<std::string> frames;
    for (const ZelSimFrame& f : sim.Snapshot().received)
        frames.push_back(ToHex(ByteVector(f.bytes.begin(), f.bytes.end())));
    return frames;
}

ZelSimConfig AtAddress(int address, int linkRate = 0)
{
    ZelSimConfig cfg;
    cfg.osi2Address = address;
    cfg.linkRate = linkRate;
    return cfg;
}

// A plan for the simulator's line: first..last at the rates.
CStationScanner::Plan PlanFor(const ZelSimulator& sim, const std::vector<int>& rates, unsigned first = 1,
                              unsigned last = 199)
{
    CStationScanner::Plan plan;
    plan.port = sim.SlavePath();
    plan.baudRates = rates;
    plan.first = first;
    plan.last = last;
    return plan;
}

// The seven rates Find Device offers.
const std::vector<int> kSevenRates{2400, 4800, 9600, 19200, 38400, 57600, 115200};
} // namespace

class TestStationScanner : public QObject
{
    Q_OBJECT

private slots:
    void plans_data();
    void plans();
    void findsTheStationAndSendsOnlyStatusRequests();
    void wrongRangeFindsNothing();
    void everyRateOfThePlanIsScanned();
    void stationAtAnotherRateIsNotFound();
    void scanWithRatesFindsTheStationAtItsRateOnly();
    void stopEndsWithinOneTimeoutAndClosesThePort();
    void portThatCannotBeOpened();
    void secondStartWhileRunningIsRefused();
};

void TestStationScanner::plans_data()
{
    QTest::addColumn<uint>("first");
    QTest::addColumn<uint>("last");
    QTest::addColumn<int>("rates");
    QTest::addColumn<int>("probes");
    QTest::addColumn<qlonglong>("durationMs");
    QTest::newRow("1 to 199, one rate") << 1u << 199u << 1 << 199 << 19900ll;
    QTest::newRow("1 to 199, seven rates") << 1u << 199u << 7 << 1393 << 139300ll;
    QTest::newRow("one address") << 42u << 42u << 1 << 1 << 100ll;
    QTest::newRow("up to 254") << 250u << 254u << 1 << 5 << 500ll;
    QTest::newRow("broadcast address") << 250u << 255u << 1 << 0 << 0ll;
    QTest::newRow("address 0") << 0u << 5u << 1 << 0 << 0ll;
    QTest::newRow("first above last") << 10u << 9u << 1 << 0 << 0ll;
    QTest::newRow("no rate") << 1u << 199u << 0 << 0 << 0ll;
}

// A plan's probes are its addresses times its rates, each waiting at most the time-out; an invalid
// plan has none and is not started.
void TestStationScanner::plans()
{
    QFETCH(uint, first);
    QFETCH(uint, last);
    QFETCH(int, rates);
    QFETCH(int, probes);
    QFETCH(qlonglong, durationMs);
    CStationScanner::Plan plan;
    plan.port = "/dev/sarvik-no-such-device";
    plan.first = first;
    plan.last = last;
    plan.baudRates.assign(static_cast<std::size_t>(rates), 9600);
    QCOMPARE(CStationScanner::ProbeCount(plan), probes);
    QCOMPARE(CStationScanner::ExpectedDurationMs(plan), durationMs);
    RecordingScanner scanner;
    QCOMPARE(scanner.Start(plan), probes > 0);
    if (probes > 0)
        QVERIFY(scanner.WaitFinished(5s));
}

// A scan of 1..199 finds the station at 42 only, with its rate and an answer time within the
// time-out; the line carries one Request Status of Link per address, in order, and nothing else;
// the port is closed when the scan reports its end.
void TestStationScanner::findsTheStationAndSendsOnlyStatusRequests()
{
    ZelSimulator sim(AtAddress(42));
    QVERIFY(sim.Start());
    RecordingScanner scanner;
    const CStationScanner::Plan plan = PlanFor(sim, std::vector<int>{19200});
    QVERIFY(scanner.Start(plan));
    QVERIFY(scanner.WaitFinished(60s));
    scanner.Wait();
    QCOMPARE(scanner.outcomes, std::vector<CStationScanner::Outcome>{CStationScanner::kCompleted});
    QVERIFY(!scanner.portOpenAtFinish);
    QVERIFY(!scanner.IsOpen());
    QVERIFY(!scanner.IsRunning());
    QCOMPARE(scanner.found.size(), std::size_t(1));
    QCOMPARE(scanner.found[0].address, 42u);
    QCOMPARE(scanner.found[0].baudRate, 19200);
    QVERIFY(scanner.found[0].answerMs >= 0 && scanner.found[0].answerMs <= 100);
    QCOMPARE(scanner.total, 199);
    QCOMPARE(int(scanner.progress.size()), 199);
    QCOMPARE(scanner.progress.back(), 199);

    std::vector<std::string> expected;
    for (unsigned a = 1; a <= 199; ++a)
        expected.push_back(Ft12::RequestStatus(a));
    QCOMPARE(ReceivedFrames(sim), expected);
    const ZelSimSnapshot s = sim.Snapshot();
    QCOMPARE(s.statusRequests, 1);
    QCOMPARE(s.resets + s.polls + s.userData + s.broadcasts, 0);
    QCOMPARE(s.badFrames, 0);
    QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.slaveOpeners == 0; }, 2s));
}

// A range that leaves out the station's address finds nothing and still probes every address.
void TestStationScanner::wrongRangeFindsNothing()
{
    ZelSimulator sim(AtAddress(42));
    QVERIFY(sim.Start());
    RecordingScanner scanner;
    const CStationScanner::Plan plan = PlanFor(sim, std::vector<int>{9600}, 1u, 41u);
    QVERIFY(scanner.Start(plan));
    QVERIFY(scanner.WaitFinished(30s));
    QVERIFY(scanner.found.empty());
    QCOMPARE(scanner.outcomes, std::vector<CStationScanner::Outcome>{CStationScanner::kCompleted});
    QCOMPARE(int(ReceivedFrames(sim).size()), 41);
}

// With several rates the range is probed at each rate in turn, the port reopened at that rate.
void TestStationScanner::everyRateOfThePlanIsScanned()
{
    ZelSimulator sim(AtAddress(42));
    QVERIFY(sim.Start());
    RecordingScanner scanner;
    const CStationScanner::Plan plan = PlanFor(sim, std::vector<int>{9600, 19200, 115200}, 40u, 44u);
    QVERIFY(scanner.Start(plan));
    QVERIFY(scanner.WaitFinished(30s));
    QCOMPARE(scanner.total, 15);
    QCOMPARE(scanner.progress.back(), 15);
    std::vector<std::string> expected;
    for (int rate = 0; rate < 3; ++rate)
        for (unsigned a = 40; a <= 44; ++a)
            expected.push_back(Ft12::RequestStatus(a));
    QCOMPARE(ReceivedFrames(sim), expected);
    // The simulated device answers at the rate the master set; whether it answers at each rate is
    // the device's business, but an answer names its rate and only address 42 answers.
    QVERIFY(!scanner.found.empty());
    for (const Found& f : scanner.found)
        QCOMPARE(f.address, 42u);
}

// A station at 42 and 19200 bit/s: a scan of 1..199 at 9600 finds nothing, and every byte that
// reached the device's line was one of the 199 status requests, all at the wrong rate.
void TestStationScanner::stationAtAnotherRateIsNotFound()
{
    ZelSimulator sim(AtAddress(42, 19200));
    QVERIFY(sim.Start());
    RecordingScanner scanner;
    const CStationScanner::Plan plan = PlanFor(sim, std::vector<int>{9600});
    QVERIFY(scanner.Start(plan));
    QVERIFY(scanner.WaitFinished(60s));
    QCOMPARE(scanner.outcomes, std::vector<CStationScanner::Outcome>{CStationScanner::kCompleted});
    QVERIFY(scanner.found.empty());
    const ZelSimSnapshot s = sim.Snapshot();
    QCOMPARE(s.linkBytesAtWrongRate, 199 * 5);
    QVERIFY(s.sent.empty());
}

// The same station, scanned at each of the seven rates: found at 42 and 19200 only; at 19200 the
// device saw Request Status of Link frames and nothing else, at the other rates only their bytes.
void TestStationScanner::scanWithRatesFindsTheStationAtItsRateOnly()
{
    ZelSimulator sim(AtAddress(42, 19200));
    QVERIFY(sim.Start());
    RecordingScanner scanner;
    const CStationScanner::Plan plan = PlanFor(sim, kSevenRates, 38u, 46u);
    QCOMPARE(CStationScanner::ProbeCount(plan), 63);
    QVERIFY(scanner.Start(plan));
    QVERIFY(scanner.WaitFinished(60s));
    QCOMPARE(scanner.outcomes, std::vector<CStationScanner::Outcome>{CStationScanner::kCompleted});
    QCOMPARE(scanner.found.size(), std::size_t(1));
    QCOMPARE(scanner.found[0].address, 42u);
    QCOMPARE(scanner.found[0].baudRate, 19200);
    std::vector<std::string> expected;
    for (unsigned a = 38; a <= 46; ++a)
        expected.push_back(Ft12::RequestStatus(a));
    QCOMPARE(ReceivedFrames(sim), expected);
    QCOMPARE(sim.Snapshot().linkBytesAtWrongRate, 6 * 9 * 5);
}

// Stop ends the scan within one time-out, reports it stopped and closes the port.
void TestStationScanner::stopEndsWithinOneTimeoutAndClosesThePort()
{
    ZelSimulator sim(AtAddress(250));
    QVERIFY(sim.Start());
    RecordingScanner scanner;
    const CStationScanner::Plan plan = PlanFor(sim, std::vector<int>{9600});
    QVERIFY(scanner.Start(plan));
    QVERIFY(scanner.WaitProgress(3, 10s));
    const auto stopped = std::chrono::steady_clock::now();
    scanner.Stop();
    QVERIFY(scanner.WaitFinished(5s));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
    QVERIFY2(took < 1000ms, qPrintable(QString::number(took.count())));
    QCOMPARE(scanner.outcomes, std::vector<CStationScanner::Outcome>{CStationScanner::kStopped});
    QVERIFY(!scanner.portOpenAtFinish);
    QVERIFY(scanner.progress.back() < 199);
    QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.slaveOpeners == 0; }, 2s));
    // Nothing more goes out after the end.
    const std::size_t sent = ReceivedFrames(sim).size();
    QTest::qWait(300);
    QCOMPARE(ReceivedFrames(sim).size(), sent);
}

// A port that cannot be opened ends the scan at once with that outcome and no probe.
void TestStationScanner::portThatCannotBeOpened()
{
    RecordingScanner scanner;
    CStationScanner::Plan plan;
    plan.port = "/dev/sarvik-no-such-device";
    plan.baudRates = {9600};
    QVERIFY(scanner.Start(plan));
    QVERIFY(scanner.WaitFinished(5s));
    QCOMPARE(scanner.outcomes, std::vector<CStationScanner::Outcome>{CStationScanner::kOpenFailed});
    QVERIFY(scanner.progress.empty());
    QVERIFY(scanner.found.empty());
}

// One scan at a time: Start while a scan runs is refused and leaves it running; afterwards a new
// scan may start.
void TestStationScanner::secondStartWhileRunningIsRefused()
{
    ZelSimulator sim(AtAddress(42));
    QVERIFY(sim.Start());
    RecordingScanner scanner;
    const CStationScanner::Plan plan = PlanFor(sim, std::vector<int>{9600}, 40u, 49u);
    QVERIFY(scanner.Start(plan));
    QVERIFY(!scanner.Start(plan));
    QVERIFY(scanner.WaitFinished(10s));
    scanner.Wait();
    QCOMPARE(scanner.outcomes.size(), std::size_t(1));
    QVERIFY(scanner.Start(plan));
    scanner.Wait();
    QCOMPARE(scanner.outcomes.size(), std::size_t(2));
    QCOMPARE(scanner.found.size(), std::size_t(2));
}

QTEST_GUILESS_MAIN(TestStationScanner)
#include "tst_stationscanner.moc"
