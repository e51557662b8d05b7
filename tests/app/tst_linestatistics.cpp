// The line statistics: the counter class on its own (round trips, summaries, the ring, reset, a
// reader racing the writers), the framing layer's counts fed byte by byte into the device, and the
// Line Statistics dock of the main window against the simulated device while it drops, corrupts,
// delays and garbles answers, compared with what the simulator says it did.

#include "app/linestatisticsdock.h"
#include "app/mainwindow.h"
#include "device/linestatistics.h"
#include "device/trafficlightcontroller.h"
#include "device/zeldevice.h"
#include "settings/settingskeys.h"
#include "sim/zelsimulator.h"
#include "tests/common/testutil.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace SettingsKeys;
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
} // namespace

class TestLineStatistics : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void summary_data();
    void summary();
    void roundTripClosedByFirstAnswerOnly();
    void ringKeepsTheNewestInOrder();
    void resetClearsCountsAndKeepsLinkState();
    void readerRacesWriters();
    void framingCounts_data();
    void framingCounts();
    void dockAgainstSimulator();
    void dockRoundTripsOfDelayedAnswers();
    void dockCountsCorruptionAndNoise();

private:
    QTemporaryDir m_config;
};

void TestLineStatistics::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Brannok GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Sarvik"));
}

void TestLineStatistics::init()
{
    QSettings().clear();
}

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

namespace
{
// The main window against a simulator, with the dock shown.
struct Rig
{
    explicit Rig(ZelSimConfig cfg = {}) : sim(std::move(cfg)) {}
    ZelSimulator sim;
    std::unique_ptr<MainWindow> w;
    LineStatisticsDock* dock = nullptr;

    bool start()
    {
        if (!sim.Start())
            return false;
        QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
        w = std::make_unique<MainWindow>(false);
        dock = w->findChild<LineStatisticsDock*>();
        return dock != nullptr;
    }
    QAction* action(const char* name) const { return w->findChild<QAction*>(QLatin1String(name)); }
    CTrafficLightController* controller() const { return w->findChild<CTrafficLightController*>(); }
    int value(const char* name) const { return dock->Value(QLatin1String(name)).toInt(); }
    bool linkUp() const { return action("actionFSync")->isEnabled(); }
    // Disconnects and waits until the line has been quiet, so both sides' counts are final.
    void settle()
    {
        action("actionDisconnect")->trigger();
        QTest::qWait(400);
        dock->Refresh();
    }
};
} // namespace

void TestLineStatistics::dockAgainstSimulator()
{
    // View > Line Statistics shows the device layer's counts. Against a simulator that drops answers,
    // every dropped answer is a response time-out; each time-out is a repetition or, the fifth in a
    // row, a link loss; every telegram one side sent is one the other side accepted. Reset and a new
    // Connect start from zero.
    Rig r;
    QVERIFY(r.start());
    QAction* show = r.action("actionLineStatistics");
    QVERIFY(show);
    QVERIFY(!r.dock->isVisible());
    r.w->show();
    show->trigger();
    QVERIFY(r.dock->isVisible());
    QCOMPARE(r.dock->windowTitle(), QStringLiteral("Line Statistics"));

    r.action("actionConnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(r.linkUp(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(r.dock->Value("lblLinkUpFor").endsWith(QLatin1String(" s")), 5000);
    r.sim.DropNextAnswers(3);
    QVERIFY(r.sim.WaitFor([](const ZelSimSnapshot& s) { return s.answersDropped >= 3; }, 10s));
    QTest::qWait(600);
    r.sim.DropNextAnswers(5); // five in a row: the link is lost and comes back
    QTRY_VERIFY_WITH_TIMEOUT(r.value("lblLinkLosses") == 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(r.linkUp(), 10000);
    // The OSI 7 answers to the cyclic requests come on later polls.
    QTRY_VERIFY_WITH_TIMEOUT(r.controller()->Statistics().Take().received[kTraceKindVariable] >= 2, 10000);
    r.settle();

    const ZelSimSnapshot sim = r.sim.Snapshot();
    QCOMPARE(sim.answersDropped, 8);
    const int timeouts = r.value("lblTimeouts");
    const int repetitions = r.value("lblRepetitions");
    // A loaded machine may add a late answer's time-out; none of the dropped ones goes uncounted.
    QVERIFY2(timeouts >= sim.answersDropped, qPrintable(QString::number(timeouts)));
    QCOMPARE(timeouts, repetitions + r.value("lblLinkLosses"));
    QCOMPARE(r.value("lblLinkLosses"), 1);
    QCOMPARE(r.value("lblSentFixed") + r.value("lblSentVariable"), int(sim.received.size()));
    QCOMPARE(r.value("lblReceivedSingle") + r.value("lblReceivedFixed") + r.value("lblReceivedVariable"),
             int(sim.sent.size()));
    QVERIFY(r.value("lblReceivedVariable") > 0); // the OSI 7 answers
    for (int e = 1; e <= CTlsOsi2::kAssemblyErrorCount; ++e)
        QCOMPARE(r.value(qPrintable(QStringLiteral("lblAssemblyError%1").arg(e))), 0);
    QCOMPARE(r.dock->Value("lblLinkUpFor"), QStringLiteral("link down"));
    const CLineStatistics::Summary trips =
        CLineStatistics::Summarise(r.controller()->Statistics().Take().roundTrips, 100);
    QVERIFY(trips.count > 0);
    QVERIFY(trips.min.count() > 0 && trips.max < 10s);
    QVERIFY(!r.dock->Value("lblRoundTripMin").isEmpty() &&
            r.dock->Value("lblRoundTripMin") != QLatin1String("-"));
    QVERIFY(r.dock->Value("lblRoundTripMin").toDouble() <= r.dock->Value("lblRoundTripMedian").toDouble());
    QVERIFY(r.dock->Value("lblRoundTripMedian").toDouble() <= r.dock->Value("lblRoundTripMax").toDouble());

    // Reset clears everything shown.
    r.dock->findChild<QPushButton*>(QStringLiteral("pbReset"))->click();
    QCOMPARE(r.value("lblTimeouts") + r.value("lblRepetitions") + r.value("lblSentFixed") +
                 r.value("lblReceivedSingle"),
             0);
    QCOMPARE(r.dock->Value("lblRoundTripMedian"), QStringLiteral("-"));

    // A new Connect starts from zero too: only this connection's drops are counted.
    r.action("actionConnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(r.linkUp(), 10000);
    QTest::qWait(300);
    r.settle();
    const ZelSimSnapshot after = r.sim.Snapshot();
    QCOMPARE(r.value("lblLinkLosses"), 0);
    QCOMPARE(r.value("lblSentFixed") + r.value("lblSentVariable"),
             int(after.received.size() - sim.received.size()));
}

void TestLineStatistics::dockRoundTripsOfDelayedAnswers()
{
    // Answers the device sends 30 ms late give round trips of at least 30 ms, well inside the
    // 100 ms response time-out, and a plot with the last minute's points.
    Rig r;
    QVERIFY(r.start());
    r.sim.SetAnswerDelayMs(30);
    r.w->show();
    r.action("actionLineStatistics")->trigger();
    r.action("actionConnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(r.linkUp(), 10000);
    QTest::qWait(1500);
    r.dock->Refresh();
    const double min = r.dock->Value("lblRoundTripMin").toDouble();
    QVERIFY2(min >= 30.0, qPrintable(r.dock->Value("lblRoundTripMin")));
    QVERIFY(r.dock->Value("lblRoundTripMedian").toDouble() >= min);
    const auto* plot = r.dock->findChild<QWidget*>(QStringLiteral("plotRoundTrips"));
    QVERIFY(plot);
    r.settle();
}

void TestLineStatistics::dockCountsCorruptionAndNoise()
{
    // A corrupted answer and noise on the line show up as assembly errors; the answers the assembler
    // lost are the ones the master timed out on.
    Rig r;
    QVERIFY(r.start());
    r.w->show();
    r.action("actionLineStatistics")->trigger();
    r.action("actionConnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(r.linkUp(), 10000);
    for (int i = 0; i < 3; ++i)
    {
        r.sim.CorruptNextAnswer();
        QTest::qWait(400);
    }
    r.sim.SendNoise({0x00, 0x7E, 0xFF});
    QTest::qWait(400);
    r.settle();
    const ZelSimSnapshot sim = r.sim.Snapshot();
    CLineStatistics::Snapshot s = r.controller()->Statistics().Take();
    const std::uint64_t errors = Sum(s.assemblyErrors);
    // Three corrupted answers (each at least one error, or a lost answer) and three noise bytes.
    QVERIFY2(errors >= 3 + 3, qPrintable(QString::number(errors)));
    QVERIFY(s.assemblyErrors[6] >= 3);
    int shownErrors = 0;
    for (int e = 1; e <= CTlsOsi2::kAssemblyErrorCount; ++e)
        shownErrors += r.value(qPrintable(QStringLiteral("lblAssemblyError%1").arg(e)));
    QCOMPARE(std::uint64_t(shownErrors), errors);
    const std::uint64_t accepted = s.received[0] + s.received[1] + s.received[2];
    QVERIFY(accepted < sim.sent.size());
    QVERIFY(s.timeouts >= sim.sent.size() - accepted);
}

QTEST_MAIN(TestLineStatistics)
#include "tst_linestatistics.moc"
