#pragma once
// The firmware flasher the device starts after the firmware upload command: the bootloader protocol on
// the same line (enquiry, erase, blocks, reset), its flash memory, and the faults injected into it
// (refusals, withheld answers, silence).
//
// Threads: no lock of its own; called by the front class under its one lock, on the simulator's thread
// (fault settings and flash reads from any thread, under the same lock).

#include "sim/simcontext.h"
#include "sim/simflash.h"
#include "sim/simframing.h"

#include <functional>
#include <utility>

class SimLine;

class SimFlasher
{
public:
    // `restarted` runs when the time from the reset command to normal operation has passed.
    SimFlasher(SimContext& ctx, SimLine& line, std::function<void()> restarted);

    // The pause after the upload command is over: the flasher listens at `rate` bit/s.
    void Enter(int rate);
    // Bytes off the line while the flasher listens; `lineRate` is the rate the product set on the
    // line. At any other rate than its own a UART reads only garbage: the bytes are dropped unanswered.
    void OnBytes(const std::uint8_t* bytes, std::size_t count, ZelSimClock::time_point now, int lineRate);
    bool HasPartial() const { return m_osl.HasPartial(); }
    // The rest of a frame never came: refused, as a cut frame is no command.
    void AbandonPartial(ZelSimClock::time_point now);
    void ResetAssembler() { m_osl.Reset(); }

    void RefuseNextAnswers(int n) { m_refuseNext = std::max(0, n); }
    void DropNextAnswers(int n) { m_dropNext = std::max(0, n); }
    void SetSilent(bool silent) { m_silent = silent; }
    void SetAnswerDelayMs(int ms) { m_delayMs = std::max(0, ms); }
    // Listening from the start (ZelSimConfig::startInFlasher, or the state file said so).
    void StartIn(int rate);

    const SimFlash& Flash() const { return m_flash; }
    // Whether the last reset ended a completed flash (an erase, then at least one block); asks once.
    bool TakeCompletedFlash() { return std::exchange(m_completed, false); }

private:
    void OnUnit(const simosl::Unit& u, ZelSimClock::time_point now);
    void Send(bool accept);
    void Listen(int rate);
    // Records in the state file (if any) whether the device is in its flasher.
    void SaveState(bool inFlasher, int rate);
    // A frame the flasher would carry out: refused instead while the refusal fault lasts.
    bool Refused();

    SimContext& m_ctx;
    SimLine& m_line;
    std::function<void()> m_restarted;
    simosl::Assembler m_osl;
    SimFlash m_flash;
    ZelSimClock::time_point m_busyUntil; // an erase runs; what arrives meanwhile is lost
    int m_refuseNext = 0;
    int m_dropNext = 0;
    bool m_silent = false;
    int m_delayMs = 0;
    bool m_erased = false; // an erase since the flasher started
    int m_blocksSinceErase = 0;
    bool m_completed = false; // reset after a completed flash, not yet taken
};
