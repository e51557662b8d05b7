#pragma once
// The bootloader protocol: stop-and-wait commands to the firmware flasher of a ZEL device.
//
// Answers matched to their commands. The flasher answers each command with one byte and the protocol
// has no sequence numbers, so a byte that is not the answer to the command now waiting (a late answer
// to an earlier transmission, a stray byte on the line) would be counted for it and shift every later
// answer by one command. Hence:
// - before every transmission, what is waiting is discarded: the kernel's input, and any chunk the
//   reader thread read before the transmission went out;
// - an answer is one read holding exactly 06 (or 06 FF, the acknowledgement some flashers send); a
//   single other byte is a refusal; a read holding more than the one answer byte is a failed
//   exchange that ends the command (OSL_NAK) whatever its budget: two answers came for one command,
//   so which one was its own, and whether an earlier acknowledgement was really the earlier
//   command's, cannot be told;
// - after a refusal, a failed exchange or a time-out, the next transmission (the retransmission, or
//   the next command) goes out only when the line has been quiet for one answer time-out of the
//   command that failed. After a time-out a byte in that time (the late answer) is discarded and
//   restarts the wait; after a refusal nothing more may come, so a byte then ends the command
//   (OSL_NAK) as above. The next command after one that needed a retransmission, however it ended,
//   also waits for the quiet line. A command started while the line must first fall quiet returns
//   true and sends once it is.
// A lone stray 06 that comes while a command waits cannot be told from its answer; the flasher's own
// answer then follows it, and a refusal (or a second answer) behind that shows the step, so the
// command fails instead of the refused block being skipped.
//
// Threads: the owner's thread (the GUI) calls OpenPort, the command operations, Close and Shutdown;
// the port's reader thread runs OnRxData (answers); the timer's thread runs OnTimer (answer time-outs).
// A command may also be started from inside OnCommandResult, on either of those two threads.
// Guarded by m_lock: state, retries left, pending command and payload, the pending time-out and what
// the timer base is armed for. It is held while a command starts (so an answer cannot overtake the
// state it ends), while an answer is handled and while a time-out is handled, and released before
// OnCommandResult is called.
//
// The timer base belongs to the protocol: a derived class neither starts nor cancels it.
//
// Every command that waits for an answer ends with exactly one OnCommandResult. The most-derived class
// implements OnCommandResult, so its destructor calls Shutdown() first: after that neither the reader
// thread nor the timer thread calls into the object.

#include "transport/deviceport.h"
#include "transport/bytes.h"
#include "transport/timerw32.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class COSLProtocol : public CDevicePort, public CTimerW32
{
public:
    // How a command that waited for an answer ended.
    enum OSL_RESULT
    {
        OSL_ACK = 0,     // an answer arrived whose first byte is 0x06
        OSL_NAK = 1,     // an answer arrived whose first byte is not 0x06, and no retry was left
        OSL_TIMEOUT = 2, // no answer in time (or the port refused a retransmission), and no retry was left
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
    // Builds one frame (STX, length, command, payload, checksum, ETX) and hands it to Tx in one call.
    bool SendFrame(std::uint8_t command, const ByteVector& payload);

private:
    using Clock = std::chrono::steady_clock;

    // What the protocol is waiting for.
    enum State : std::uint32_t
    {
        kIdle = 0,
        kWaitEnquiry = 1,
        kWaitErase = 2,
        kWaitBlock = 3,
    };

    bool SendErase(std::uint8_t command, std::uint32_t retries);
    // Discards what is waiting and sends the pending command; m_lock held.
    bool Transmit();
    // After a failed exchange or a time-out: wait for a quiet line before retransmitting; m_lock held.
    void WaitForQuiet(int ms, bool afterRefusal);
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

    std::mutex m_lock;
    std::uint32_t m_state = kIdle;
    std::uint32_t m_retriesLeft = 0;
    std::uint8_t m_pendingCommand = 0;
    ByteVector m_pendingPayload;
    std::uint32_t m_transmissions = 0; // of the pending command, so far
    // The line must be quiet for m_quietMs before the next transmission: a failed exchange, a time-out
    // or a retransmission left answers that may still come.
    bool m_quietFirst = false;
    int m_quietMs = 0;
    // The pending command waits for that quiet line (its timer is armed for it, not for an answer).
    bool m_waitingQuiet = false;
    bool m_quietAfterRefusal = false; // that wait follows a refusal, not a time-out
    // When the pending command's last transmission was handed to the port: a chunk read before that
    // cannot be its answer.
    Clock::time_point m_sentAt{};
    // The time-out the pending command waits for. An expiry that finds it forgotten, or comes before
    // its due time, belongs to an arming that an answer or a newer command has already overtaken.
    bool m_timeoutArmed = false;
    Clock::time_point m_timeoutDue{};
    // The timer base's own arming, when known to be set and not yet expired: it may fire before the
    // pending time-out (OnTimer then re-arms for the rest), never after it.
    bool m_timerSet = false;
    Clock::time_point m_timerDue{};
};
