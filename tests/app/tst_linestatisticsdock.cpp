// The Line Statistics dock of the main window against the simulated device while it drops, delays,
// corrupts and garbles answers: what the dock shows compared with what the simulator says it did,
// Reset, and the fresh start of every Connect.

#include "app/linestatisticsdock.h"
#include "app/mainwindow.h"
#include "device/control/trafficlightcontroller.h"
#include "device/linestatistics.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "sim/zelsimulator.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace SettingsKeys;
using namespace std::chrono_literals;

namespace
{
std::uint64_t Sum(const std::array<std::uint64_t, CLineStatistics::kAssemblyErrors>& errors)
{
    std::uint64_t n = 0;
    for (std::uint64_t e : errors)
        n += e;
    return n;
}
} // namespace

class TestLineStatisticsDock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void dockAgainstSimulator();
    void dockRoundTripsOfDelayedAnswers();
    void dockCountsCorruptionAndNoise();

private:
    QTemporaryDir m_config;
};

void TestLineStatisticsDock::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
}

void TestLineStatisticsDock::init()
{
    QSettings().clear();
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

void TestLineStatisticsDock::dockAgainstSimulator()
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

void TestLineStatisticsDock::dockRoundTripsOfDelayedAnswers()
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

void TestLineStatisticsDock::dockCountsCorruptionAndNoise()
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

QTEST_MAIN(TestLineStatisticsDock)
#include "tst_linestatisticsdock.moc"
