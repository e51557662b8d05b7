#include "firmware/bootloader/oslprotocol.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace
{
// Control bytes of the flasher's line.
constexpr std::uint8_t kStx = 0x02; // start of a framed command
constexpr std::uint8_t kEtx = 0x03; // end of a framed command
constexpr std::uint8_t kEnq = 0x05; // the enquiry, sent bare
constexpr std::uint8_t kAck = 0x06; // first byte of an answer that accepts; anything else refuses

// Command codes of the framed commands.
constexpr std::uint8_t kCmdBlock24 = 0x24; // data block behind a 24-bit address
constexpr std::uint8_t kCmdBlock32 = 0x32; // data block behind a 32-bit address
constexpr std::uint8_t kCmdEraseAA = 0xAA; // erase flash (product 2)
constexpr std::uint8_t kCmdEraseAB = 0xAB; // erase flash (other products)
constexpr std::uint8_t kCmdReset = 0xCC;   // leave the flasher and restart in normal operation

// The length field has 8 bits.
constexpr std::size_t kMaxPayload = 255;

// Line settings of the flasher (ids of ConfigurePort): 8 data bits, one stop bit, no parity.
constexpr int kDataBits8 = 1;
constexpr int kStopBits1 = 0;
constexpr int kParityNone = 0;

// Answer time-out in milliseconds, indexed by the state that waits (idle and the quiet wait wait for
// no answer).
constexpr int kAnswerTimeoutMs[] = {0, 100, 10000, 1000, 0};

struct AddressMode
{
    std::uint8_t command; // block command of this mode
    int addressBytes;     // address bytes in front of the data, most significant first
};
// Indexed by address mode.
constexpr AddressMode kAddressModes[] = {
    {kCmdBlock24, 3},
    {kCmdBlock32, 4},
};

bool IsBlockCommand(std::uint8_t command)
{
    return command == kCmdBlock24 || command == kCmdBlock32;
}
} // namespace

COSLProtocol::COSLProtocol() = default;

COSLProtocol::~COSLProtocol()
{
    Shutdown();
}

void COSLProtocol::Shutdown()
{
    // Timer first: a time-out must not retransmit into a port that is being closed.
    Stop();
    Close();
}

bool COSLProtocol::OpenPort(const std::string& portName, int baudIndex)
{
    // Outside m_lock: Open closes an open port first and waits for its reader thread, which may be
    // waiting for m_lock in OnRxData.
    if (!Open(portName))
        return false;
    if (!ConfigurePort(baudIndex, kDataBits8, kStopBits1, kParityNone))
    {
        // Not receiving; don't leave a port open that would send with the wrong line settings.
        Close();
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_state = kIdle;
    m_timeoutArmed = false;
    m_lastChunkAt = Clock::time_point{};
    m_lastChunkAccepted = false;
    m_doubts = 0;
    m_latestAnswer = Clock::duration{0};
    return true;
}

bool COSLProtocol::SendEnquiry(std::uint32_t retries)
{
    return StartCommand(kWaitEnquiry, 0, ByteVector(), retries);
}

bool COSLProtocol::SendEraseAA(std::uint32_t retries)
{
    return SendErase(kCmdEraseAA, retries);
}

bool COSLProtocol::SendEraseAB(std::uint32_t retries)
{
    return SendErase(kCmdEraseAB, retries);
}

bool COSLProtocol::SendErase(std::uint8_t command, std::uint32_t retries)
{
    return StartCommand(kWaitErase, command, ByteVector(), retries);
}

bool COSLProtocol::WriteBlock(std::uint32_t address, const ByteVector& data, int addressMode,
                              std::uint32_t retries)
{
    if (addressMode < 0 || addressMode >= static_cast<int>(std::size(kAddressModes)))
        return false;
    const AddressMode& mode = kAddressModes[addressMode];
    // A 24-bit block cannot carry a higher address; cutting it off would write somewhere else.
    if (mode.addressBytes < 4 && (address >> (8 * mode.addressBytes)) != 0)
        return false;
    ByteVector payload;
    payload.reserve(mode.addressBytes + data.size());
    for (int i = mode.addressBytes - 1; i >= 0; --i)
        payload.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    payload.insert(payload.end(), data.begin(), data.end());
    return StartCommand(kWaitBlock, mode.command, std::move(payload), retries);
}

bool COSLProtocol::ResetDevice()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_state != kIdle)
        return false;
    return SendFrame(kCmdReset, ByteVector());
}

bool COSLProtocol::WaitForQuietLine(int quietMs, int budgetMs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_state != kIdle || !IsOpen())
        return false;
    const Clock::time_point now = Clock::now();
    m_state = kWaitQuiet;
    m_quietStart = now;
    m_quietFor = std::chrono::milliseconds(std::max(0, quietMs));
    m_quietDeadline = now + std::chrono::milliseconds(std::max(quietMs, budgetMs));
    ArmQuiet(now);
    return true;
}

std::uint32_t COSLProtocol::TakeLineDoubts()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return std::exchange(m_doubts, 0u);
}

int COSLProtocol::LatestAnswerMs()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(m_latestAnswer).count());
}

COSLProtocol::CommandAwaited COSLProtocol::Awaited() const
{
    switch (m_state.load())
    {
    case kWaitErase:
        return kCommandErase;
    case kWaitBlock:
        return kCommandBlock;
    default:
        return kCommandNone;
    }
}

bool COSLProtocol::StartCommand(State state, std::uint8_t command, ByteVector payload, std::uint32_t retries)
{
    // Held across the first transmission: an answer that comes back at once waits here until the
    // state it ends has been set.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_state != kIdle)
        return false;
    const std::uint8_t previousCommand = m_pendingCommand;
    ByteVector previousPayload = std::move(m_pendingPayload);
    m_pendingCommand = command;
    m_pendingPayload = std::move(payload);
    m_state = state;
    if (Transmit())
    {
        m_retriesLeft = retries;
        m_transmissions = 1;
        ArmTimeout();
        return true;
    }
    // Refused: nothing changes.
    m_state = kIdle;
    m_pendingCommand = previousCommand;
    m_pendingPayload = std::move(previousPayload);
    return false;
}

bool COSLProtocol::IsTail(Clock::time_point at) const
{
    // The reader thread may wake between the bytes of one chunk; what follows within a few byte
    // times (and a little for the thread itself) is the rest of it.
    constexpr auto kWakeSlack = std::chrono::milliseconds(2);
    return m_lastChunkAt != Clock::time_point{} && at >= m_lastChunkAt &&
           at - m_lastChunkAt <= 3 * ByteTime() + kWakeSlack;
}

bool COSLProtocol::Transmit()
{
    // Whatever waits now was sent before this transmission: it cannot be its answer. Unless it is the
    // tail of an accepting chunk, it was a chunk no command waited for.
    std::size_t dropped = 0;
    DiscardInput(&dropped);
    const Clock::time_point now = Clock::now();
    if (dropped > 0 && !(m_lastChunkAccepted && IsTail(now)))
        m_doubts |= kDoubtExtra;
    m_sentAt = now;
    return m_state == kWaitEnquiry ? Tx(ByteVector{kEnq}) : SendFrame(m_pendingCommand, m_pendingPayload);
}

bool COSLProtocol::Retransmit()
{
    if (!Transmit())
    {
        DisarmTimer();
        return false;
    }
    ++m_transmissions;
    ArmTimeout();
    return true;
}

void COSLProtocol::ArmTimeout()
{
    // A network port's round trip comes on top (0 on a local port).
    ArmTimeout(kAnswerTimeoutMs[m_state] + AnswerDelayMs());
}

void COSLProtocol::ArmTimeout(int ms)
{
    const Clock::time_point now = Clock::now();
    m_timeoutDue = now + std::chrono::milliseconds(ms);
    m_timeoutArmed = true;
    // Blocks follow each other far faster than their time-out: re-arming the timer for each would wake
    // its thread on every block. An arming that fires no later is kept; its expiry re-arms for the rest.
    if (m_timerSet && m_timerDue <= m_timeoutDue)
        return;
    SetTimer(now, ms);
}

void COSLProtocol::SetTimer(Clock::time_point now, int ms)
{
    // Taken before Start, so never later than the timer's own due time: the expiry of this arming
    // always finds it passed.
    m_timerDue = now + std::chrono::milliseconds(ms);
    m_timerSet = Start(ms);
}

void COSLProtocol::DisarmTimer()
{
    Cancel();
    m_timerSet = false;
}

bool COSLProtocol::QuietSince(Clock::time_point now) const
{
    const Clock::time_point from = std::max(m_quietStart, m_lastChunkAt);
    return now - from >= m_quietFor;
}

void COSLProtocol::ArmQuiet(Clock::time_point now)
{
    // Quiet once nothing came for the quiet time; never later than the budget's end.
    const Clock::time_point due =
        std::min(std::max(m_quietStart, m_lastChunkAt) + m_quietFor, m_quietDeadline);
    ArmTimeout(static_cast<int>(
        std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(due - now).count())));
}

COSLProtocol::OSL_RESULT COSLProtocol::Finish(OSL_RESULT res)
{
    m_state = kIdle;
    m_timeoutArmed = false;
    return res;
}

void COSLProtocol::OnRxData(ByteVector& bytes)
{
    OSL_RESULT res;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (bytes.empty())
            return;
        const Clock::time_point now = Clock::now();
        Clock::time_point arrival = RxArrival();
        Clock::time_point drainedAt = ChunkOutputDrainedAt();
        if (arrival == Clock::time_point{})
            arrival = now; // handed over directly, not by the reader thread
        // The bytes right behind an acknowledgement are its tail: not looked at where they cannot be
        // an answer, and no doubt. Where they can (after the next transmission left), they count.
        const bool tail = m_lastChunkAccepted && IsTail(arrival);
        m_lastChunkAt = arrival;
        if (!tail)
            m_lastChunkAccepted = false;
        const std::uint32_t doubt = tail ? 0u : kDoubtExtra;

        if (m_state == kIdle)
        {
            // Nothing asked: a second answer, a late one, or noise.
            m_doubts |= doubt;
            return;
        }
        if (m_state == kWaitQuiet)
        {
            m_doubts |= doubt;
            ArmQuiet(now);
            return;
        }
        // Read before the pending transmission went out (and waited here for the lock meanwhile).
        if (arrival < m_sentAt)
        {
            m_doubts |= doubt;
            return;
        }
        // The command's last byte cannot have reached the flasher yet: not its answer.
        if (drainedAt != Clock::time_point{} && arrival < drainedAt)
        {
            if (!tail)
                m_doubts |= kDoubtEarly;
            return;
        }
        m_lastChunkAccepted = false;
        if (bytes[0] == kAck)
        {
            m_lastChunkAccepted = true;
            m_latestAnswer = std::max(m_latestAnswer, arrival - m_sentAt);
            // The timer is disarmed after the result (below), unless the next command has re-armed
            // it by then.
            res = Finish(OSL_ACK);
        }
        else if (m_retriesLeft > 0)
        {
            // One failed try of the budget.
            --m_retriesLeft;
            if (Retransmit())
                return;
            res = Finish(OSL_TIMEOUT);
        }
        else
        {
            // The timer stays armed; Finish forgets it, so its expiry finds nothing to end.
            res = Finish(OSL_NAK);
        }
    }
    OnCommandResult(res);
    if (res == OSL_ACK)
    {
        // Cancelling before the result would wake the timer thread just when the next block, started
        // from OnCommandResult, re-arms it: the two then contend for the timer on every block. Idle
        // means no command needs the timer, so cancelling here is always safe.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_state == kIdle)
            DisarmTimer();
    }
}

void COSLProtocol::OnError(const std::string& text) {}

void COSLProtocol::OnTimer()
{
    OSL_RESULT res;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const Clock::time_point now = Clock::now();
        if (m_timerSet && m_timerDue <= now)
            m_timerSet = false; // this is the expiry of the last arming (at the latest)
        // An expiry that lost the race: the command was answered or ended meanwhile.
        if (m_state == kIdle || !m_timeoutArmed)
            return;
        if (now < m_timeoutDue)
        {
            // Early: an arming kept for a later time-out, or an expiry that fired just before a newer
            // command re-armed the timer. Make sure the timer meets the time-out that is pending.
            if (!m_timerSet)
                SetTimer(now, static_cast<int>(
                                  std::chrono::ceil<std::chrono::milliseconds>(m_timeoutDue - now).count()));
            return;
        }
        m_timeoutArmed = false;
        if (m_state == kWaitQuiet)
        {
            if (QuietSince(now))
                res = Finish(OSL_ACK);
            else if (now >= m_quietDeadline)
                res = Finish(OSL_NAK); // noise would hold it open for ever
            else
            {
                ArmQuiet(now);
                return;
            }
        }
        else
        {
            m_doubts |= kDoubtTimeout;
            if (m_retriesLeft > 0)
            {
                --m_retriesLeft;
                if (Retransmit())
                    return;
            }
            res = Finish(OSL_TIMEOUT);
        }
    }
    OnCommandResult(res);
}

bool COSLProtocol::SendFrame(std::uint8_t command, const ByteVector& payload)
{
    // Block commands carry an address at least; all others carry nothing.
    if (IsBlockCommand(command) == payload.empty())
        return false;
    if (payload.size() > kMaxPayload)
        return false;
    std::uint8_t sum = 0;
    for (std::uint8_t b : payload)
        sum = static_cast<std::uint8_t>(sum + b);
    // Payload plus checksum add up to 0 modulo 256.
    const std::uint8_t checksum = IsBlockCommand(command) ? static_cast<std::uint8_t>(0x100 - sum) : 0x00;

    ByteVector frame;
    frame.reserve(payload.size() + 5);
    frame.push_back(kStx);
    frame.push_back(static_cast<std::uint8_t>(payload.size()));
    frame.push_back(command);
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(checksum);
    frame.push_back(kEtx);
    return Tx(frame);
}
