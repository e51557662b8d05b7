/*
 * Runs the upgrade sequence under one mutex and feeds it from the face's calls, the protocol's
 * results and a worker's timer expiries. Reports the sequence makes are queued while m_lock is
 * held and reach the face through Deliver once it is released; requests to the TLS side are noted
 * the same way and carried out at the end of the face's call. An acknowledgement is evaluated at
 * once if the lock is free, anything else goes through the worker's queue. Shutdown must run while
 * the face still exists, because the threads it ends call into the face.
 */
#include "firmware/upgrade/upgradedriver.h"

#include "firmware/image/firmwareimage.h"

namespace
{
// The enumerator's value is used as an index into m_timerArmed, m_due and m_dueArming without a
// check, so the timers must be numbered from 0 and stay below kTimers.
std::size_t TimerIndex(UpgradeTimer timer)
{
    return static_cast<std::size_t>(timer);
}

// The statuses that end a run.
bool EndsRun(UpgradeStatus status)
{
    // A final status missing here would leave m_runActive set and the face without its
    // OnUpgradeEnd. The refusals fall to the default because they come before a run starts,
    // kRedoing because the run goes on.
    switch (status)
    {
    case UpgradeStatus::kDone:
    case UpgradeStatus::kSwitchModeFailed:
    case UpgradeStatus::kNoFlasherAnswer:
    case UpgradeStatus::kEraseFailed:
    case UpgradeStatus::kBlockFailed:
    case UpgradeStatus::kFlashMayBeIncomplete:
        return true;
    default:
        return false;
    }
}
} // namespace

CUpgradeDriver::CUpgradeDriver(CUpgradeFace& face)
    : m_face(face), m_image(std::make_unique<CFirmwareImage>()), m_sequence(*this, *m_image),
      m_protocol(*this)
{
    // Started in the body and not in the initialiser list: m_protocol is declared after m_worker,
    // and the worker may touch any member as soon as it runs.
    m_worker = std::thread(&CUpgradeDriver::WorkerProc, this);
}

CUpgradeDriver::~CUpgradeDriver()
{
    Shutdown();
}

void CUpgradeDriver::Shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true; // no port opens from here on
    }
    {
        // WorkerProc holds this mutex from its test of m_workStop until it waits. Setting the flag
        // without it could let the notification fall between the two, and the join below would
        // wait for a sleeping worker.
        std::lock_guard<std::mutex> work(m_workLock);
        m_workStop = true;
    }
    m_workWake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    // Comes after the join, because a result the worker was still handling may send another
    // command through the protocol.
    m_protocol.Shutdown();
}

// ---- The face's calls ----

void CUpgradeDriver::ConnectionChanged(bool bConnected)
{
    Run([&](CUpgradeSequence& s, CFirmwareImage&) { s.ConnectionChanged(bConnected); });
}

void CUpgradeDriver::SetDeviceVersion(int nHWVMajor, int nHWVMinor, int nHWVRevision, int nSWVMajor,
                                      int nSWVMinor, int nSWVRelease)
{
    Run([&](CUpgradeSequence& s, CFirmwareImage&)
        { s.SetDeviceVersion(nHWVMajor, nHWVMinor, nHWVRevision, nSWVMajor, nSWVMinor, nSWVRelease); });
}

void CUpgradeDriver::SetProduct(std::optional<UpgradeProduct> product)
{
    Run([&](CUpgradeSequence& s, CFirmwareImage&) { s.SetProduct(std::move(product)); });
}

void CUpgradeDriver::Show()
{
    Run([](CUpgradeSequence& s, CFirmwareImage&) { s.Show(); });
}

bool CUpgradeDriver::LoadImage(const std::string& path, bool rawHexAllowed)
{
    // If the load throws, the guard releases m_lock and the waiting reports are still delivered
    // during unwinding. The sequence has cleared its loaded flag by then, so CheckProgram refuses
    // until a load succeeds.
    return Run([&](CUpgradeSequence& s, CFirmwareImage&) { return s.LoadImage(path, rawHexAllowed); });
}

ProgramRefusal CUpgradeDriver::CheckProgram()
{
    return Run([](CUpgradeSequence& s, CFirmwareImage&) { return s.CheckProgram(); });
}

void CUpgradeDriver::BeginProgram()
{
    Run([](CUpgradeSequence& s, CFirmwareImage&) { s.BeginProgram(); });
}

bool CUpgradeDriver::StartProgramming()
{
    return Run([](CUpgradeSequence& s, CFirmwareImage&) { return s.StartProgramming(); });
}

bool CUpgradeDriver::Retry()
{
    return Run([](CUpgradeSequence& s, CFirmwareImage&) { return s.Retry(); });
}

void CUpgradeDriver::WindowClosed()
{
    Run([](CUpgradeSequence& s, CFirmwareImage&) { s.WindowClosed(); });
}

// Called by the destructor of Run's AfterCall object, which is declared before the lock guard and
// therefore destroyed after it. Face callbacks made from here must not throw, since an exception
// leaving that destructor ends the program.
void CUpgradeDriver::AfterFaceCall()
{
    std::optional<std::array<int, 3>> switchRequest;
    bool startingFlash = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Taking and clearing the request in one locked step carries it out once, even when two
        // face calls finish together.
        switchRequest = std::exchange(m_switchRequest, std::nullopt);
        startingFlash = std::exchange(m_startingFlashRequest, false);
    }
    // The status that asked for a request shows first, as the sequence made them.
    Deliver();
    if (switchRequest)
        m_face.SwitchToFirmwareUploadMode((*switchRequest)[0], (*switchRequest)[1], (*switchRequest)[2]);
    // May come straight back with the link-down report (ConnectionChanged): no lock is held here.
    if (startingFlash)
        m_face.StartingFlashOperations();
}

// ---- CUpgradeHost (m_lock held) ----

int CUpgradeDriver::UploadBaudRate()
{
    return m_face.UploadBaudRate();
}

std::string CUpgradeDriver::PortName()
{
    return m_face.PortName();
}

void CUpgradeDriver::SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures)
{
    // Only noted here: a face that answered at once through ConnectionChanged would lock m_lock a
    // second time on the same thread, and std::mutex is not recursive.
    m_switchRequest = std::array<int, 3>{nPortID, nBaudrateID, nPortFeatures};
}

void CUpgradeDriver::StartingFlashOperations()
{
    // Picked up by AfterFaceCall of the ConnectionChanged that led here. A request noted on the
    // worker would lie until the next face call.
    m_startingFlashRequest = true;
}

void CUpgradeDriver::StartTimer(UpgradeTimer timer, int ms)
{
    const std::size_t i = TimerIndex(timer);
    // Armings count up from 1, which leaves 0 as the mark of a stopped timer. If a timer is
    // started as arming 5 and again as 6, an expiry queued for 5 finds 6 in m_timerArmed and is
    // dropped.
    const std::uint64_t arming = ++m_nextArming;
    m_timerArmed[i] = arming;
    {
        std::lock_guard<std::mutex> work(m_workLock);
        m_due[i] = Clock::now() + std::chrono::milliseconds(ms);
        m_dueArming[i] = arming;
    }
    // The worker may be sleeping towards a later deadline or without one; the wake-up makes it
    // look for the earliest again.
    m_workWake.notify_one();
}

void CUpgradeDriver::StopTimer(UpgradeTimer timer)
{
    // The worker is not woken: it finds the deadline gone (or its expiry finds the arming gone).
    const std::size_t i = TimerIndex(timer);
    m_timerArmed[i] = 0;
    std::lock_guard<std::mutex> work(m_workLock);
    m_due[i].reset();
}

bool CUpgradeDriver::OpenPort(const std::string& portName, int baudIndex)
{
    if (m_stopping)
        return false;
    // Not from the reader thread (StartFlasher runs on a face call or a timer): Open joins the reader
    // of a port still open, which never waits for m_lock.
    ++m_portGeneration;
    m_protocol.SetExtraAnswerDelay(m_face.ExtraDelayMs());
    // The port's generation has moved on even if this open fails, so a close still queued for the
    // earlier port does nothing.
    return m_protocol.OpenPort(portName, baudIndex);
}

void CUpgradeDriver::ClosePort()
{
    // The reader thread holds m_lock for as long as this flag is set, so another thread that gets
    // here under the lock reads false.
    if (m_onReaderThread)
    {
        // A failure found on the reader thread: that thread cannot join itself. The worker closes
        // the port, unless a newer opening came first.
        Post(Work{Work::Kind::kClose, 0, m_portGeneration});
        return;
    }
    m_protocol.Close();
}

bool CUpgradeDriver::Protocol::Tx(const ByteVector& bytes)
{
    if (counting.load(std::memory_order_relaxed))
        transmissions.fetch_add(1, std::memory_order_relaxed);
    return COSLProtocol::Tx(bytes);
}

void CUpgradeDriver::Protocol::OnRxData(ByteVector& bytes)
{
    // One call counts once whatever it holds, so an answer that arrives in two pieces counts as
    // two.
    if (counting.load(std::memory_order_relaxed) && !bytes.empty())
        answers.fetch_add(1, std::memory_order_relaxed);
    COSLProtocol::OnRxData(bytes);
}

CUpgradeDriver::FlasherCounts CUpgradeDriver::Counts() const
{
    FlasherCounts counts;
    const std::uint32_t sent = m_protocol.transmissions.load();
    const std::uint32_t started = m_protocol.commands.load();
    const std::uint32_t answered = m_protocol.answers.load();
    // With 3 commands, 5 transmissions and 4 answers this gives 2 repetitions and 1 time-out. The
    // counters are read one after the other while other threads may raise them, so the comparisons
    // keep the unsigned differences from wrapping.
    counts.repetitions = sent > started ? sent - started : 0;
    counts.timeouts = sent > answered ? sent - answered : 0;
    return counts;
}

void CUpgradeDriver::ResetCounts()
{
    m_protocol.commands = 0;
    m_protocol.transmissions = 0;
    m_protocol.answers = 0;
}

bool CUpgradeDriver::SendEnquiry(std::uint32_t retries)
{
    m_protocol.counting = false;
    return m_protocol.SendEnquiry(retries);
}

bool CUpgradeDriver::SendEraseAA(std::uint32_t retries)
{
    // Set before the hand-over, because the answer may arrive on the reader thread before the call
    // returns.
    m_protocol.counting = true;
    ++m_protocol.commands;
    return m_protocol.SendEraseAA(retries);
}

bool CUpgradeDriver::SendEraseAB(std::uint32_t retries)
{
    m_protocol.counting = true;
    ++m_protocol.commands;
    return m_protocol.SendEraseAB(retries);
}

bool CUpgradeDriver::WriteBlock(std::uint32_t address, const ByteVector& data, int addressMode,
                                std::uint32_t retries)
{
    m_protocol.counting = true;
    ++m_protocol.commands;
    return m_protocol.WriteBlock(address, data, addressMode, retries);
}

bool CUpgradeDriver::WaitForQuietLine(int quietMs, int budgetMs)
{
    // Bytes that arrive during the silence belong to no counted command; counted as answers they
    // would hide time-outs.
    m_protocol.counting = false;
    return m_protocol.WaitForQuietLine(quietMs, budgetMs);
}

std::uint32_t CUpgradeDriver::TakeLineDoubts()
{
    return m_protocol.TakeLineDoubts();
}

int CUpgradeDriver::LatestAnswerMs()
{
    return m_protocol.LatestAnswerMs();
}

bool CUpgradeDriver::ResetDevice()
{
    m_protocol.counting = false;
    return m_protocol.ResetDevice();
}

void CUpgradeDriver::OnUpgradeStatus(const UpgradeView& view)
{
    // The value held back by the rate shows before the bar changes its meaning.
    if (m_heldProgress)
    {
        Report held;
        held.kind = Report::Kind::kProgress;
        held.progress = *m_heldProgress;
        m_heldProgress.reset();
        Push(std::move(held));
    }
    // These three statuses open a run. kRedoing is not among them, since the run it belongs to is
    // still active and must end only once.
    if (view.status == UpgradeStatus::kSwitching || view.status == UpgradeStatus::kRetrying ||
        view.status == UpgradeStatus::kResuming)
        m_runActive = true;
    if (view.status == UpgradeStatus::kUploading)
        m_progressSent = false;
    Report report;
    report.kind = Report::Kind::kStatus;
    // A pointer is enough for the view, which lies in the sequence's constant table. The snapshot
    // is copied, because the sequence may have moved on by the time the face gets the report.
    report.view = &view;
    report.snapshot.deviceSoftwareVersion = m_sequence.DeviceSoftwareVersion();
    report.snapshot.deviceHardwareVersion = m_sequence.DeviceHardwareVersion();
    report.snapshot.total = m_image->TotalSize();
    report.snapshot.failureCause = m_sequence.LastFailureCause();
    report.snapshot.redoneRuns = m_sequence.RedoneRuns();
    Push(std::move(report));
    if (m_runActive && EndsRun(view.status))
    {
        m_runActive = false;
        Report end;
        end.kind = Report::Kind::kEnd;
        end.view = &view;
        Push(std::move(end));
    }
}

// Values at 0, 20 and 60 ms show the rate limit of 50 ms: the first goes out, the second is held,
// the third goes out and discards the held one. At most one value is held, the newest.
void CUpgradeDriver::OnUpgradeProgress(const UpgradeProgress& progress)
{
    const Clock::time_point now = Clock::now();
    // The first value of an upload, the last one, and otherwise one per interval.
    if (m_progressSent && progress.done < progress.total && now - m_lastProgressOut < kProgressInterval)
    {
        m_heldProgress = progress;
        return;
    }
    m_heldProgress.reset();
    m_progressSent = true;
    m_lastProgressOut = now;
    Report report;
    report.kind = Report::Kind::kProgress;
    report.progress = progress;
    Push(std::move(report));
}

// ---- Results, the worker and the delivery ----

void CUpgradeDriver::OnCommandResult(COSLProtocol::OSL_RESULT res)
{
    if (m_stopAfterCommand)
    {
        m_commandStopped = true;
        return;
    }
    // The next block goes out from here, on the reader thread, while nobody else is in the sequence.
    // A thread that holds m_lock may be closing this very port (waiting for this thread): never wait.
    if (res == COSLProtocol::OSL_ACK && m_lock.try_lock())
    {
        {
            // The try_lock has already taken the mutex; adopt_lock only makes the guard release
            // it.
            std::lock_guard<std::mutex> lock(m_lock, std::adopt_lock);
            // Covers exactly the evaluation: a failure inside it calls ClosePort, which must then
            // queue the close instead of joining the thread it runs on.
            m_onReaderThread = true;
            m_sequence.EvaluateCommandResult(res);
            m_onReaderThread = false;
        }
        Deliver();
        return;
    }
    Post(Work{Work::Kind::kResult, 0, 0, res});
}

void CUpgradeDriver::Push(Report report)
{
    std::lock_guard<std::mutex> out(m_outLock);
    m_outbox.push_back(std::move(report));
}

// The outbox is swapped out and m_outLock released before the face is called, so other threads can
// push during a slow callback. m_delivering, not the mutex, keeps a second deliverer out and the
// reports in order.
void CUpgradeDriver::Deliver()
{
    std::unique_lock<std::mutex> out(m_outLock);
    if (m_delivering)
        return; // that thread takes ours too before it stops
    m_delivering = true;
    while (!m_outbox.empty())
    {
        std::vector<Report> batch;
        batch.swap(m_outbox);
        out.unlock();
        for (const Report& r : batch)
        {
            switch (r.kind)
            {
            case Report::Kind::kStatus:
                m_face.OnUpgradeStatus(*r.view, r.snapshot);
                break;
            case Report::Kind::kProgress:
                m_face.OnUpgradeProgress(r.progress);
                break;
            case Report::Kind::kEnd:
                m_face.OnUpgradeEnd(r.view->status);
                break;
            }
        }
        out.lock();
    }
    // Cleared under the same hold of the lock that found the outbox empty. With a gap between the
    // two, a thread could push, see the flag still set and leave its report undelivered.
    m_delivering = false;
}

void CUpgradeDriver::Post(Work work)
{
    {
        std::lock_guard<std::mutex> lock(m_workLock);
        // Work that arrives after the stop is dropped, since WorkerProc returns without looking at
        // the queue again.
        if (m_workStop)
            return;
        m_work.push_back(work);
    }
    m_workWake.notify_one();
}

void CUpgradeDriver::WorkerProc()
{
    std::unique_lock<std::mutex> lock(m_workLock);
    for (;;)
    {
        if (m_workStop)
            return;
        if (!m_work.empty())
        {
            const Work work = m_work.front();
            m_work.pop_front();
            // Handle takes m_lock, and holders of m_lock take m_workLock in Post and StartTimer.
            // Keeping m_workLock here would reverse that order and could deadlock.
            lock.unlock();
            Handle(work);
            lock.lock();
            continue;
        }
        std::optional<std::size_t> next;
        for (std::size_t i = 0; i < kTimers; ++i)
            if (m_due[i] && (!next || *m_due[i] < *m_due[*next]))
                next = i;
        if (!next)
        {
            // Waits without a condition, because each wake-up, a spurious one included, goes back
            // to the top and looks at everything again.
            m_workWake.wait(lock);
            continue;
        }
        if (Clock::now() < *m_due[*next])
        {
            m_workWake.wait_until(lock, *m_due[*next]);
            continue;
        }
        m_due[*next].reset();
        // The expiry carries the arming of its deadline and is handled on the next pass. A stop or
        // restart before Handle gets m_lock changes m_timerArmed, and the expiry is ignored.
        m_work.push_back(Work{Work::Kind::kTimer, static_cast<int>(*next), m_dueArming[*next]});
    }
}

void CUpgradeDriver::Handle(const Work& work)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        switch (work.kind)
        {
        case Work::Kind::kTimer:
        {
            // An expiry that lost the race to a stop or a newer arming does nothing.
            const std::size_t i = static_cast<std::size_t>(work.timer);
            if (m_timerArmed[i] != work.generation)
                break;
            // Cleared before the sequence runs, since that step may start the same timer again and
            // the new arming has to survive.
            m_timerArmed[i] = 0;
            switch (static_cast<UpgradeTimer>(work.timer))
            {
            case UpgradeTimer::kSwitchMode:
                m_sequence.SwitchModeFailed();
                break;
            case UpgradeTimer::kFlasherStart:
                m_sequence.StartUpgradeProcess();
                break;
            case UpgradeTimer::kReset:
                m_sequence.EndUpgradeProcess();
                break;
            }
            break;
        }
        case Work::Kind::kResult:
            m_sequence.EvaluateCommandResult(work.result);
            break;
        case Work::Kind::kClose:
            // If the port failed as generation 1 and a Retry has opened generation 2, the queued
            // close for 1 must not cut off the new run.
            if (work.generation == m_portGeneration)
                m_protocol.Close();
            break;
        }
    }
    Deliver();
}
