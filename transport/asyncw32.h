#pragma once
// Serial port on a POSIX terminal device, with one reader thread per open port.
//
// Threads: Open, ConfigurePort, SetRTS, SetDTR and Close are called on the owner's thread (the GUI);
// Tx from any thread, the reader thread included. The reader thread runs OnTraceAsync(11, 0, ...)
// and OnRxData for every chunk, OnError for reception trouble, and OnPortLost once when the line hangs up.
// Guarded by m_portLock: the descriptor, the vanished flag and the output queue. Every use of the
// descriptor holds it, except the reader thread's own poll and read: the descriptor changes only
// in Open and Close, while no reader thread runs. A hang-up marks the line vanished and leaves the
// descriptor open until Close, so no call can hit a closed or reused descriptor. m_portLock is a
// leaf: nothing is called up while it is held, and nothing waits under it but the kernel taking
// bytes it has room for. Close must not be called from the reader thread.
//
// Tx never waits for the line. What the kernel has no room for is queued, whole frames in order,
// and the reader thread writes it as the line takes it. Tx fails at once when the frame cannot be
// queued whole: the queue would exceed kMaxQueuedBytes (a line that takes nothing), or the line
// vanished.
//
// The most-derived class calls Close() first in its destructor, so the reader thread never calls
// into a half-destroyed object.
//
// Hand-over: after HandOverOnClose the next Close keeps the device open in a process-wide slot (its
// lock and exclusive flag with it), and the next Open of the same device in this process takes it
// from there: the firmware flasher's port takes over from the TLS link's with no moment in which
// another program could open the device. Guarded by the slot's own lock (a leaf, as m_portLock).

#include "transport/async.h"
#include "transport/portopenerror.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class CAsyncW32 : public CAsync
{
public:
    CAsyncW32();
    ~CAsyncW32() override;
    CAsyncW32(const CAsyncW32&) = delete;
    CAsyncW32& operator=(const CAsyncW32&) = delete;


    bool Tx(const ByteVector& bytes) override;
    bool Open(const std::string& deviceName) override;
    bool Close() override;
    bool ConfigurePort(int baudId, int dataBitsId, int stopBitsId, int parityId) override;
    bool SetRTS(bool on) override;
    bool SetDTR(bool on) override;

    // Most bytes waiting for the line. No protocol here has more than a frame or two in flight (the
    // largest TLS frame is 261 bytes), so only a line that takes nothing ever fills it.
    static constexpr std::size_t kMaxQueuedBytes = std::size_t(4) << 20;

    // True between a successful Open and Close.
    bool IsOpen() const override;
    // Why the last Open failed, or ConfigurePort found no terminal or was refused (kNone after a good
    // Open). Owner's thread.
    PortOpenError LastOpenError() const override { return m_openError; }
    // Drops what the kernel holds received and not yet read; false on a closed or vanished port.
    // With `dropped`, the number of bytes it dropped.
    bool DiscardInput(std::size_t* dropped = nullptr) override;

    // When the bytes handed to Tx so far will have left the wire, as far as the port can tell now:
    // what still waits in its own queue, in the kernel's output queue (TIOCOUTQ) and in the UART's
    // transmitter, at the line's byte time from now; now itself once all are empty (a pseudo-terminal
    // has no wire: its bytes are gone once the other side took them). A byte read before that time
    // cannot be an answer to them.
    Clock::time_point OutputDrainedAt() const;
    Clock::time_point LastTxLeftWire() const override { return OutputDrainedAt(); }
    // Time of one character on the wire at the configured rate and framing; zero while unknown.
    std::chrono::nanoseconds ByteTime() const override { return std::chrono::nanoseconds(m_byteTimeNs.load()); }

    // The next Close hands the open device over to the next Open of the same device (owner's thread).
    void HandOverOnClose() { m_handOver = true; }
    // Closes the device handed over that no Open took, if any (any thread).
    static void ReleaseHandOver(const std::string& deviceName);

    // The device path a name stands for: a name with "/" is a path, "COMn" is /dev/ttyS(n-1),
    // anything else lives under /dev/.
    static std::string DevicePath(const std::string& deviceName);

protected:
    // When the reader thread read the chunk it is delivering (reader thread only); the clock's
    // epoch for a chunk that was handed to OnRxData by other means.
    Clock::time_point RxArrival() const { return m_rxArrival; }
    // OutputDrainedAt() as the reader thread took it right after reading the chunk it is delivering
    // (reader thread only); the epoch for a chunk handed over by other means.
    Clock::time_point RxOutputDrainedAt() const override { return m_rxOutputDrainedAt; }

private:
    void ThreadProc();
    bool SetModemLine(int line, bool on);
    bool SetModemLineLocked(int line, bool on);
    // Writes as much of the queue as the kernel takes now; true when nothing is left (lock held).
    bool FlushQueueLocked();
    void CloseDescriptors();

    int m_fd = -1;                           // the device; -1 when closed
    std::string m_path;                      // the device's path while open
    bool m_handOver = false;                 // the next Close leaves m_fd in the hand-over slot (owner's thread)
    int m_stopFd = -1;                       // eventfd that wakes the reader thread for Close
    int m_wakeFd = -1;                       // eventfd that wakes the reader thread for the output queue
    bool m_vanished = false;                 // the line hung up; nothing more is read or written
    std::deque<ByteVector> m_queue;          // frames, or the rest of one, the kernel had no room for
    std::size_t m_queueOffset = 0;           // bytes of the front frame already written
    std::size_t m_queuedBytes = 0;           // bytes still to write, over all queued frames
    Clock::time_point m_rxArrival{};         // reader thread only
    Clock::time_point m_rxOutputDrainedAt{}; // reader thread only
    std::atomic<long long> m_byteTimeNs{0};
    std::thread m_reader;
    std::atomic<bool> m_open{false};
    mutable std::mutex m_portLock;
    PortOpenError m_openError; // owner's thread only, like Open
};
