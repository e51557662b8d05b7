// bench_trace_lag: how far the trace table's painted rows fall behind the line. Runs Sarvik's main
// window (settings from the usual store, so XDG_CONFIG_HOME chooses a private one; bench/trace_cpu.sh
// writes one for the raw serial level against the simulated device), connects, and for the given time
// notes when each trace row left the device layer (on the thread that emitted it) and when the view
// painted with it in the table. At every paint and every 20 ms it takes the age of the oldest row
// that has been emitted but not yet painted; the largest such age is the table's lag. It prints the
// rows, the paints, the lag and the process's CPU share.
//
// Usage: bench_trace_lag [--seconds N]

#include "app/mainwindow.h"
#include "app/tracefeed.h"
#include "device/control/trafficlightcontroller.h"
#include "settings/appidentity.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEvent>
#include <QTableView>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace
{
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Threads: Emitted on the emitting thread (the port's reader thread, a timer thread), everything else
// on the GUI thread; guarded by m_lock: m_emitted.
class LagMeter : public QObject
{
public:
    LagMeter(QTableView* view, CTraceFeed* feed) : m_view(view), m_feed(feed)
    {
        m_clock.start();
        m_view->viewport()->installEventFilter(this);
    }

    void Emitted()
    {
        const qint64 now = m_clock.nsecsElapsed();
        std::lock_guard<std::mutex> lock(m_lock);
        m_emitted.push_back(now);
    }
    void Delivered() { ++m_delivered; }

    // The age of the oldest row emitted and not yet painted.
    void Sample()
    {
        const qint64 now = m_clock.nsecsElapsed();
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_painted < qint64(m_emitted.size()))
            m_maxLagNs = std::max(m_maxLagNs, now - m_emitted[std::size_t(m_painted)]);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
        {
            ++m_paints;
            // Delivered rows that are not waiting for their batch are in the table now.
            const qint64 inTable = m_delivered - m_feed->PendingRows() - m_feed->WaitingRows();
            m_painted = std::max(m_painted, inTable);
            Sample();
        }
        return QObject::eventFilter(watched, event);
    }

    qint64 Rows()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return qint64(m_emitted.size());
    }
    qint64 Painted() const { return m_painted; }
    qint64 Paints() const { return m_paints; }
    double MaxLagMs() const { return double(m_maxLagNs) / 1e6; }

private:
    QTableView* m_view;
    CTraceFeed* m_feed;
    QElapsedTimer m_clock;
    std::mutex m_lock;
    std::vector<qint64> m_emitted; // emission times, in row order
    qint64 m_delivered = 0;        // rows the window's trace slot has taken
    qint64 m_painted = 0;          // rows that were in the table at a paint
    qint64 m_paints = 0;
    qint64 m_maxLagNs = 0;
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
    QCommandLineParser parser;
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("measuring time"),
                                     QStringLiteral("N"), QStringLiteral("60"));
    parser.addOption(seconds);
    parser.process(app);
    const int measureMs = parser.value(seconds).toInt() * 1000;

    MainWindow window(false);
    window.show();
    auto* view = window.findChild<QTableView*>(QStringLiteral("listTrace"));
    auto* feed = window.findChild<CTraceFeed*>();
    auto* controller = window.findChild<CTrafficLightController*>();
    if (!view || !feed || !controller)
    {
        std::fprintf(stderr, "bench_trace_lag: the window has no trace table\n");
        return 1;
    }
    LagMeter meter(view, feed);
    // The window's own connection comes first, so its slot has run when Delivered counts the row.
    QObject::connect(
        controller, &CTrafficLightController::TraceAsync, controller,
        [&meter](bool, const QString&) { meter.Emitted(); }, Qt::DirectConnection);
    QObject::connect(controller, &CTrafficLightController::TraceAsync, &window,
                     [&meter](bool, const QString&) { meter.Delivered(); });

    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&meter] { meter.Sample(); });
    sampler.start(20);

    double cpuStart = 0;
    qint64 rowsStart = 0;
    qint64 paintsStart = 0;
    QElapsedTimer wall;
    // Connect, let the link come up, then measure.
    QTimer::singleShot(500, [&] { window.findChild<QAction*>(QStringLiteral("actionConnect"))->trigger(); });
    QTimer::singleShot(3500,
                       [&]
                       {
                           cpuStart = CpuSeconds();
                           rowsStart = meter.Rows();
                           paintsStart = meter.Paints();
                           wall.start();
                           QTimer::singleShot(measureMs, &app, &QCoreApplication::quit);
                       });
    app.exec();
    const double elapsed = double(wall.elapsed()) / 1000.0;
    const double cpu = CpuSeconds() - cpuStart;
    const qint64 rows = meter.Rows() - rowsStart;
    const qint64 paints = meter.Paints() - paintsStart;
    std::printf("raw level: %lld rows in %.1f s (%.1f rows/s), %lld paints of the table (%.1f/s), "
                "largest lag of the table %.0f ms, CPU %.2f %% of a core\n",
                static_cast<long long>(rows), elapsed, double(rows) / elapsed, static_cast<long long>(paints),
                double(paints) / std::max(elapsed, 1.0), meter.MaxLagMs(),
                100.0 * cpu / std::max(elapsed, 0.001));
    window.close();
    return rows > 0 ? 0 : 1;
}
