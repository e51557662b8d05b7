// The whole upload from the window against the wire-paced simulated device: the main window (offscreen)
// connects, Tools -> Upgrade Firmware loads a package, Program runs the upgrade to "All done", and the
// upload (by the simulator's clock, from the erase's answer to the last block's answer, as bench_flash
// measures it) is set against the wire time of every byte that crossed the line meanwhile (blocks and
// answers, 10 bits a byte at 8N1). The simulator paces the line to the rate the flasher port was opened
// at, so the ratio says what the software adds to what the cable costs.
//
// Run by hand: build/bench/bench_upgrade (about two minutes; beside busy loops:
// bench/with_busy_loops.sh build/bench/bench_upgrade). Counters: blocks, wire_s, upload_s,
// ratio = upload_s / wire_s, and by the simulator's clock the median and mean time from one block's
// arrival to the next (cycle_ms, mean_cycle_ms; the wire time of one block and its answer is 3.65 ms
// at 115200 and 43.75 ms at 9600). BM_BareProtocol runs the same blocks chained on the reader thread
// without the window; BM_PlainLoop (bench/plainupload.h) writes the same frames with write() and reads
// each answer with poll() and read() on one thread, no product code on the flasher line: the floor of
// simulator, pseudo-terminal and thread wake-ups that every other run stands on.

#include "plainupload.h"

#include "app/mainwindow.h"
#include "firmware/image/firmwareimage.h"
#include "firmware/window/firmwareupgrade.h"
#include "firmware/window/fwupgradedialog.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "sim/zelsimulator.h"
#include "tests/firmware/fwtestutil.h"
#include "transport/baudrate.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace SettingsKeys;

namespace
{
constexpr int kBitsPerByte = 10;

// A package of `bytes` data bytes at 0x08000000 (product 3), as S3 records with CR LF line ends.
bool WritePackage(const QString& path, std::size_t bytes)
{
    std::vector<std::string> lines = {"S0030000FC"};
    for (std::size_t at = 0; at < bytes; at += 32)
    {
        ByteVector data(std::min<std::size_t>(32, bytes - at));
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>((at + i) * 13 + (at >> 8));
        lines.push_back(Record('3', 0x08000000u + static_cast<std::uint32_t>(at), data));
    }
    lines.push_back(Record('7', 0, {}));
    const ByteVector records = Bytes(Lines(lines));
    return WriteArchive(
        path, ArchiveFormat::Zip,
        {{"firmware.mhx", records},
         {"manifest.xml", Bytes(Manifest(Md5Upper(records), "9.0.0", "zel-003", "2026-12-18", ""))}});
}

// Runs the event loop (as the application's exec does) until pred holds or ms pass. QTest::qWaitFor
// would not do here: it sleeps 10 ms between its rounds of events, which would delay every block.
bool RunUntil(const std::function<bool()>& pred, int ms)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout,
                     [&]
                     {
                         if (pred())
                             loop.quit();
                     });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    check.start(20);
    if (!pred())
        loop.exec();
    return pred();
}

struct Result
{
    bool ok = false;
    std::string error;
    int blocks = 0;
    double wireSeconds = 0;
    double uploadSeconds = 0;
    double cycleMs = 0;     // median time from one block's arrival at the device to the next one's
    double spanSeconds = 0; // first block's arrival to the last one's, by the simulator's clock
    // The upload on the line, by the simulator's clock: from the erase's answer (the first block goes
    // out after it) to the last block's answer, the same measure for every run.
    double lineSeconds = 0;
};

// What crossed the line during the upload, by the simulator's record: every block frame and the answer
// that follows it (10 bits a byte); and the median time from a block's arrival to the next one's.
void LineCost(const ZelSimSnapshot& snap, int baud, Result& r)
{
    std::vector<const ZelSimFrame*> blocks;
    for (const ZelSimFrame& f : snap.flasherReceived)
        if (f.bytes.size() > 3 && f.bytes[0] == 0x02 && (f.bytes[2] == 0x24 || f.bytes[2] == 0x32))
            blocks.push_back(&f);
    std::size_t bytes = 0;
    std::size_t a = 0;
    std::vector<double> cycleMs;
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        bytes += blocks[i]->bytes.size();
        while (a < snap.flasherSent.size() && snap.flasherSent[a].at < blocks[i]->at)
            ++a;
        if (a < snap.flasherSent.size())
            bytes += snap.flasherSent[a++].bytes.size();
        if (i > 0)
            cycleMs.push_back(
                std::chrono::duration<double, std::milli>(blocks[i]->at - blocks[i - 1]->at).count());
    }
    r.blocks = static_cast<int>(blocks.size());
    if (!blocks.empty())
    {
        const ZelSimFrame* before = nullptr;
        const ZelSimFrame* after = nullptr;
        for (const ZelSimFrame& answer : snap.flasherSent)
        {
            if (answer.at < blocks.front()->at)
                before = &answer;
            else if (!after && answer.at >= blocks.back()->at)
                after = &answer;
        }
        if (before && after)
            r.lineSeconds = std::chrono::duration<double>(after->at - before->at).count();
    }
    if (blocks.size() > 1)
        r.spanSeconds = std::chrono::duration<double>(blocks.back()->at - blocks.front()->at).count();
    r.wireSeconds = static_cast<double>(bytes) * kBitsPerByte / baud;
    if (!cycleMs.empty())
    {
        std::nth_element(cycleMs.begin(), cycleMs.begin() + cycleMs.size() / 2, cycleMs.end());
        r.cycleMs = cycleMs[cycleMs.size() / 2];
    }
}

ZelSimConfig PacedProduct3()
{
    ZelSimConfig cfg;
    cfg.product = 3;
    cfg.pace = true;
    cfg.flasherStartMs = 300;
    cfg.eraseMs = 200;
    cfg.restartMs = 100;
    return cfg;
}

// One whole upgrade through the main window; the upload timed on the GUI thread by the progress bar.
Result RunUpgrade(int baud, std::size_t imageBytes)
{
    Result r;
    QTemporaryDir dir;
    const QString fwp = dir.filePath("bench.fwp");
    if (!WritePackage(fwp, imageBytes))
    {
        r.error = "package not written";
        return r;
    }
    ZelSimulator sim(PacedProduct3());
    if (!sim.Start())
    {
        r.error = "simulator not started";
        return r;
    }
    {
        QSettings s;
        s.clear();
        s.setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
        s.setValue(kInterfaceBaudrate, baud);
        s.setValue(kFirmwareBaudrate, baud);
        s.setValue(kFirmwareWarnProgStart, false);
        s.setValue(kFirmwareWarnOutdated, false);
    }
    auto w = std::make_unique<MainWindow>(false);
    w->show();
    w->findChild<QAction*>("actionConnect")->trigger();
    if (!QTest::qWaitFor([&] { return w->findChild<QAction*>("actionUpgradeFirmware")->isEnabled(); }, 20000))
    {
        r.error = "link not up";
        return r;
    }
    w->findChild<QAction*>("actionUpgradeFirmware")->trigger();
    auto* dialog = w->findChild<FWUpgradeDialog*>();
    auto* status = dialog->findChild<QLabel*>("txtStatus");
    if (!QTest::qWaitFor([&] { return dialog->findChild<QLabel*>("txtDevSWVersion")->text() != "unknown"; },
                         20000))
    {
        r.error = "device not identified";
        return r;
    }
    // Load: the file dialog is answered as a user would.
    QTimer fileWatcher;
    QObject::connect(&fileWatcher, &QTimer::timeout,
                     [&]
                     {
                         if (auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
                         {
                             fd->selectFile(fwp);
                             // The name field keeps its text while it has focus: type the path.
                             if (auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                                 edit->setText(fwp);
                             static_cast<QDialog*>(fd)->accept();
                         }
                     });
    fileWatcher.start(10);
    dialog->findChild<QPushButton*>("pbLoad")->click();
    fileWatcher.stop();

    dialog->findChild<QPushButton*>("pbProg")->click();
    const int budgetMs = static_cast<int>(imageBytes * 42 / 32 * kBitsPerByte * 1000 / baud) * 2 + 30000;
    if (!RunUntil([&] { return status->text().contains("All done"); }, budgetMs))
    {
        r.error = "no All done: " + status->text().toStdString();
        return r;
    }
    LineCost(sim.Snapshot(), baud, r);
    r.uploadSeconds = r.lineSeconds;
    r.ok = r.uploadSeconds > 0;
    if (!r.ok)
        r.error = "no upload on the line";
    w->close();
    return r;
}

// The least software can do: the same blocks chained straight from OnCommandResult on the port's
// reader thread, no GUI thread, no sequence, no progress. The TLS link only sends the switch command.
class CBareUpload : public COSLProtocol
{
public:
    explicit CBareUpload(CFirmwareImage& image) : m_image(image) {}
    ~CBareUpload() override { Shutdown(); }

    // Waits for `count` results in all; false on a result other than ACK or after the time-out.
    bool Wait(int count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, timeout, [&] { return m_results >= count || m_failed; }) && !m_failed;
    }
    // Starts the upload; its end is the last ACK.
    bool StartBlocks()
    {
        m_image.Rewind();
        m_uploading = true;
        return Next();
    }
    bool Finished() const { return m_finished; }

    void OnCommandResult(OSL_RESULT res) override
    {
        if (res != OSL_ACK)
            m_failed = true;
        else if (m_uploading && !Next())
        {
            m_uploading = false;
            m_finished = true;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_results;
        m_done.notify_all();
    }

private:
    bool Next()
    {
        std::uint32_t address = 0;
        ByteVector data;
        return m_image.NextBlock(address, data, 32) && WriteBlock(address, data, 1, 3);
    }

    CFirmwareImage& m_image;
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_results = 0;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_uploading{false};
    std::atomic<bool> m_finished{false};
};

Result RunBare(int baud, std::size_t imageBytes)
{
    Result r;
    QTemporaryDir dir;
    const QString fwp = dir.filePath("bench.fwp");
    CFirmwareImage image;
    try
    {
        if (!WritePackage(fwp, imageBytes))
            throw CFirmwareException(CFirmwareException::kReadFailed, "package not written");
        image.Load(fwp.toStdString(), false, 1);
    }
    catch (const CFirmwareException& e)
    {
        r.error = e.what();
        return r;
    }
    ZelSimulator sim(PacedProduct3());
    if (!sim.Start())
    {
        r.error = "simulator not started";
        return r;
    }
    const int baudId = BaudRateToId(baud);
    if (!SwitchToFlasher(sim, baud))
    {
        r.error = "link not up";
        return r;
    }
    CBareUpload osl(image);
    if (!osl.OpenPort(sim.SlavePath(), baudId) || !osl.SendEnquiry(150) ||
        !osl.Wait(1, std::chrono::seconds(20)) || !osl.SendEraseAB(3) ||
        !osl.Wait(2, std::chrono::seconds(20)) || !osl.StartBlocks())
    {
        r.error = "flasher not reached";
        return r;
    }
    const int blocks = static_cast<int>((imageBytes + 31) / 32);
    if (!osl.Wait(2 + blocks,
                  std::chrono::milliseconds(imageBytes * 42 / 32 * kBitsPerByte * 2000 / baud + 20000)) ||
        !osl.Finished())
    {
        r.error = "upload did not finish";
        return r;
    }
    osl.Close();
    LineCost(sim.Snapshot(), baud, r);
    r.uploadSeconds = r.lineSeconds;
    r.ok = true;
    return r;
}

// The rig's floor (bench/plainupload.h): the same blocks with write(), poll() and read() on one thread.
Result RunPlain(int baud, std::size_t imageBytes)
{
    Result r;
    ZelSimulator sim(PacedProduct3());
    if (!sim.Start())
    {
        r.error = "simulator not started";
        return r;
    }
    if (!SwitchToFlasher(sim, baud))
    {
        r.error = "link not up";
        return r;
    }
    std::vector<PlainBlock> blocks;
    for (std::size_t at = 0; at < imageBytes; at += 32)
    {
        PlainBlock block{0x08000000u + static_cast<std::uint32_t>(at), {}};
        for (std::size_t i = 0; i < 32 && at + i < imageBytes; ++i)
            block.data.push_back(static_cast<std::uint8_t>((at + i) * 13 + (at >> 8)));
        blocks.push_back(std::move(block));
    }
    const PlainResult plain = RunPlainUpload(sim, baud, 3, blocks);
    if (!plain.ok)
    {
        r.error = plain.error;
        return r;
    }
    LineCost(sim.Snapshot(), baud, r);
    r.uploadSeconds = r.lineSeconds;
    r.ok = true;
    return r;
}

void Report(benchmark::State& state, const Result& r)
{
    state.counters["blocks"] = r.blocks;
    state.counters["wire_s"] = r.wireSeconds;
    state.counters["upload_s"] = r.uploadSeconds;
    state.counters["ratio"] = r.uploadSeconds / r.wireSeconds;
    state.counters["cycle_ms"] = r.cycleMs;
    state.counters["mean_cycle_ms"] = r.blocks > 1 ? 1000.0 * r.spanSeconds / (r.blocks - 1) : 0.0;
}

// Runs one upload per iteration (baud and KiB from the benchmark's arguments) and reports the last.
void Measure(benchmark::State& state, Result (*run)(int baud, std::size_t imageBytes))
{
    const int baud = static_cast<int>(state.range(0));
    const std::size_t bytes = static_cast<std::size_t>(state.range(1)) * 1024;
    Result r;
    for (auto _ : state)
    {
        r = run(baud, bytes);
        if (!r.ok)
        {
            state.SkipWithError(r.error.c_str());
            return;
        }
        state.SetIterationTime(r.uploadSeconds);
    }
    Report(state, r);
}

// The three runs, each at 256 KiB over 115200 bit/s and 16 KiB over 9600: the window, the bare
// protocol, the plain loop (the rig's floor).
void RegisterUploads()
{
    const std::pair<const char*, Result (*)(int, std::size_t)> runs[] = {
        {"BM_Upload", RunUpgrade}, {"BM_BareProtocol", RunBare}, {"BM_PlainLoop", RunPlain}};
    for (const auto& [name, run] : runs)
        benchmark::RegisterBenchmark(name, [run = run](benchmark::State& state) { Measure(state, run); })
            ->ArgNames({"baud", "KiB"})
            ->Args({115200, 256})
            ->Args({9600, 16})
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
}
} // namespace

int main(int argc, char** argv)
{
    // Offscreen unless a display is asked for; a settings store of the run's own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
    RegisterUploads();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
