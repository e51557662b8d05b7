// The upgrade driver against the simulated device over a pseudo-terminal: what reaches its face (every
// status, the progress at its rate, one end per run) and that the blocks chain on the port's reader
// thread while the sequence's decisions stay under the driver's one lock (ThreadSanitizer proves the
// latter in the threaded run). The TLS part (link up, the switch command) is done beforehand with the
// device layer, as a face's TLS side would.

#include "device/zeldevice.h"
#include "firmware/image/firmwareimage.h"
#include "firmware/upgrade/upgradedriver.h"
#include "fwtestutil.h"
#include "sim/zelsimulator.h"
#include "tests/common/ptyrelay.h"
#include "transport/baudrate.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
using Clock = std::chrono::steady_clock;

// A face that records what the driver reports, with the time and the thread of each report.
class RecordingFace : public CUpgradeFace
{
public:
    struct Progress
    {
        UpgradeProgress progress;
        Clock::time_point at;
        std::thread::id thread;
    };

    explicit RecordingFace(std::string port, int rate) : m_port(std::move(port)), m_rate(rate) {}

    int UploadBaudRate() override { return m_rate; }
    std::string PortName() override { return m_port; }
    void SwitchToFirmwareUploadMode(int, int, int) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++switchRequests;
    }
    void StartingFlashOperations() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++startingFlash;
    }
    void OnUpgradeStatus(const UpgradeView& view, const UpgradeSnapshot&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        statuses.push_back(view.status);
        m_changed.notify_all();
    }
    void OnUpgradeProgress(const UpgradeProgress& progress) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        progresses.push_back({progress, Clock::now(), std::this_thread::get_id()});
    }
    void OnUpgradeEnd(UpgradeStatus status) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ends.push_back(status);
        endAfterStatuses.push_back(statuses.size());
        m_changed.notify_all();
    }

    // Waits until `count` ends were reported.
    bool WaitEnds(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return ends.size() >= count; });
    }
    bool WaitStatus(UpgradeStatus status, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(
            lock, timeout,
            [&] { return std::find(statuses.begin(), statuses.end(), status) != statuses.end(); });
    }
    template <typename F> auto Read(F f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(*this);
    }

    std::vector<UpgradeStatus> statuses;
    std::vector<Progress> progresses;
    std::vector<UpgradeStatus> ends;
    std::vector<std::size_t> endAfterStatuses; // statuses seen when each end came
    int switchRequests = 0;
    int startingFlash = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::string m_port;
    const int m_rate;
};

// The TLS station, only to bring the link up and send the switch command.
class SwitchLink : public CZELDevice
{
public:
    ~SwitchLink() override { Shutdown(); }
    void LinkStateChanged(bool up) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_up = up;
        m_changed.notify_all();
    }
    bool WaitUp()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_up; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_up = false;
};

// Link up at `rate`, the switch to the flasher sent and taken, the link closed again.
bool SwitchToFlasher(ZelSimulator& sim, int rate)
{
    SwitchLink link;
    if (!link.OpenLink(sim.SlavePath(), BaudRateToId(rate)))
        return false;
    link.Connect(1, 1);
    if (!link.WaitUp())
        return false;
    link.EnterFirmwareUploadMode(kDevicePortId, DeviceBaudRateCode(rate), kDevicePortFeatures);
    return sim.WaitFor([](const ZelSimSnapshot& s) { return s.uploadCommands == 1; }, 10s);
}

// A raw S3 image of `bytes` bytes at 0x08000000.
std::string ImageText(std::size_t bytes)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes; at += 32)
    {
        ByteVector data(std::min<std::size_t>(32, bytes - at));
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>((at + i) * 13 + (at >> 8));
        lines.push_back(Record('3', 0x08000000u + static_cast<std::uint32_t>(at), data));
    }
    lines.push_back(Record('7', 0, {}));
    return Lines(lines);
}

ZelSimConfig Product3(bool paced)
{
    ZelSimConfig cfg;
    cfg.product = 3;
    cfg.pace = paced;
    cfg.flasherStartMs = 200;
    cfg.eraseMs = 100;
    cfg.restartMs = 100;
    return cfg;
}

// The simulator, a driver with its recording face, the image loaded and the link reported up.
struct Rig
{
    QTemporaryDir dir;
    ZelSimulator sim;
    std::unique_ptr<RecordingFace> face;
    std::unique_ptr<CUpgradeDriver> driver;
    int rate;

    Rig(bool paced, int rate_) : sim(Product3(paced)), rate(rate_) {}
    ~Rig()
    {
        if (driver)
            driver->Shutdown();
    }

    bool Start(std::size_t imageBytes)
    {
        if (!sim.Start() || !SwitchToFlasher(sim, rate))
            return false;
        const QString path = dir.filePath("image.mhx");
        if (!WriteFile(path, ImageText(imageBytes)))
            return false;
        face = std::make_unique<RecordingFace>(sim.SlavePath(), rate);
        driver = std::make_unique<CUpgradeDriver>(*face);
        driver->ConnectionChanged(true);
        driver->SetProduct(UpgradeProduct{"zel-003", 3, 1});
        return driver->LoadImage(path.toStdString(), true);
    }
    // Program; the device already switched, so the link drop follows at once.
    bool Program()
    {
        driver->BeginProgram();
        if (!driver->StartProgramming())
            return false;
        driver->ConnectionChanged(false);
        return true;
    }
};
} // namespace

class TestUpgradeDriver : public QObject
{
    Q_OBJECT

private slots:
    void everyStatusAndOneEnd();
    void progressRateLimited();
    void endOncePerRun();
    void chainOnReaderThreadUnderLock();
    void countsOfARetriedRun();
    void relayedLine_data();
    void relayedLine();
};

void TestUpgradeDriver::everyStatusAndOneEnd()
{
    // A whole run reports every status the sequence shows, in order, asks the TLS side once for each of
    // its two requests, and reports its end once, after the final status.
    Rig rig(false, 115200);
    QVERIFY(rig.Start(2048));
    QVERIFY(rig.Program());
    QVERIFY(rig.face->WaitEnds(1, 30s));
    std::this_thread::sleep_for(200ms); // nothing more may come
    const auto [statuses, ends, endAt, switches, starting] = rig.face->Read(
        [](RecordingFace& f) {
            return std::make_tuple(f.statuses, f.ends, f.endAfterStatuses, f.switchRequests, f.startingFlash);
        });
    using S = UpgradeStatus;
    const std::vector<S> expected{S::kConnected, S::kSwitching, S::kEnablingFlasher,
                                  S::kErasing,   S::kUploading, S::kResetting,
                                  S::kDone};
    QCOMPARE(statuses, expected);
    QCOMPARE(ends, std::vector<S>{S::kDone});
    QCOMPARE(endAt, std::vector<std::size_t>{expected.size()});
    QCOMPARE(switches, 1);
    QCOMPARE(starting, 1);
    QCOMPARE(rig.sim.Snapshot().blocksWritten, 2048 / 32);
    QCOMPARE(rig.sim.ReadFlash(0x08000000, 4), (ByteVector{0x00, 0x0D, 0x1A, 0x27}));
}

void TestUpgradeDriver::progressRateLimited()
{
    // Over a paced upload of 512 blocks (about 2 s at 115200 bit/s), progress comes at most about every
    // 50 ms (its first value at once, its last always), rising, and ends at the image's size.
    Rig rig(true, 115200);
    constexpr std::size_t kBytes = 16 * 1024;
    QVERIFY(rig.Start(kBytes));
    QVERIFY(rig.Program());
    QVERIFY(rig.face->WaitEnds(1, 60s));
    const auto progresses = rig.face->Read([](RecordingFace& f) { return f.progresses; });
    QVERIFY(progresses.size() >= 2);
    QCOMPARE(progresses.front().progress.done, 32u);
    QCOMPARE(progresses.back().progress.done, std::uint32_t(kBytes));
    QCOMPARE(progresses.back().progress.total, std::uint32_t(kBytes));
    for (std::size_t i = 1; i < progresses.size(); ++i)
        QVERIFY(progresses[i].progress.done >= progresses[i - 1].progress.done);
    const double seconds =
        std::chrono::duration<double>(progresses.back().at - progresses.front().at).count();
    QVERIFY2(seconds > 0.5, qPrintable(QString::number(seconds))); // paced: far more than 50 ms
    // One per interval, plus the first, the last and the one that waited for the next status.
    const double allowed = seconds / 0.050 + 3;
    QVERIFY2(progresses.size() <= allowed,
             qPrintable(QString("%1 reports in %2 s").arg(progresses.size()).arg(seconds)));
    // Far fewer than one per block.
    QVERIFY(progresses.size() < kBytes / 32 / 4);
}

void TestUpgradeDriver::endOncePerRun()
{
    // A flasher that falls silent mid-upload ends the run once with the block failure; Retry starts a
    // second run that ends once with kDone.
    Rig rig(true, 115200);
    QVERIFY(rig.Start(8 * 1024));
    std::thread silencer(
        [&]
        {
            rig.sim.WaitFor([](const ZelSimSnapshot& s) { return s.blocksWritten >= 20; }, 30s);
            rig.sim.SetFlasherSilent(true);
        });
    QVERIFY(rig.Program());
    silencer.join();
    QVERIFY(rig.face->WaitEnds(1, 30s));
    QCOMPARE(rig.face->Read([](RecordingFace& f) { return f.ends; }),
             std::vector<UpgradeStatus>{UpgradeStatus::kBlockFailed});
    rig.sim.SetFlasherSilent(false);
    QVERIFY(rig.driver->Retry());
    QVERIFY(rig.face->WaitEnds(2, 60s));
    std::this_thread::sleep_for(200ms);
    const auto ends = rig.face->Read([](RecordingFace& f) { return f.ends; });
    QCOMPARE(ends, (std::vector<UpgradeStatus>{UpgradeStatus::kBlockFailed, UpgradeStatus::kDone}));
    QCOMPARE(rig.sim.Snapshot().flasherResets, 1);
}

void TestUpgradeDriver::chainOnReaderThreadUnderLock()
{
    // The blocks go out without the face's thread: while it only queries the driver (each query under
    // the driver's lock, as the reader thread's decisions are), the upload completes, and the upload's
    // progress is reported from another thread than the face's.
    Rig rig(false, 115200);
    QVERIFY(rig.Start(32 * 1024));
    QVERIFY(rig.Program());
    const std::thread::id face = std::this_thread::get_id();
    int queries = 0;
    const auto end = Clock::now() + 60s;
    while (rig.face->Read([](RecordingFace& f) { return f.ends.size(); }) == 0 && Clock::now() < end)
    {
        const auto [state, busy, refusal] = rig.driver->Run(
            [](CUpgradeSequence& s, CFirmwareImage& image)
            {
                // The image's cursor and the sequence's counters are the reader thread's too.
                (void)image.TotalSize();
                return std::make_tuple(s.CurrentState(), s.IsBusy(), s.CheckProgram());
            });
        QVERIFY(state != CUpgradeSequence::kUploading || (busy && refusal == ProgramRefusal::kBusy));
        ++queries;
    }
    QCOMPARE(rig.face->Read([](RecordingFace& f) { return f.ends; }),
             std::vector<UpgradeStatus>{UpgradeStatus::kDone});
    QVERIFY(queries > 0);
    const auto progresses = rig.face->Read([](RecordingFace& f) { return f.progresses; });
    QVERIFY(!progresses.empty());
    const bool offFaceThread =
        std::any_of(progresses.begin(), progresses.end(), [&](const auto& p) { return p.thread != face; });
    QVERIFY(offFaceThread);
    QCOMPARE(rig.sim.Snapshot().blocksWritten, 32 * 1024 / 32);
}

void TestUpgradeDriver::countsOfARetriedRun()
{
    // The flasher counts a report shows: a block the flasher leaves unanswered counts its three
    // repetitions and four time-outs; after ResetCounts a Retry counts only its own run (one withheld
    // answer: one repetition, one time-out), not its enquiry nor the reset.
    Rig rig(true, 115200);
    QVERIFY(rig.Start(4 * 1024));
    std::thread silencer(
        [&]
        {
            rig.sim.WaitFor([](const ZelSimSnapshot& s) { return s.blocksWritten >= 20; }, 30s);
            rig.sim.SetFlasherSilent(true);
        });
    QVERIFY(rig.Program());
    silencer.join();
    QVERIFY(rig.face->WaitEnds(1, 30s));
    CUpgradeDriver::FlasherCounts counts = rig.driver->Counts();
    QCOMPARE(counts.repetitions, 3u);
    QCOMPARE(counts.timeouts, 4u);

    rig.driver->ResetCounts();
    rig.sim.SetFlasherSilent(false);
    const int before = rig.sim.Snapshot().blocksWritten;
    std::thread dropper(
        [&]
        {
            if (rig.sim.WaitFor([&](const ZelSimSnapshot& s) { return s.blocksWritten >= before + 5; }, 30s))
                rig.sim.DropNextFlasherAnswers(1);
        });
    QVERIFY(rig.driver->Retry());
    dropper.join();
    QVERIFY(rig.face->WaitEnds(2, 60s));
    QCOMPARE(rig.face->Read([](RecordingFace& f) { return f.ends; }),
             (std::vector<UpgradeStatus>{UpgradeStatus::kBlockFailed, UpgradeStatus::kDone}));
    QCOMPARE(rig.sim.Snapshot().flasherAnswersDropped, 1);
    counts = rig.driver->Counts();
    QCOMPARE(counts.repetitions, 1u);
    QCOMPARE(counts.timeouts, 1u);
}

namespace
{
// Faults and conforming variants the relay makes on the flasher's answers.
enum class Line
{
    kTrailingBytes,     // every answer 06 0D 0A
    kAckFF,             // every answer 06 FF
    kAckAnyTail,        // answers 06 00, 06 06, 06 FF in turn
    kGarbageFirst,      // garbage 00 00 for the first enquiry answered and for block 3, then good answers
    kLateInTime,        // enquiry answers 30 ms, block answers 300 ms, the erase's 1 s late
    kNoiseAfterTimeout, // block 4's answer lost, noise 00 after its time-out
    kLate300,           // every answer 300 ms late (the simulator's own delay)
    kLate600,           // every answer 600 ms late
    kStrayAtEnquiry,    // a stray 06 20 ms after the first enquiry
    kStrayInErase,      // a stray 06 20 ms after the erase command
    kStrayInBlocks,     // a stray 06 right behind block 10
    kStrayAfterLast,    // a stray 06 50 ms after the last block's answer
    kDuplicated,        // block 7's answer comes twice, 5 ms apart
    kStrayInFrame,      // a stray 06 1 ms after block 10, while the paced line still carries it
};

// Installs the fault of `line` on the relay (and the simulator, for its own delay).
void Install(Line line, CPtyRelay& relay, ZelSimulator& sim, int blocks)
{
    using Send = CPtyRelay::Send;
    using Command = CPtyRelay::Command;
    switch (line)
    {
    case Line::kTrailingBytes:
        relay.onAnswer = [](const ByteVector& a, const Command&) {
            return std::vector<Send>{{0, a[0] == 0x06 ? ByteVector{0x06, 0x0D, 0x0A} : a}};
        };
        break;
    case Line::kAckFF:
        relay.onAnswer = [](const ByteVector& a, const Command&) {
            return std::vector<Send>{{0, a[0] == 0x06 ? ByteVector{0x06, 0xFF} : a}};
        };
        break;
    case Line::kAckAnyTail:
        relay.onAnswer = [n = 0](const ByteVector& a, const Command&) mutable
        {
            static const ByteVector tails[] = {{0x06, 0x00}, {0x06, 0x06}, {0x06, 0xFF}};
            return std::vector<Send>{{0, a[0] == 0x06 ? tails[n++ % 3] : a}};
        };
        break;
    case Line::kGarbageFirst:
        relay.onAnswer =
            [enquiryDone = false, blockDone = false](const ByteVector& a, const Command& c) mutable
        {
            if (c.code == 0x05 && !enquiryDone)
            {
                enquiryDone = true;
                return std::vector<Send>{{0, {0x00, 0x00}}};
            }
            if (c.blockIndex == 3 && !blockDone)
            {
                blockDone = true;
                return std::vector<Send>{{0, {0x00, 0x00}}};
            }
            return std::vector<Send>{{0, a}};
        };
        break;
    case Line::kLateInTime:
        relay.onAnswer = [](const ByteVector& a, const Command& c)
        {
            const int ms = c.code == 0x05 ? 30 : c.blockIndex >= 0 ? 300 : 1000;
            return std::vector<Send>{{ms, a}};
        };
        break;
    case Line::kNoiseAfterTimeout:
        relay.onAnswer = [lost = false](const ByteVector& a, const Command& c) mutable
        {
            if (c.blockIndex == 4 && !lost)
            {
                lost = true;
                return std::vector<Send>{{1150, {0x00}}};
            }
            return std::vector<Send>{{0, a}};
        };
        break;
    case Line::kLate300:
        sim.SetFlasherAnswerDelayMs(300);
        break;
    case Line::kLate600:
        sim.SetFlasherAnswerDelayMs(600);
        break;
    case Line::kStrayAtEnquiry:
        relay.onCommand = [done = false](const Command& c) mutable
        {
            if (c.code != 0x05 || done)
                return std::vector<Send>{};
            done = true;
            return std::vector<Send>{{20, {0x06}}};
        };
        break;
    case Line::kStrayInErase:
        relay.onCommand = [done = false](const Command& c) mutable
        {
            if ((c.code != 0xAA && c.code != 0xAB) || done)
                return std::vector<Send>{};
            done = true;
            return std::vector<Send>{{20, {0x06}}};
        };
        break;
    case Line::kStrayInBlocks:
        relay.onCommand = [](const Command& c) {
            return c.blockIndex == 10 ? std::vector<Send>{{0, {0x06}}} : std::vector<Send>{};
        };
        break;
    case Line::kStrayAfterLast:
        relay.onAnswer = [blocks, done = false](const ByteVector& a, const Command& c) mutable
        {
            std::vector<Send> out{{0, a}};
            if (c.blockIndex == blocks - 1 && !done)
            {
                done = true;
                out.push_back({50, {0x06}});
            }
            return out;
        };
        break;
    case Line::kStrayInFrame:
        relay.onCommand = [](const Command& c) {
            return c.blockIndex == 10 ? std::vector<Send>{{1, {0x06}}} : std::vector<Send>{};
        };
        break;
    case Line::kDuplicated:
        relay.onAnswer = [done = false](const ByteVector& a, const Command& c) mutable
        {
            std::vector<Send> out{{0, a}};
            if (c.blockIndex == 7 && !done)
            {
                done = true;
                out.push_back({5, a});
            }
            return out;
        };
        break;
    }
}
} // namespace

void TestUpgradeDriver::relayedLine_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<bool>("conforming"); // a conforming flasher: must end written and equal
    QTest::addColumn<bool>("paced");      // the simulator reads and answers at the wire's pace

    QTest::newRow("conforming: 06 0D 0A") << int(Line::kTrailingBytes) << true << false;
    QTest::newRow("conforming: 06 FF") << int(Line::kAckFF) << true << false;
    QTest::newRow("conforming: 06 00, 06 06, 06 FF") << int(Line::kAckAnyTail) << true << false;
    QTest::newRow("conforming: garbage then a good answer") << int(Line::kGarbageFirst) << true << false;
    QTest::newRow("conforming: late answers within the time-out") << int(Line::kLateInTime) << true << false;
    QTest::newRow("conforming: noise after a time-out") << int(Line::kNoiseAfterTimeout) << true << false;
    QTest::newRow("fault: answers 300 ms late") << int(Line::kLate300) << false << false;
    QTest::newRow("fault: answers 600 ms late") << int(Line::kLate600) << false << false;
    QTest::newRow("fault: stray 06 at the enquiry") << int(Line::kStrayAtEnquiry) << false << false;
    QTest::newRow("fault: stray 06 during the erase") << int(Line::kStrayInErase) << false << false;
    QTest::newRow("fault: stray 06 during the blocks") << int(Line::kStrayInBlocks) << false << false;
    QTest::newRow("fault: stray 06 after the last block") << int(Line::kStrayAfterLast) << false << false;
    QTest::newRow("fault: a duplicated answer") << int(Line::kDuplicated) << false << false;
    QTest::newRow("fault: stray 06 while a block is on the wire")
        << int(Line::kStrayInFrame) << false << true;
    QTest::newRow("conforming on a paced line: 06 0D 0A") << int(Line::kTrailingBytes) << true << true;
}

void TestUpgradeDriver::relayedLine()
{
    // Behind a relay that changes the flasher's answers: every conforming variant ends written and equal
    // to the image; every fault ends written and equal (after redone runs) or failed, never "done"
    // over another flash. The long run repeats each row and prints the tally.
    QFETCH(int, line);
    QFETCH(bool, conforming);
    QFETCH(bool, paced);
    constexpr std::size_t kBytes = 1024;
    const int runs = LongRun() ? 15 : 1;
    int equal = 0;
    int failed = 0;
    int wrongSuccess = 0;
    long long redone = 0;
    double seconds = 0;
    for (int run = 0; run < runs; ++run)
    {
        QTemporaryDir dir;
        ZelSimulator sim(Product3(paced));
        QVERIFY(sim.Start());
        QVERIFY(SwitchToFlasher(sim, 115200));
        CPtyRelay relay(sim.SlavePath(), B115200);
        Install(static_cast<Line>(line), relay, sim, int(kBytes / 32));
        QVERIFY(relay.Start());
        const QString path = dir.filePath("image.mhx");
        QVERIFY(WriteFile(path, ImageText(kBytes)));
        RecordingFace face(relay.HostPath(), 115200);
        CUpgradeDriver driver(face);
        driver.ConnectionChanged(true);
        driver.SetProduct(UpgradeProduct{"zel-003", 3, 1});
        QVERIFY(driver.LoadImage(path.toStdString(), true));
        const auto begin = Clock::now();
        driver.BeginProgram();
        QVERIFY(driver.StartProgramming());
        driver.ConnectionChanged(false);
        QVERIFY(face.WaitEnds(1, 240s));
        seconds += std::chrono::duration<double>(Clock::now() - begin).count();
        const UpgradeStatus end = face.Read([](RecordingFace& f) { return f.ends.front(); });
        redone += driver.Run([](CUpgradeSequence& s, CFirmwareImage&) { return s.RedoneRuns(); });
        driver.Shutdown();
        relay.Stop();
        // The image as ImageText made it.
        ByteVector expected(kBytes);
        for (std::size_t i = 0; i < kBytes; ++i)
            expected[i] = static_cast<std::uint8_t>(i * 13 + ((i / 32 * 32) >> 8));
        const bool same = sim.ReadFlash(0x08000000, kBytes) == expected;
        if (end == UpgradeStatus::kDone)
        {
            if (same)
                ++equal;
            else
                ++wrongSuccess;
        }
        else
            ++failed;
        if (conforming)
        {
            QCOMPARE(end, UpgradeStatus::kDone);
            QVERIFY(same);
        }
        QVERIFY2(end != UpgradeStatus::kDone || same, "success over another flash");
    }
    if (LongRun())
        qInfo("%s: %d runs, %d written and equal, %d failed, %d done over another flash, %.2f redone runs "
              "a run, %.1f s a run",
              QTest::currentDataTag(), runs, equal, failed, wrongSuccess, double(redone) / runs,
              seconds / runs);
    QCOMPARE(wrongSuccess, 0);
}

QTEST_GUILESS_MAIN(TestUpgradeDriver)
#include "tst_upgradedriver.moc"
