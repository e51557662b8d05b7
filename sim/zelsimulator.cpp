/*
 * Wires the line, the link station, the device and the flasher together and guards them with one
 * mutex. The mode in the shared snapshot decides who gets incoming bytes: a firmware upload
 * command takes it out of Link, and ReturnToLink brings it back from Restarting. Start opens the
 * line and builds fresh state before the line's thread runs; Stop ends that thread before it
 * closes the line. Callers observe the result through a copied snapshot or by waiting on the
 * condition variable.
 */
#include "sim/zelsimulator.h"

#include "sim/simcontext.h"
#include "sim/simdevice.h"
#include "sim/simflasher.h"
#include "sim/simline.h"
#include "sim/simlinkstation.h"
#include "sim/simstatefile.h"

#include <condition_variable>
#include <mutex>

namespace
{
constexpr int kProduct24Bit = 2; // product code whose flash dump is written as S2 records
} // namespace

// The front: the one lock, and the units wired to each other. The line's thread reports bytes here;
// they go to the link station or to the flasher by the mode, and what the link station accepted goes
// to the OSI 7 device, whose answers come back to the link station's queue.
struct ZelSimulator::Impl : SimLine::Client, SimLinkStation::Handler
{
    explicit Impl(ZelSimConfig c)
        : ctx(std::move(c)), line(ctx, lock, changed, *this), link(ctx, line, *this), device(ctx),
          flasher(ctx, line, [this] { ReturnToLink(); })
    {
    }

    // Members are constructed in this order. The line is given ctx, lock and changed, and the link
    // station and the flasher are given the line, so each must stay below what it refers to.
    SimContext ctx;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    SimLine line;
    SimLinkStation link;
    SimDevice device;
    SimFlasher flasher;

    // --- SimLine::Client ---
    void OnLineBytes(const std::uint8_t* bytes, std::size_t count, ZelSimClock::time_point now) override
    {
        // While the mode is SwitchingToFlasher or Restarting, bytes still go to the link station,
        // which records the telegrams but neither answers nor executes them.
        if (ctx.s.mode == ZelSimMode::Flasher)
            flasher.OnBytes(bytes, count, now, line.Rate());
        else
            link.OnBytes(bytes, count, line.Rate());
    }
    bool HasPartialFrame() const override { return link.HasPartial() || flasher.HasPartial(); }
    void OnFrameAbandoned(ZelSimClock::time_point now) override
    {
        link.AbandonPartial();
        flasher.AbandonPartial(now);
    }
    void OnLineReleased() override
    {
        // The link station's rest is discarded without counting a bad frame, unlike in
        // OnFrameAbandoned.
        link.ResetAssembler();
        flasher.ResetAssembler();
    }

    // --- SimLinkStation::Handler ---
    void OnUserData(const ZelSimBytes& userData, bool broadcast) override
    {
        SimDevice::Outcome out = device.Execute(userData, broadcast);
        for (ZelSimBytes& answer : out.answers)
            link.QueueAnswer(std::move(answer));
        if (out.firmwareUpload && ctx.cfg.ignoreUploadCommand)
        {
            ctx.Log("firmware upload mode ignored: the link stays");
        }
        else if (out.firmwareUpload)
        {
            // The device leaves TLS at once (the master sees the link drop), restarts into its
            // flasher and listens after a pause.
            ctx.s.mode = ZelSimMode::SwitchingToFlasher;
            // This also discards the answers queued a few lines above for the same telegram.
            link.ClearAnswers();
            ctx.Log("firmware upload mode: flasher listens in " + std::to_string(ctx.cfg.flasherStartMs) +
                    " ms");
            // The rate is captured by value, because out is gone when the delayed call runs.
            line.After(ctx.cfg.flasherStartMs, [this, rate = out.uploadRate] { flasher.Enter(rate); });
        }
    }

    void ReturnToLink()
    {
        // A call that arrives after the mode has moved on, for example to Vanished, must not bring
        // the link back.
        if (ctx.s.mode != ZelSimMode::Restarting)
            return;
        ctx.s.mode = ZelSimMode::Link;
        link.Restart();
        if (flasher.TakeCompletedFlash())
            device.RunFlashedFirmware();
        ctx.Log("restarted in normal operation");
    }

    void InitState()
    {
        // Replaces counters, records and device state together, so each successful Start begins
        // with an empty record. What the units hold themselves, such as the link station's silent
        // setting, is not part of the snapshot and stays.
        ctx.s = ZelSimSnapshot{};
        ctx.s.mode = ZelSimMode::Link;
        ctx.s.linkState = ZelSimLinkState::NotReset;
        device.Init();
        // The configured delay replaces one given to SetFlasherAnswerDelayMs before Start.
        flasher.SetAnswerDelayMs(ctx.cfg.flasherDelayMs);
        // A device whose image is incomplete starts in its flasher.
        SimPersistentState kept;
        // A recorded flasher state takes precedence over the configuration, including its rate. A
        // file that says "normal" does not cancel startInFlasher: inFlasher is false, so the
        // second branch still applies.
        if (!ctx.cfg.stateFile.empty() && ReadSimState(ctx.cfg.stateFile, kept) && kept.inFlasher)
            flasher.StartIn(kept.flasherRate);
        else if (ctx.cfg.startInFlasher)
            flasher.StartIn(ctx.cfg.flasherRate);
    }
};

ZelSimulator::ZelSimulator(ZelSimConfig cfg) : m_impl(std::make_unique<Impl>(std::move(cfg)))
{
    // Run once here so that a snapshot taken before Start already shows the configured device. The
    // mode is then overwritten, because no line is open yet, even if InitState chose the flasher.
    m_impl->InitState();
    m_impl->ctx.s.mode = ZelSimMode::Vanished;
}

ZelSimulator::~ZelSimulator()
{
    Stop();
}

bool ZelSimulator::Start()
{
    Impl& d = *m_impl;
    std::lock_guard<std::mutex> guard(d.lock);
    // A second Start on a running simulator returns false without opening the line again. A failed
    // Open returns before InitState, so it does not clear the record of an earlier run.
    if (d.line.Running() || !d.line.Open())
        return false;
    d.ctx.started = ZelSimClock::now();
    d.InitState();
    // Started last, so that the thread finds the state already initialised.
    d.line.StartThread();
    return true;
}

void ZelSimulator::Stop()
{
    Impl& d = *m_impl;
    // Called without the lock: the line's thread works under the same lock, and waiting for it
    // while holding the lock could block both. False means there was nothing to stop, which makes
    // a repeated Stop, or the destructor after Stop, do nothing.
    if (!d.line.StopThread())
        return;
    std::lock_guard<std::mutex> guard(d.lock);
    d.line.Close();
    d.ctx.s.mode = ZelSimMode::Vanished;
    d.ctx.s.flasherActive = false;
    // Wakes callers of WaitFor, so that their predicates see the Vanished mode without waiting for
    // the timeout.
    d.changed.notify_all();
}

std::string ZelSimulator::SlavePath() const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->line.SlavePath();
}

void ZelSimulator::DropNextAnswers(int n)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->line.DropNextAnswers(n);
}

void ZelSimulator::SetDropRatio(double share, unsigned seed)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->line.SetDropRatio(share, seed);
}

void ZelSimulator::CorruptNextAnswer()
{
    CorruptNextAnswers(1);
}

void ZelSimulator::CorruptNextAnswers(int n)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->line.CorruptNextAnswers(n);
}

void ZelSimulator::SetCorruptRatio(double share, unsigned seed)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->line.SetCorruptRatio(share, seed);
}

void ZelSimulator::SendNoise(const ZelSimBytes& bytes)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->ctx.Log("noise tx " + std::to_string(bytes.size()) + " bytes");
    m_impl->line.WriteNow(bytes);
}

void ZelSimulator::SetNoiseBeforeAnswers(double share, unsigned seed)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->line.SetNoiseBeforeAnswers(share, seed);
}

void ZelSimulator::SetAnswerDelayMs(int ms)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->line.SetAnswerDelayMs(ms);
}

void ZelSimulator::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->link.SetSilent(silent);
}

void ZelSimulator::Vanish()
{
    // A unique_lock instead of a lock_guard, because the line is handed the lock itself and can
    // release it while it works.
    std::unique_lock<std::mutex> guard(m_impl->lock);
    m_impl->line.Vanish(guard);
}

void ZelSimulator::RefuseNextFlasherAnswers(int n)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->flasher.RefuseNextAnswers(n);
}

void ZelSimulator::DropNextFlasherAnswers(int n)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->flasher.DropNextAnswers(n);
}

void ZelSimulator::SetFlasherSilent(bool silent)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->flasher.SetSilent(silent);
}

void ZelSimulator::SetFlasherAnswerDelayMs(int ms)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->flasher.SetAnswerDelayMs(ms);
}

void ZelSimulator::SetDefects(const std::vector<int>& imageCodes)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    // Changes the live state, not the configuration, so the next successful Start discards it. The
    // same holds for SetCurrents.
    m_impl->ctx.s.defects = imageCodes;
}

void ZelSimulator::SetCurrents(int red, int yellow, int green)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    ZelSimSnapshot& s = m_impl->ctx.s;
    s.currentRed = red;
    s.currentYellow = yellow;
    s.currentGreen = green;
}

ZelSimSnapshot ZelSimulator::Snapshot() const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    // The copy is made before the guard releases the lock, so its fields belong to one moment. It
    // includes the whole traffic record, which can be large after a long run.
    return m_impl->ctx.s;
}

bool ZelSimulator::WaitFor(const std::function<bool(const ZelSimSnapshot&)>& pred,
                           std::chrono::milliseconds timeout) const
{
    Impl& d = *m_impl;
    std::unique_lock<std::mutex> guard(d.lock);
    // The predicate is tested before the first wait and once more at the timeout, so a condition
    // that already holds returns at once. It runs with the lock held and must not call the
    // simulator, since the mutex is not recursive. The lock is free during the wait, which lets
    // the line's thread go on.
    return d.changed.wait_for(guard, timeout, [&] { return pred(d.ctx.s); });
}

void ZelSimulator::ClearRecord()
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    // Only traffic records and counters are cleared. Link state, lamps, pendingAnswers and the
    // queue behind it stay, as do counts kept with the device state, such as uploadCommands, and
    // flashesCompleted. A new traffic counter has to be added to this list by hand.
    ZelSimSnapshot& s = m_impl->ctx.s;
    s.received.clear();
    s.sent.clear();
    s.statusRequests = s.resets = s.polls = s.userData = s.broadcasts = s.repetitions = 0;
    s.foreignFrames = s.badFrames = s.answersDropped = s.noiseBursts = s.malformedTelegrams = 0;
    s.answersCorrupted = s.noiseBytes = s.linkBytesAtWrongRate = 0;
    s.telegrams.clear();
    s.answers.clear();
    s.flasherReceived.clear();
    s.flasherSent.clear();
    s.enquiries = s.erases = s.blocksWritten = s.flasherRefusals = s.flasherResets = 0;
    s.flasherRefusalsInjected = s.flasherAnswersDropped = s.flasherBytesAtWrongRate = 0;
    s.log.clear();
}

ZelSimBytes ZelSimulator::ReadFlash(std::uint32_t address, std::size_t length) const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->flasher.Flash().Read(address, length);
}

std::map<std::uint32_t, ZelSimBytes> ZelSimulator::FlashSegments() const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->flasher.Flash().Segments();
}

bool ZelSimulator::WriteFlash(const std::string& path) const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    const SimFlash& flash = m_impl->flasher.Flash();
    // The length test comes first, because size() - 4 would wrap around for a shorter path. The
    // comparison is case-sensitive: "dump.bin" is written as binary, "dump.BIN" and "dump.s19" as
    // S-records.
    const bool binary = path.size() >= 4 && path.compare(path.size() - 4, 4, ".bin") == 0;
    // The number is the address width in bytes: 3 gives S2 records, 4 gives S3 records.
    return binary ? flash.WriteBinary(path)
                  : flash.WriteSRecords(path, m_impl->ctx.s.product == kProduct24Bit ? 3 : 4);
}
