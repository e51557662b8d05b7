// The line statistics of a device against the zel-sim executable while it drops, corrupts and garbles
// answers, checked against the counts zel-sim prints at exit. (Not under ThreadSanitizer, which does not
// follow a fork from a threaded process; the counters' threading is checked in tst_linestatistics.)

#include "device/linestatistics.h"
#include "device/zeldevice.h"
#include "transport/baudrate.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace std::chrono_literals;

namespace
{
template <std::size_t N> std::uint64_t Sum(const std::array<std::uint64_t, N>& counts)
{
    std::uint64_t n = 0;
    for (std::uint64_t c : counts)
        n += c;
    return n;
}
} // namespace

class TestLineStatisticsZelSim : public QObject
{
    Q_OBJECT
private slots:
    void countsWithinWhatZelSimPrints();
};

namespace
{
// "faults: drops=3 corruptions=1 ..." -> {"drops": 3, "corruptions": 1, ...}, from every line.
QMap<QString, qint64> CountsOf(const QString& text)
{
    QMap<QString, qint64> counts;
    const QRegularExpression pair(QStringLiteral("([a-z-]+)=(\\d+)"));
    for (const QString& line : text.split(QLatin1Char('\n')))
    {
        const QString group = line.section(QLatin1Char(':'), 0, 0).trimmed();
        for (auto m = pair.globalMatch(line); m.hasNext();)
        {
            const auto match = m.next();
            counts.insert(group + QLatin1Char('.') + match.captured(1), match.captured(2).toLongLong());
        }
    }
    return counts;
}
} // namespace

void TestLineStatisticsZelSim::countsWithinWhatZelSimPrints()
{
    // Against zel-sim dropping, corrupting and garbling answers: every frame the device sent is one the
    // simulator received; every answer it dropped is a response time-out; the answers the device did not
    // accept are no more than those corrupted or drowned in noise; faults give assembly errors and a
    // clean direction none. The simulator's own counts are those it prints at exit.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyZEL"));
    QProcess sim;
    sim.start(QStringLiteral(ZEL_SIM_EXECUTABLE),
              {QStringLiteral("--link"), link, QStringLiteral("--drop-ratio"), QStringLiteral("0.15"),
               QStringLiteral("--corrupt-ratio"), QStringLiteral("0.1"), QStringLiteral("--noise-ratio"),
               QStringLiteral("0.1"), QStringLiteral("--seed"), QStringLiteral("5")});
    QVERIFY(sim.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), 10000);

    CZELDevice device;
    QVERIFY(device.OpenLink(QDir(link).canonicalPath().toStdString(), BaudRateToId(9600)));
    device.Connect(1, 1);
    // Long enough for a few of each fault at these shares (four exchanges a second).
    std::this_thread::sleep_for(12s);
    device.Disconnect();
    std::this_thread::sleep_for(500ms);
    device.Close();
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));
    const QString printed = QString::fromUtf8(sim.readAllStandardOutput());
    const QMap<QString, qint64> z = CountsOf(printed);
    QVERIFY2(z.contains(QStringLiteral("faults.drops")) && z.contains(QStringLiteral("link.answers-sent")),
             qPrintable(printed));
    const qint64 drops = z.value(QStringLiteral("faults.drops"));
    const qint64 corruptions = z.value(QStringLiteral("faults.corruptions"));
    const qint64 bursts = z.value(QStringLiteral("faults.noise-bursts"));
    const qint64 noiseBytes = z.value(QStringLiteral("faults.noise-bytes"));
    QVERIFY2(drops > 0 && corruptions > 0 && bursts > 0, qPrintable(printed));

    const CLineStatistics::Snapshot c = device.Statistics().Take();
    const qint64 sent = qint64(Sum(c.sent));
    const qint64 accepted = qint64(Sum(c.received));
    const qint64 answers = z.value(QStringLiteral("link.answers-sent"));
    const qint64 errors = qint64(Sum(c.assemblyErrors));
    const QString seen =
        QStringLiteral("%1\nsent %2 accepted %3 time-outs %4 repetitions %5 losses %6 errors %7")
            .arg(printed)
            .arg(sent)
            .arg(accepted)
            .arg(c.timeouts)
            .arg(c.repetitions)
            .arg(c.linkLosses)
            .arg(errors);
    qInfo("%s", qPrintable(seen));
    // Towards the simulator nothing is garbled: it saw every frame sent, each as a well-formed one.
    QVERIFY2(sent == z.value(QStringLiteral("link.status-requests")) +
                         z.value(QStringLiteral("link.resets")) + z.value(QStringLiteral("link.polls")) +
                         z.value(QStringLiteral("link.user-data")),
             qPrintable(seen));
    QVERIFY2(z.value(QStringLiteral("link.bad-frames")) == 0, qPrintable(seen));
    // Every dropped answer timed out; each time-out was a repetition or the end of the link.
    QVERIFY2(qint64(c.timeouts) >= drops, qPrintable(seen));
    QCOMPARE(c.timeouts, c.repetitions + c.linkLosses);
    // Lost answers are corrupted or drowned ones; noise may itself hold an acknowledge (0xE5).
    QVERIFY2(answers - accepted <= corruptions + bursts, qPrintable(seen));
    QVERIFY2(accepted <= answers + noiseBytes, qPrintable(seen));
    // Every corruption breaks a telegram: at least one assembly error, and never more errors than the
    // garbled bytes and the telegrams they broke can make.
    QVERIFY2(errors >= 1, qPrintable(seen));
    QVERIFY2(errors <= noiseBytes + (corruptions + bursts) * 261, qPrintable(seen));
}

QTEST_MAIN(TestLineStatisticsZelSim)
#include "tst_linestatistics_zelsim.moc"
