/*
 * Plays the bootloader's side of the line: OnBytes filters by rate and busy time, the assembler
 * cuts the rest into units, and OnUnit carries each one out and answers through Send. Listen must
 * come first, as it sets the rate that incoming bytes are compared with and starts a new count
 * towards a completed flash. The end of an erase, delayed answers and the restart are handed to
 * the line as timed work. Injected faults act at fixed points: silence before a unit is looked at,
 * refusals before a command takes effect, drops when its answer is sent.
 */
#include "sim/simflasher.h"

#include "sim/simline.h"
#include "sim/simstatefile.h"

namespace
{
using Ms = std::chrono::milliseconds;

constexpr std::uint64_t kAddressSpace24 = 1ull << 24;
constexpr std::uint64_t kAddressSpace32 = 1ull << 32;
constexpr int kProduct2 = 2; // product code whose flasher takes 24-bit addresses and erases with AA
constexpr std::uint8_t kAckFiller = 0xFF; // second byte of a 06 FF acknowledgement
} // namespace

SimFlasher::SimFlasher(SimContext& ctx, SimLine& line, std::function<void()> restarted)
    : m_ctx(ctx), m_line(line), m_restarted(std::move(restarted))
{
}

void SimFlasher::Enter(int rate)
{
    // The switch goes ahead only if the device is still waiting for it; in another mode the call
    // changes nothing. StartIn has no such condition.
    if (m_ctx.s.mode != ZelSimMode::SwitchingToFlasher)
        return;
    Listen(rate);
}

void SimFlasher::StartIn(int rate)
{
    Listen(rate);
    m_ctx.Log("started in the flasher (image incomplete)");
}

void SimFlasher::Listen(int rate)
{
    m_ctx.s.mode = ZelSimMode::Flasher;
    m_ctx.s.flasherActive = true;
    m_ctx.s.flasherRate = rate;
    // An erase or blocks from an earlier session must not count towards completing this one. The
    // flash contents themselves stay.
    m_erased = false;
    m_blocksSinceErase = 0;
    m_osl.Reset();
    // Saved on entry and cleared only by an accepted reset, so the record still says flasher if
    // the simulator ends in between.
    SaveState(true, rate);
    m_ctx.Log("flasher listening at " + std::to_string(rate) + " bit/s");
}

void SimFlasher::SaveState(bool inFlasher, int rate)
{
    if (m_ctx.cfg.stateFile.empty())
        return;
    if (!WriteSimState(m_ctx.cfg.stateFile, SimPersistentState{inFlasher, rate}))
        m_ctx.Log("cannot write the state file " + m_ctx.cfg.stateFile);
}

void SimFlasher::OnBytes(const std::uint8_t* bytes, std::size_t count, ZelSimClock::time_point now,
                         int lineRate)
{
    if (lineRate != m_ctx.s.flasherRate)
    {
        m_ctx.s.flasherBytesAtWrongRate += static_cast<int>(count);
        m_ctx.Log("flasher rx at " + std::to_string(lineRate) + " bit/s, listening at " +
                  std::to_string(m_ctx.s.flasherRate) + ": " + std::to_string(count) +
                  " bytes of noise ignored");
        // Half a frame received before the noise must not be joined to bytes that come after it.
        m_osl.Reset();
        return;
    }
    if (now < m_busyUntil)
    {
        m_ctx.Log("flasher busy, " + std::to_string(count) + " bytes lost");
        return;
    }
    std::vector<simosl::Unit> units;
    m_osl.Feed(bytes, count, units);
    for (const auto& u : units)
        OnUnit(u, now);
}

void SimFlasher::AbandonPartial(ZelSimClock::time_point now)
{
    if (!m_osl.HasPartial())
        return;
    // Taken out whatever the mode, so that it cannot join later bytes, but answered only while the
    // flasher still listens.
    const simosl::Unit u = m_osl.TakePartial();
    if (m_ctx.s.mode == ZelSimMode::Flasher)
        OnUnit(u, now);
}

void SimFlasher::Send(bool accept)
{
    if (!accept)
        ++m_ctx.s.flasherRefusals;
    // Only the answer is withheld: a block has already been programmed by now. If the sender
    // repeats it with the same data, the flash stays as it is. A dropped refusal counts both as a
    // refusal and as a drop.
    if (m_dropNext > 0)
    {
        --m_dropNext;
        ++m_ctx.s.flasherAnswersDropped;
        m_ctx.Log(std::string("flasher tx DROPPED ") + (accept ? "06" : "15"));
        return;
    }
    const bool ackWithFF = m_ctx.cfg.flasherAckWithFF;
    ZelSimBytes bytes{accept ? simosl::kAck : simosl::kNak};
    if (accept && ackWithFF)
        bytes.push_back(kAckFiller);
    m_ctx.Log(std::string("flasher tx ") + (accept ? (ackWithFF ? "06 FF" : "06") : "15") +
              (m_delayMs > 0 ? " in " + std::to_string(m_delayMs) + " ms" : ""));
    // The closure owns the bytes, because the local vector is gone when the timer fires.
    if (m_delayMs > 0)
        m_line.After(m_delayMs, [this, b = std::move(bytes)] { m_line.WriteNow(b, &m_ctx.s.flasherSent); });
    else
        m_line.Transmit(std::move(bytes), &m_ctx.s.flasherSent);
}

// Uses up one injected refusal and sends it, so after true the caller must return without
// answering again. Commands ask before changing anything, which leaves flash and mode untouched by
// a refusal.
bool SimFlasher::Refused()
{
    if (m_refuseNext <= 0)
        return false;
    --m_refuseNext;
    ++m_ctx.s.flasherRefusalsInjected;
    Send(false);
    return true;
}

void SimFlasher::OnUnit(const simosl::Unit& u, ZelSimClock::time_point now)
{
    ZelSimSnapshot& s = m_ctx.s;
    m_ctx.Record(s.flasherReceived, ZelSimFrame{u.raw, now});
    m_ctx.Log("flasher rx " + simosl::Describe(u));
    // A silent flasher still records and logs what it receives, but neither carries it out nor
    // answers.
    if (m_silent)
        return;
    if (u.kind == simosl::Unit::Kind::Enquiry)
    {
        ++s.enquiries;
        if (!Refused())
            Send(true);
        return;
    }
    // Garbage and wrong checksums are refused on their own account, before Refused is asked, so
    // they use up no injected refusal.
    if (u.kind != simosl::Unit::Kind::Frame || !u.checksumOk)
    {
        Send(false);
        return;
    }
    const bool block24 = s.product == kProduct2;
    const std::uint8_t eraseCommand = s.product == kProduct2 ? simosl::kCmdEraseAA : simosl::kCmdEraseAB;
    const std::uint8_t blockCommand = block24 ? simosl::kCmdBlock24 : simosl::kCmdBlock32;
    const std::size_t addressBytes = block24 ? 3 : 4;
    if (u.command == eraseCommand && u.payload.empty())
    {
        if (Refused())
            return;
        // The erase keeps the device busy; what arrives meanwhile is lost.
        const int eraseMs = m_ctx.cfg.eraseMs;
        m_busyUntil = now + Ms(eraseMs);
        // Copied because `u` refers to a unit that no longer exists when the timer fires.
        const int command = u.command;
        m_line.After(eraseMs,
                     [this, command]
                     {
                         m_flash.Erase();
                         m_erased = true;
                         m_blocksSinceErase = 0;
                         ++m_ctx.s.erases;
                         m_ctx.s.lastEraseCommand = command;
                         Send(true);
                     });
    }
    else if (u.command == simosl::kCmdReset && u.payload.empty())
    {
        if (Refused())
            return;
        ++s.flasherResets;
        // Blocks alone are not enough: three blocks without an erase in this session give false,
        // an erase and then three blocks give true. Each erase sets the block count back to zero.
        m_completed = m_erased && m_blocksSinceErase > 0;
        if (m_completed)
            ++s.flashesCompleted;
        Send(true);
        SaveState(false, 0);
        s.mode = ZelSimMode::Restarting;
        s.flasherActive = false;
        m_line.After(m_ctx.cfg.restartMs, m_restarted);
    }
    else if (u.command == blockCommand && u.payload.size() > addressBytes)
    {
        // The address comes highest byte first: 01 02 03 gives 0x010203.
        std::uint64_t address = 0;
        for (std::size_t i = 0; i < addressBytes; ++i)
            address = (address << 8) | u.payload[i];
        const std::size_t length = u.payload.size() - addressBytes;
        // In 64 bits the sum cannot wrap. A 24-bit block of 16 bytes at 0xFFFFF0 ends exactly at
        // the limit and is accepted; 17 bytes are refused.
        if (address + length > (block24 ? kAddressSpace24 : kAddressSpace32))
        {
            Send(false);
            return;
        }
        if (Refused())
            return;
        m_flash.Program(address, ZelSimBytes(u.payload.begin() + static_cast<std::ptrdiff_t>(addressBytes),
                                             u.payload.end()));
        ++s.blocksWritten;
        ++m_blocksSinceErase;
        Send(true);
    }
    else
        Send(false);
}
