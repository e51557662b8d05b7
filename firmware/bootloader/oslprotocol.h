#pragma once
// The bootloader protocol: stop-and-wait commands to the firmware flasher of a ZEL device.
//
// The flasher's per-chunk rule: a chunk whose first byte is 0x06 accepts the command (the bytes behind
// it are not looked at: 06 00, 06 0D 0A and 06 FF all accept); any other chunk is one failed try and,
// like a time-out, retransmits the command at once while retries are left. On a clean line an enquiry
// series with 150 retries is 151 enquiries 100 ms apart (about 15 s), an erase with 3 retries four
// times 10 s, a block with 3 retries four times 1 s.
//
// Answers matched by time. The flasher answers with one chunk and the protocol has no sequence
// numbers, so a chunk that is not the answer to the command now waiting (a late answer, a duplicate,
// a stray byte) cannot be told from it. What can be told:
// - before every transmission what waits in the kernel is discarded; a chunk the reader thread read
//   before the transmission went out is not its answer;
// - a chunk read before the transmission's last byte can have left the wire (OutputDrainedAt of the
//   port, taken as the chunk was read) is no answer either: it is discarded and the command keeps
//   waiting;
// - each of those, any chunk while nothing waits, and every time-out leaves a doubt (TakeLineDoubts):
//   the line was ambiguous, and an upgrade must not call such a run successful. Bytes that follow an
//   accepting chunk within a few byte times are that chunk's tail and leave none.
// A late answer after a time-out is taken for the retransmission; the doubt of the time-out marks the
// run. WaitForQuietLine lets the caller absorb what may still come, bounded so that a noisy line
// cannot hold it open beyond its budget.
//
// Threads: the owner's thread (the GUI) calls OpenPort, the command operations, Close and Shutdown;
// the port's reader thread runs OnRxData (answers); the timer's thread runs OnTimer (answer time-outs).
// A command may also be started from inside OnCommandResult, on either of those two threads.
// Guarded by m_lock: state, retries left, pending command and payload, the pending time-out and what
// the timer base is armed for, the last chunk's time, the doubts and the quiet wait. It is held while a
// command starts (so an answer cannot overtake the state it ends), while an answer is handled and while a
// time-out is handled, and released before OnCommandResult is called.
//
// The timer base belongs to the protocol: a derived class neither starts nor cancels it.
//
// Every command that waits for an answer ends with exactly one OnCommandResult. The most-derived class
// implements OnCommandResult, so its destructor calls Shutdown() first: after that neither the reader
// thread nor the timer thread calls into the object.

#include "transport/deviceport.h"
#include "transport/bytes.h"
#include "transport/timerw32.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class COSLProtocol : public CDevicePort, public CTimerW32
{
public:
    using Clock = CAsync::Clock;

    // How a command that waited for an answer ended.
    enum OSL_RESULT
    {
        OSL_ACK = 0,     // an answer arrived whose first byte is 0x06 (WaitForQuietLine: the line was quiet)
        OSL_NAK = 1,     // an answer arrived whose first byte is not 0x06, and no retry was left
                         // (WaitForQuietLine: chunks kept coming until its budget was spent)
        OSL_TIMEOUT = 2, // no answer in time (or the port refused a retransmission), and no retry was left
    };

    // Doubts about the line since the last TakeLineDoubts (bits).
    enum LineDoubt : std::uint32_t
    {
        kDoubtTimeout = 1, // a transmission got no answer in time
        kDoubtEarly = 2,   // a chunk came before the transmission could have reached the flasher
        kDoubtExtra = 4,   // a chunk came that no transmission waited for (a second answer, a stray byte)
    };

    COSLProtocol();
    ~COSLProtocol() override;

    // Opens the port with 8 data bits, one stop bit, no parity at BAUD_ID baudIndex; true and idle on
    // success.
    bool OpenPort(const std::string& portName, int baudIndex);
    // Sends the bare enquiry 0x05 and waits 100 ms for the answer, retransmitting up to `retries` times.
    bool SendEnquiry(std::uint32_t retries);
    // Sends the erase command 0xAA and waits 10 s for the answer, retransmitting up to `retries` times.
    bool SendEraseAA(std::uint32_t retries);
    // Sends the erase command 0xAB and waits 10 s for the answer, retransmitting up to `retries` times.
    bool SendEraseAB(std::uint32_t retries);
    // Writes one block at `address` (addressMode 0: 24-bit, command 0x24; 1: 32-bit, command 0x32) and
    // waits 1 s for the answer, retransmitting up to `retries` times.
    bool WriteBlock(std::uint32_t address, const ByteVector& data, int addressMode, std::uint32_t retries);
    // Sends the reset command 0xCC; no answer is awaited.
    bool ResetDevice();
    // Waits until no chunk has come for `quietMs` (OSL_ACK), or ends with OSL_NAK when chunks still
    // come `budgetMs` after the start. Every chunk meanwhile is a doubt (kDoubtExtra).
    bool WaitForQuietLine(int quietMs, int budgetMs);

    // The doubts collected since the last call (LineDoubt bits), and forgets them. Any thread.
    std::uint32_t TakeLineDoubts();
    // The longest time from a transmission to its accepted answer since OpenPort, in ms. Any thread.
    int LatestAnswerMs();
    // What the protocol waits for now; kCommandErase and kCommandBlock from the moment the command is
    // handed to the port until its result. Any thread.
    enum CommandAwaited
    {
        kCommandNone = 0, // idle, an enquiry or a quiet wait
        kCommandErase = 1,
        kCommandBlock = 2,
    };
    CommandAwaited Awaited() const;

    // Stops the timer for good and closes the port; idempotent. Not from the reader or timer thread.
    void Shutdown();

    // An answer chunk from the flasher, on the reader thread.
    void OnRxData(ByteVector& bytes) override;
    // Port trouble shows as missing answers; the texts are not used.
    void OnError(const std::string& text) override;
    // Called exactly once when a command that waits ends, on the reader or the timer thread, unlocked.
    virtual void OnCommandResult(OSL_RESULT res) = 0;
    // The answer time-out, on the timer's thread.
    void OnTimer() override;

protected:
    // When the chunk now delivered could first have been an answer: the port's own figure, taken as
    // the reader thread read it (a test without a wire states its own).
    virtual Clock::time_point ChunkOutputDrainedAt() const { return RxOutputDrainedAt(); }
    // Builds one frame (STX, length, command, payload, checksum, ETX) and hands it to Tx in one call.
    bool SendFrame(std::uint8_t command, const ByteVector& payload);

private:
    // What the protocol is waiting for.
    enum State : std::uint32_t
    {
        kIdle = 0,
        kWaitEnquiry = 1,
        kWaitErase = 2,
        kWaitBlock = 3,
        kWaitQuiet = 4, // WaitForQuietLine
    };

    bool SendErase(std::uint8_t command, std::uint32_t retries);
    // Discards what is waiting and sends the pending command; m_lock held.
    bool Transmit();
    // Starts a command under m_lock: sends its first transmission and, if the port took it, waits.
    bool StartCommand(State state, std::uint8_t command, ByteVector payload, std::uint32_t retries);
    // Sends the pending command again; m_lock held.
    bool Retransmit();
    // Arms the answer time-out of the current state (or `ms`); m_lock held.
    void ArmTimeout();
    void ArmTimeout(int ms);
    // Arms the timer base `ms` from `now`, and disarms it; m_lock held.
    void SetTimer(Clock::time_point now, int ms);
    void DisarmTimer();
    // Ends the pending command (idle, time-out forgotten) and says which result to report; m_lock held.
    OSL_RESULT Finish(OSL_RESULT res);
    // A chunk at `at` is the tail of the one before it (a few byte times behind it); m_lock held.
    bool IsTail(Clock::time_point at) const;
    // The quiet wait: the next expiry to wait for, and whether the line has been quiet; m_lock held.
    void ArmQuiet(Clock::time_point now);
    bool QuietSince(Clock::time_point now) const;

    std::mutex m_lock;
    // Written under m_lock; read by Awaited from any thread.
    std::atomic<std::uint32_t> m_state{kIdle};
    std::uint32_t m_retriesLeft = 0;
    std::uint8_t m_pendingCommand = 0;
    ByteVector m_pendingPayload;
    std::uint32_t m_transmissions = 0; // of the pending command, so far
    // When the pending command's last transmission was handed to the port: a chunk read before that
    // cannot be its answer.
    Clock::time_point m_sentAt{};
    // When the last chunk was read (any state), and whether it accepted.
    Clock::time_point m_lastChunkAt{};
    bool m_lastChunkAccepted = false;
    std::uint32_t m_doubts = 0;
    Clock::duration m_latestAnswer{0};
    // WaitForQuietLine: its start, the quiet time and the end of its budget.
    Clock::time_point m_quietStart{};
    Clock::duration m_quietFor{0};
    Clock::time_point m_quietDeadline{};
    // The time-out the pending command waits for. An expiry that finds it forgotten, or comes before
    // its due time, belongs to an arming that an answer or a newer command has already overtaken.
    bool m_timeoutArmed = false;
    Clock::time_point m_timeoutDue{};
    // The timer base's own arming, when known to be set and not yet expired: it may fire before the
    // pending time-out (OnTimer then re-arms for the rest), never after it.
    bool m_timerSet = false;
    Clock::time_point m_timerDue{};
};
