#include "device/zeldevice.h"

#include <mutex>

namespace
{
using LockGuard = std::lock_guard<CCriticalSectionW32>;

// Trace texts of numbered things.
struct NamedNumber
{
    unsigned number;
    const char* text;
};

// Function groups: number, trace text.
constexpr NamedNumber kFunctionGroupNames[] = {
    {Osi7::kFgTraffic, "Traffic"},
    {Osi7::kFgSignal, "Signal"},
    {Osi7::kFgSystem, "System"},
};

// Application identifiers: number, trace text (the device's own spellings).
constexpr NamedNumber kApplicationIdNames[] = {
    {2, "Status info"},
    {3, "Parameter assignment"},
    {5, "Command"},
    {17, "Error message request"},
    {18, "Status info request"},
    {19, "Parameter request"},
    {20, "Result message request"},
    {21, "Command status request"},
    {129, "Error message"},
    {130, "Status info"},
    {131, "Parameter message"},
    {132, "Result message"},
    {133, "Command reply"},
    {161, "Error message from buffer"},
    {162, "Status info from buffer"},
    {164, "Result message from buffer"},
    {165, "Command repy from buffer"},
};

template <std::size_t N> std::string NameOf(const NamedNumber (&table)[N], unsigned number)
{
    for (const NamedNumber& entry : table)
        if (entry.number == number)
            return entry.text;
    return "unknown (" + std::to_string(number) + ")";
}

// Cyclic requests, indexed by their code; each is a telegram without DE data.
struct CyclicRequest
{
    unsigned fg;
    unsigned applicationId;
    bool allChannels; // DE channel 255 instead of the OSI 7 address
    unsigned deType;
};
constexpr CyclicRequest kCyclicRequests[] = {
    // FG               application                     channel 255  DE type
    {Osi7::kFgSignal, Osi7::kAppCommandStatusRequest, false, Osi7::kDeSignalImage}, // 0 actual value
    {Osi7::kFgSignal, Osi7::kAppCommandStatusRequest, false, Osi7::kDeIntensity},   // 1 intensity
    {Osi7::kFgSignal, Osi7::kAppErrorMessageRequest, false, Osi7::kDeDefectList},   // 2 defects
    {Osi7::kFgSystem, Osi7::kAppParameterRequest, true, Osi7::kDeVersions},         // 3 versions
    {Osi7::kFgSystem, Osi7::kAppParameterRequest, true, Osi7::kDeUniqueId},         // 4 identifier
};
constexpr std::size_t kCyclicRequestCount = sizeof kCyclicRequests / sizeof kCyclicRequests[0];

constexpr int kMaxJobNumber = 255;
constexpr std::uint8_t kOsi3Address = 0;       // OSI 3 address of every telegram sent
constexpr std::uint8_t kBlockCount = 1;        // every telegram sent holds one block
constexpr std::size_t kBlockHeader = 2;        // channel and DE type, counted by the block length
constexpr std::size_t kLengthOverhead = 5;     // FG, application, job, block count, block length
constexpr unsigned kSignalImageLead = 1;       // first data byte of a signal image command
constexpr unsigned kAddressAssignmentLead = 1; // first data byte of the address assignment
constexpr unsigned kMaxSyncCount = 255;        // the counts of a flasher synchronisation are bytes

constexpr std::uint8_t LowByte(unsigned value)
{
    return static_cast<std::uint8_t>(value & 0xFF);
}
} // namespace

// The link lock for one entry. Nested entries of the same thread (a handler sending the pending
// request) add to the outermost one's steps, which it makes once the lock is left.
class CZELDevice::Entry
{
public:
    explicit Entry(CZELDevice& device) : m_device(device)
    {
        m_device.m_linkLock.Enter();
        if (m_device.m_entryDepth++ == 0)
            m_device.m_steps = &m_steps;
    }
    ~Entry()
    {
        const bool outermost = --m_device.m_entryDepth == 0;
        if (outermost)
            m_device.m_steps = nullptr;
        m_device.m_linkLock.Leave();
        if (outermost)
            m_device.Deliver(m_steps);
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

private:
    CZELDevice& m_device;
    Steps m_steps;
};

CZELDevice::CZELDevice() = default;

CZELDevice::~CZELDevice()
{
    Shutdown();
}

void CZELDevice::Shutdown()
{
    {
        LockGuard link(m_linkLock);
        m_shutDown = true;
        CancelResponseTimer();
        CancelPollTimer();
    }
    // Without the link lock: the reader and timer threads may be waiting for it, and these join them.
    Close();
    CZELComMonitorTimer::Stop();
    CZELPollTimer::Stop();
}

// ---- Steps: what an entry does after leaving its locks ----

bool CZELDevice::Outgoing::IsTransmission() const
{
    return kind == Kind::kShort || kind == Kind::kLong ||
           (kind == Kind::kTraceOsi7 && direction == kTraceSent);
}

void CZELDevice::Post(Outgoing step)
{
    step.generation = m_generation;
    if (m_steps)
        m_steps->push_back(std::move(step));
}

void CZELDevice::Deliver(const Steps& steps)
{
    for (const Outgoing& step : steps)
    {
        if (StillWanted(step))
            Run(step);
    }
}

bool CZELDevice::StillWanted(const Outgoing& step) const
{
    LockGuard link(m_linkLock);
    if (m_shutDown)
        return false;
    return !step.IsTransmission() || step.generation == m_generation;
}

void CZELDevice::Run(const Outgoing& step)
{
    switch (step.kind)
    {
    case Outgoing::Kind::kShort:
        TxShort(step.control, step.address);
        break;
    case Outgoing::Kind::kLong:
        TxLong(step.control, step.address, step.data);
        break;
    case Outgoing::Kind::kLinkState:
        LinkStateChanged(step.linkUp);
        break;
    case Outgoing::Kind::kTraceOsi7:
        TraceTelegram(step.direction, step.data);
        break;
    case Outgoing::Kind::kTelegram:
        OnTelegram(step.data);
        break;
    }
}

// ---- Link procedure ----

void CZELDevice::ResetLink()
{
    m_retryCounter = Osi2::kRetries;
    m_linkState = Osi2::kStateDown;
    m_fcb = false;
    m_linkUp = false;
    m_lastSentBroadcast = false;
    m_statistics.LinkDown();
}

void CZELDevice::Connect(int nOSI2Address, unsigned nOSI7Address)
{
    Entry entry(*this);
    if (m_shutDown)
        return;
    ++m_generation;
    CancelResponseTimer();
    CancelPollTimer();
    ResetLink();
    m_statistics.Reset(); // every connection counts afresh
    PostLinkState(false);
    m_osi2Address = nOSI2Address;
    m_osi7Address = nOSI7Address;
    {
        LockGuard device(m_deviceLock);
        // The broadcast flag belongs to the pending request and goes with it.
        m_pending = false;
        m_broadcast = false;
    }
    SendShort(Osi2::kRequestStatusOfLink);
    ArmResponseTimer(Osi2::kResponseTimeoutMs);
}

void CZELDevice::Disconnect()
{
    Entry entry(*this);
    if (m_shutDown)
        return;
    ++m_generation;
    CancelResponseTimer();
    CancelPollTimer();
    ResetLink();
    PostLinkState(false);
}

bool CZELDevice::IsLinkUp() const
{
    LockGuard link(m_linkLock);
    return m_linkUp;
}

void CZELDevice::SendShort(unsigned control)
{
    m_control = control;
    m_lastSentBroadcast = false;
    PostShort(control, static_cast<unsigned>(m_osi2Address));
}

void CZELDevice::PostShort(unsigned control, unsigned address)
{
    Outgoing step{Outgoing::Kind::kShort};
    step.control = LowByte(control);
    step.address = LowByte(address);
    Post(std::move(step));
}

void CZELDevice::PostLong(unsigned control, unsigned address, const ByteVector& userData)
{
    Outgoing step{Outgoing::Kind::kLong};
    step.control = LowByte(control);
    step.address = LowByte(address);
    step.data = userData;
    Post(std::move(step));
}

void CZELDevice::PostTrace(int direction, const ByteVector& userData)
{
    Outgoing step{Outgoing::Kind::kTraceOsi7};
    step.direction = direction;
    step.data = userData;
    Post(std::move(step));
}

void CZELDevice::PostLinkState(bool bLinkUp)
{
    Outgoing step{Outgoing::Kind::kLinkState};
    step.linkUp = bLinkUp;
    Post(std::move(step));
}

void CZELDevice::OnAck()
{
    Entry entry(*this);
    if (!m_shutDown)
        HandleAnswer(false, 0);
}

void CZELDevice::OnShortFrame(unsigned control, unsigned address)
{
    Entry entry(*this);
    if (!m_shutDown)
        HandleAnswer(true, control & kControlFunctionMask);
}

void CZELDevice::HandleAnswer(bool isShort, unsigned function)
{
    switch (m_linkState)
    {
    case Osi2::kStateDown:
        if (!isShort || function != Osi2::kFunctionStatusOfLink)
            return;
        CancelResponseTimer();
        CancelPollTimer();
        SendShort(Osi2::kResetRemoteLink);
        ArmResponseTimer(Osi2::kResponseTimeoutMs);
        m_retryCounter = Osi2::kRetries;
        m_linkState = Osi2::kStateResetSent;
        return;
    case Osi2::kStateResetSent:
        if (isShort)
            return;
        CancelPollTimer();
        m_fcb = true;
        SendShort(Osi2::kPollFcb0 | kControlFcbAcd);
        ArmResponseTimer(Osi2::kResponseTimeoutMs);
        m_retryCounter = Osi2::kRetries;
        m_linkState = Osi2::kStateFirstPoll;
        return;
    case Osi2::kStateFirstPoll:
    {
        if (isShort)
            return; // the link comes up only on 0xE5 to the first poll
        CancelResponseTimer();
        m_retryCounter = Osi2::kRetries;
        m_linkState = Osi2::kStateUp;
        {
            LockGuard device(m_deviceLock);
            m_cyclicQueue.clear();
        }
        m_linkUp = true;
        m_statistics.LinkUp();
        PostLinkState(true);
        ArmPollTimer(Osi2::kPollIntervalMs);
        return;
    }
    case Osi2::kStateUp:
        CancelResponseTimer();
        m_retryCounter = Osi2::kRetries;
        ContinueAfterAnswer();
        return;
    default:
        return;
    }
}

void CZELDevice::OnLongFrame(unsigned control, unsigned address, const ByteVector& userData)
{
    Entry entry(*this);
    if (m_shutDown || m_linkState != Osi2::kStateUp)
        return;
    CancelResponseTimer();
    m_retryCounter = Osi2::kRetries;
    PostTrace(kTraceReceived, userData);
    Outgoing telegram{Outgoing::Kind::kTelegram};
    telegram.data = userData;
    Post(std::move(telegram));
    ContinueAfterAnswer();
}

void CZELDevice::ContinueAfterAnswer()
{
    bool pending;
    {
        LockGuard device(m_deviceLock);
        pending = m_pending;
    }
    if (pending)
        SendPendingRequest();
    else
        ArmPollTimer(Osi2::kPollIntervalMs);
}

void CZELDevice::OnPollTimer()
{
    Entry entry(*this);
    if (m_shutDown || !TakeExpiry(m_pollArmed, m_pollDue))
        return;
    switch (m_linkState)
    {
    case Osi2::kStateDown:
        // A new series of status requests; the retry counter was set when the link was lost.
        SendShort(m_control);
        ArmResponseTimer(Osi2::kResponseTimeoutMs);
        return;
    case Osi2::kStateUp:
    {
        bool pending;
        {
            LockGuard device(m_deviceLock);
            pending = m_pending;
        }
        if (pending || BuildCyclicRequest())
        {
            SendPendingRequest();
            return;
        }
        m_fcb = !m_fcb;
        SendShort(Osi2::kPollFcb0 | (m_fcb ? kControlFcbAcd : 0));
        ArmResponseTimer(Osi2::kResponseTimeoutMs);
        return;
    }
    default:
        return;
    }
}

void CZELDevice::OnComMonitorTimer()
{
    Entry entry(*this);
    if (m_shutDown || !TakeExpiry(m_responseArmed, m_responseDue))
        return;
    // A submission's early expiry repeats the last frame only to bring its request out.
    if (!m_responseKick)
        m_statistics.Timeout();
    CancelPollTimer();
    if (--m_retryCounter > 0)
    {
        if (!m_responseKick)
            m_statistics.Repetition();
        // A repetition keeps the control field and its FCB, so the device answers with its
        // previous reply.
        const unsigned address = static_cast<unsigned>(m_osi2Address);
        if ((m_control & kControlFunctionMask) == Osi2::kFunctionUserData)
            PostLong(m_control, address, m_lastRequestSent);
        else
            PostShort(m_control, address);
        ArmResponseTimer(Osi2::kResponseTimeoutMs);
        return;
    }
    // Link lost: a new series of status requests starts one poll interval later.
    m_control = Osi2::kRequestStatusOfLink;
    m_retryCounter = Osi2::kRetries;
    m_linkState = Osi2::kStateDown;
    m_fcb = false;
    ArmPollTimer(Osi2::kPollIntervalMs);
    m_linkUp = false;
    m_statistics.LinkLost();
    PostLinkState(false);
}

void CZELDevice::SendPendingRequest()
{
    Entry entry(*this);
    bool broadcast;
    {
        LockGuard device(m_deviceLock);
        m_pending = false;
        m_lastRequestSent = m_requestBuffer;
        broadcast = m_broadcast;
        m_broadcast = false;
    }
    m_fcb = !m_fcb;
    m_control = (broadcast ? Osi2::kUserDataNoReply : Osi2::kUserDataConfirm) | (m_fcb ? kControlFcbAcd : 0);
    PostTrace(kTraceSent, m_lastRequestSent);
    m_lastSentBroadcast = broadcast;
    if (broadcast)
    {
        PostLong(m_control, Osi2::kBroadcastAddress, m_lastRequestSent);
        ArmPollTimer(Osi2::kPollIntervalMs);
    }
    else
    {
        PostLong(m_control, static_cast<unsigned>(m_osi2Address), m_lastRequestSent);
        ArmResponseTimer(Osi2::kResponseTimeoutMs);
    }
}

// ---- Timers: what each was armed for ----

void CZELDevice::ArmResponseTimer(int ms)
{
    // The timer computes its own due time after this one, so a genuine expiry is never early.
    m_responseArmed = true;
    m_responseKick = ms == Osi2::kSubmitKickMs;
    // A network port's round trip comes on top of the answer time-out (not on the submit kick).
    if (!m_responseKick)
        ms += AnswerDelayMs();
    m_responseDue = Now() + std::chrono::milliseconds(ms);
    CZELComMonitorTimer::Start(ms);
}

void CZELDevice::ArmPollTimer(int ms)
{
    m_pollArmed = true;
    m_pollDue = Now() + std::chrono::milliseconds(ms);
    CZELPollTimer::Start(ms);
}

void CZELDevice::CancelResponseTimer()
{
    m_responseArmed = false;
    CZELComMonitorTimer::Cancel();
}

void CZELDevice::CancelPollTimer()
{
    m_pollArmed = false;
    CZELPollTimer::Cancel();
}

bool CZELDevice::TakeExpiry(bool& armed, Clock::time_point due)
{
    // An expiry that waited for the link lock while an answer cancelled or re-armed the timer
    // finds it disarmed, or armed for a later time: it belongs to no exchange and does nothing.
    if (!armed || Now() < due)
        return false;
    armed = false;
    return true;
}

// ---- OSI 7 layer ----

int CZELDevice::NextJobNumber()
{
    if (++m_jobCounter > kMaxJobNumber)
        m_jobCounter = 1;
    return m_jobCounter;
}

unsigned CZELDevice::ChannelByte(Channel channel) const
{
    switch (channel)
    {
    case Channel::kOsi7:
        return LowByte(m_osi7Address);
    case Channel::kOsi2:
        return LowByte(static_cast<unsigned>(m_osi2Address));
    case Channel::kAll:
    default:
        return Osi7::kChannelAll;
    }
}

void CZELDevice::ComposeRequest(unsigned fg, unsigned applicationId, Channel channel, unsigned deType,
                                const ByteVector& deData)
{
    const std::size_t blockLength = kBlockHeader + deData.size();
    m_requestBuffer.clear();
    m_requestBuffer.push_back(kOsi3Address);
    m_requestBuffer.push_back(LowByte(static_cast<unsigned>(blockLength + kLengthOverhead)));
    m_requestBuffer.push_back(LowByte(fg));
    m_requestBuffer.push_back(LowByte(applicationId));
    m_requestBuffer.push_back(LowByte(static_cast<unsigned>(NextJobNumber())));
    m_requestBuffer.push_back(kBlockCount);
    m_requestBuffer.push_back(LowByte(static_cast<unsigned>(blockLength)));
    m_requestBuffer.push_back(LowByte(ChannelByte(channel)));
    m_requestBuffer.push_back(LowByte(deType));
    m_requestBuffer.insert(m_requestBuffer.end(), deData.begin(), deData.end());
}

bool CZELDevice::SubmitRequest(unsigned fg, unsigned applicationId, Channel channel, unsigned deType,
                               const ByteVector& deData, bool bBroadcast)
{
    Entry entry(*this);
    if (m_shutDown)
        return false;
    {
        LockGuard device(m_deviceLock);
        if (!m_linkUp || m_pending)
            return false; // dropped: a refused command is neither queued nor retried
        m_broadcast = bBroadcast;
        ComposeRequest(fg, applicationId, channel, deType, deData);
        m_pending = true;
    }
    // Bring the request out at once. While an exchange is outstanding its answer sends the request;
    // hurrying the time-out then would repeat a frame whose answer is still on its way. After a
    // broadcast nothing answers and there is no frame to repeat, so the next exchange starts now.
    // Otherwise the early time-out repeats the last frame, and the device's repeated answer makes
    // the request go out.
    if (m_responseArmed)
        return true;
    if (m_lastSentBroadcast)
        ArmPollTimer(Osi2::kSubmitKickMs);
    else
        ArmResponseTimer(Osi2::kSubmitKickMs);
    return true;
}

bool CZELDevice::IsRequestPending() const
{
    LockGuard device(m_deviceLock);
    return m_pending;
}

void CZELDevice::QueueRequest(unsigned code)
{
    LockGuard device(m_deviceLock);
    m_cyclicQueue.push_back(code);
}

bool CZELDevice::BuildCyclicRequest()
{
    LockGuard link(m_linkLock);
    LockGuard device(m_deviceLock);
    if (m_cyclicQueue.empty() || !m_linkUp || m_pending)
        return false;
    const std::uint32_t code = m_cyclicQueue.front();
    m_cyclicQueue.pop_front();
    m_requestBuffer.clear();
    if (code >= kCyclicRequestCount)
        return false; // an unknown code is dropped without a telegram
    const CyclicRequest& request = kCyclicRequests[code];
    ComposeRequest(request.fg, request.applicationId, request.allChannels ? Channel::kAll : Channel::kOsi7,
                   request.deType, {});
    m_broadcast = false;
    m_pending = true;
    return true;
}

Osi7TraceRecord CZELDevice::DescribeTelegram(const ByteVector& userData)
{
    // A short telegram is traced with what it holds: missing numbers as 0, missing texts empty.
    const auto byteAt = [&userData](std::size_t offset)
    { return offset < userData.size() ? static_cast<int>(userData[offset]) : 0; };
    Osi7TraceRecord record;
    record.length = byteAt(Osi7::kOffsetLength);
    if (Osi7::kOffsetFunctionGroup < userData.size())
        record.functionGroup = FunctionGroupName(userData[Osi7::kOffsetFunctionGroup]);
    if (Osi7::kOffsetApplicationId < userData.size())
        record.applicationId = ApplicationIdName(userData[Osi7::kOffsetApplicationId]);
    record.jobNumber = byteAt(Osi7::kOffsetJobNumber);
    record.blockCount = byteAt(Osi7::kOffsetBlockCount);
    if (userData.size() > Osi7::kOffsetBlockLength)
        record.data.assign(userData.begin() + Osi7::kOffsetBlockLength, userData.end());
    return record;
}

void CZELDevice::TraceTelegram(int direction, const ByteVector& userData)
{
    const Osi7TraceRecord r = DescribeTelegram(userData);
    OnTraceOSI7(kTraceLayerOsi7, direction, r.length, r.functionGroup, r.applicationId, r.jobNumber,
                r.blockCount, r.data);
}

std::string CZELDevice::FunctionGroupName(unsigned fg)
{
    return NameOf(kFunctionGroupNames, fg);
}

std::string CZELDevice::ApplicationIdName(unsigned id)
{
    return NameOf(kApplicationIdNames, id);
}

// ---- Command builders ----

unsigned CZELDevice::FlashingStateCode(int nCyclePeriodMs)
{
    const unsigned units =
        nCyclePeriodMs > 0 ? static_cast<unsigned>(nCyclePeriodMs / Osi7::kFlashPeriodUnitMs) : 0;
    return LowByte(units * 16 + Osi7::kImageStateFlashing);
}

bool CZELDevice::SetSetpoint(int nImage, int nState)
{
    return SubmitRequest(
        Osi7::kFgSignal, Osi7::kAppCommand, Channel::kOsi7, Osi7::kDeSignalImage,
        {kSignalImageLead, LowByte(static_cast<unsigned>(nImage)), LowByte(static_cast<unsigned>(nState))},
        false);
}

bool CZELDevice::SetIntensityLevel(bool bFull)
{
    return SubmitRequest(Osi7::kFgSignal, Osi7::kAppCommand, Channel::kOsi7, Osi7::kDeIntensity,
                         {LowByte(bFull ? Osi7::kIntensityFull : Osi7::kIntensityDim), 0}, false);
}

bool CZELDevice::RequestCurrentMeters()
{
    return SubmitRequest(Osi7::kFgSignal, Osi7::kAppStatusInfoRequest, Channel::kOsi7, Osi7::kDeCurrentMeters,
                         {}, false);
}

bool CZELDevice::SyncFlashers(bool bOSI7Broadcast, bool bOSI2Broadcast, unsigned nCycles, unsigned nSecond)
{
    if (nCycles > kMaxSyncCount || nSecond > kMaxSyncCount)
        return false;
    return SubmitRequest(Osi7::kFgSignal, Osi7::kAppCommand, bOSI7Broadcast ? Channel::kAll : Channel::kOsi7,
                         Osi7::kDeFlasherSync, {LowByte(nCycles), LowByte(nSecond)}, bOSI2Broadcast);
}

bool CZELDevice::AssignOSI2Address(int nAddress)
{
    return SubmitRequest(Osi7::kFgSystem, Osi7::kAppParameterAssignment, Channel::kAll, Osi7::kDeOsi2Address,
                         {LowByte(static_cast<unsigned>(nAddress))}, false);
}

bool CZELDevice::AssignOSI7Address(int nP1, int nP2, int nOSI7Address)
{
    return SubmitRequest(Osi7::kFgSystem, Osi7::kAppParameterAssignment, Channel::kOsi2,
                         Osi7::kDeAddressAssignment,
                         {kAddressAssignmentLead, LowByte(static_cast<unsigned>(nP1)),
                          LowByte(static_cast<unsigned>(nP2)), LowByte(static_cast<unsigned>(nOSI7Address))},
                         false);
}

bool CZELDevice::EnterFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures)
{
    return SubmitRequest(Osi7::kFgSystem, Osi7::kAppCommand, Channel::kOsi7, Osi7::kDeFirmwareUpload,
                         {LowByte(static_cast<unsigned>(nPortID)),
                          LowByte(static_cast<unsigned>(nBaudrateID)),
                          LowByte(static_cast<unsigned>(nPortFeatures))},
                         false);
}

// ---- Line statistics ----

void CZELDevice::OnTelegramPassed(int direction, int kind)
{
    if (direction == kTraceSent)
        m_statistics.FrameSent(kind);
    else
        m_statistics.FrameReceived(kind);
}

void CZELDevice::OnAssemblyError(int error)
{
    m_statistics.AssemblyError(error);
}

void CZELDevice::SetCaptureSink(std::shared_ptr<CCaptureSink> sink)
{
    std::atomic_store(&m_captureSink, std::move(sink));
}

void CZELDevice::OnCaptureTelegram(int direction, const ByteVector& frame)
{
    const std::shared_ptr<CCaptureSink> sink = std::atomic_load(&m_captureSink);
    if (!sink)
        return;
    CapturePacket packet;
    packet.timestampUs = Capture::NowMicroseconds();
    packet.direction = direction;
    packet.bytes = frame;
    sink->OnCapturePacket(packet);
}

void CZELDevice::OnCaptureUnreadable(const ByteVector& bytes, const char* reason,
                                     std::chrono::steady_clock::time_point firstArrival)
{
    const std::shared_ptr<CCaptureSink> sink = std::atomic_load(&m_captureSink);
    if (!sink || bytes.empty())
        return;
    CapturePacket packet;
    // Stamped when the first of the bytes was read, not now: bytes cut by a pause are only handed
    // over with the chunk after it.
    packet.timestampUs = Capture::MicrosecondsAt(firstArrival);
    packet.direction = Capture::kReceived;
    packet.bytes = bytes;
    packet.problem = reason && *reason ? reason : "Unreadable bytes";
    sink->OnCapturePacket(packet);
}
