// bench_opencapture: File > Open Capture on a large generated capture in the real main window
// (offscreen), at a row limit of the trace (the second argument): how long the GUI thread stands still at
// most while the file is opened (a 5 ms timer on the GUI thread notes the longest gap between its ticks), how
// long until the table shows it, and the process's peak memory. Set against the plain loop that streams the
// same file through the reader packet by packet, as sarvik-trace show does.
//
// The peak memory is the process's: run one benchmark per process, e.g.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_opencapture --benchmark_filter='OpenCapture/100/100/'
//   QT_QPA_PLATFORM=offscreen build/bench/bench_opencapture --benchmark_filter='StreamCapture/300/'
// The capture files (100 and 300 MiB, a polled session of OSI 2 telegrams) are generated once under
// $TMPDIR and kept for the next run.

#include "app/mainwindow.h"
#include "capture/pcapngreader.h"
#include "capture/pcapngwriter.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>

namespace
{
double PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// A polled session as the window records it: poll, answer with user data, acknowledge, ... until
// the file has `mib` MiB.
std::string CaptureOf(int mib)
{
    const QString path = QDir::temp().filePath(QStringLiteral("sarvik-bench-capture-%1MiB.pcapng").arg(mib));
    const std::uint64_t wanted = std::uint64_t(mib) << 20;
    if (QFileInfo(path).size() >= qint64(wanted))
        return path.toStdString();
    CaptureInterface iface;
    iface.device = "/dev/ttyUSB0";
    iface.baudRate = 9600;
    iface.osi2Address = 1;
    iface.osi7Address = 1;
    CPcapngWriter writer;
    if (!writer.Open(path.toStdString(), iface))
        return {};
    const std::vector<std::uint8_t> poll = {0x10, 0x7B, 0x01, 0x7C, 0x16};
    const std::vector<std::uint8_t> ack = {0xE5};
    // A variable-length answer with a few bytes of OSI 7 data.
    const std::vector<std::uint8_t> answer = {0x68, 0x09, 0x09, 0x68, 0x08, 0x01, 0x10, 0x20,
                                              0x01, 0x03, 0x05, 0x00, 0x07, 0x49, 0x16};
    std::int64_t stamp = Capture::NowMicroseconds() - 3600LL * 1000000;
    for (unsigned i = 0; writer.FileSize() < wanted; ++i)
    {
        CapturePacket p;
        p.timestampUs = stamp += 4000;
        p.direction = i % 2 ? Capture::kReceived : Capture::kSent;
        p.bytes = i % 2 == 0 ? poll : (i % 4 == 1 ? answer : ack);
        if (!writer.Write(p))
            return {};
    }
    return writer.Close() ? path.toStdString() : std::string();
}

// The window and the longest stall of its GUI thread while a capture is opened.
struct OpenRun
{
    double stallMs = 0;
    double seconds = 0;
    int rows = 0;
    bool ok = false;
};

OpenRun OpenInWindow(const std::string& capture)
{
    OpenRun run;
    MainWindow window(false);
    window.show();
    QAction* open = window.findChild<QAction*>(QStringLiteral("actionOpenCapture"));
    QLabel* status = window.findChild<QLabel*>(QStringLiteral("lblTraceStatus"));
    if (!open || !status)
        return run;
    // The file dialog is answered as a user would; a warning would be closed.
    QPointer<QWidget> handled;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout,
                     [&]
                     {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (!modal || modal == handled)
                             return;
                         handled = modal;
                         if (auto* dialog = qobject_cast<QFileDialog*>(modal))
                         {
                             const QString path = QString::fromStdString(capture);
                             dialog->selectFile(path);
                             if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                                 edit->setText(path);
                             QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                         }
                         else if (auto* box = qobject_cast<QMessageBox*>(modal))
                         {
                             QMetaObject::invokeMethod(box->buttons().value(0), "click",
                                                       Qt::QueuedConnection);
                         }
                     });
    answer.start(20);
    // The GUI thread's heartbeat: the longest gap between two ticks is the longest stall.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout,
                     [&]
                     {
                         const qint64 now = clock.nsecsElapsed();
                         longest = std::max(longest, now - last);
                         last = now;
                     });
    clock.start();
    beat.start(5);
    QTimer::singleShot(0, open, &QAction::trigger);
    // Done when the status bar names the capture (the window says so once its rows are in).
    while (!status->text().startsWith(QStringLiteral("Capture ")) && clock.elapsed() < 30 * 60 * 1000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    run.seconds = double(now) / 1e9;
    run.stallMs = double(longest) / 1e6;
    run.rows = window.findChild<QAbstractItemView*>(QStringLiteral("listTrace"))->model()->rowCount();
    run.ok = status->text().startsWith(QStringLiteral("Capture "));
    window.close();
    return run;
}

void BM_OpenCapture(benchmark::State& state)
{
    const std::string capture = CaptureOf(int(state.range(0)));
    if (capture.empty())
    {
        state.SkipWithError("cannot generate the capture");
        return;
    }
    // The trace's row limit (trace/lines): 100 by default, 10000 at most in Options, 0 for none.
    QSettings().setValue(SettingsKeys::kTraceLines, int(state.range(1)));
    OpenRun run;
    for (auto _ : state)
    {
        run = OpenInWindow(capture);
        state.SetIterationTime(run.seconds);
    }
    if (!run.ok)
        state.SkipWithError("the window did not show the capture");
    state.counters["gui_stall_ms"] = run.stallMs;
    state.counters["peak_rss_MiB"] = PeakRssMiB();
    state.counters["rows"] = run.rows;
}

// The plain loop: every packet of the file through the reader, nothing kept (sarvik-trace show).
void BM_StreamCapture(benchmark::State& state)
{
    const std::string capture = CaptureOf(int(state.range(0)));
    std::uint64_t packets = 0;
    for (auto _ : state)
    {
        QElapsedTimer clock;
        clock.start();
        CPcapngReader reader;
        CapturePacket packet;
        packets = 0;
        if (reader.Open(capture))
            while (reader.Next(packet))
                ++packets;
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["packets"] = double(packets);
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

BENCHMARK(BM_OpenCapture)
    ->Args({100, 100})
    ->Args({300, 100})
    ->Args({100, 10000})
    ->Args({300, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_StreamCapture)->Arg(100)->Arg(300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // A settings store of the benchmark's own: the trace on at OSI 2 with the default row limit.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
    QSettings().setValue(SettingsKeys::kTraceEnabled, true);
    QSettings().setValue(SettingsKeys::kTraceLevel, SettingsKeys::kTraceLevelOsi2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
