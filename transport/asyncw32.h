#pragma once
// Serial port on a POSIX terminal device, with one reader thread per open port.
//
// Threads: Open, ConfigurePort, SetRTS, SetDTR and Close are called on the owner's thread (the GUI);
// Tx from any thread, the reader thread included. The reader thread runs OnTraceAsync(11, 0, ...)
// and OnRxData for every chunk, and OnError for reception trouble.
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

#include "transport/async.h"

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
    // Drops what the kernel holds received and not yet read; false on a closed or vanished port.
    bool DiscardInput() override;

    // The device path a name stands for: a name with "/" is a path, "COMn" is /dev/ttyS(n-1),
    // anything else lives under /dev/.
    static std::string DevicePath(const std::string& deviceName);

protected:
    // When the reader thread read the chunk it is delivering (reader thread only); the clock's
    // epoch for a chunk that was handed to OnRxData by other means.
    Clock::time_point RxArrival() const { return m_rxArrival; }

private:
    void ThreadProc();
    bool SetModemLine(int line, bool on);
    bool SetModemLineLocked(int line, bool on);
    // Writes as much of the queue as the kernel takes now; true when nothing is left (lock held).
    bool FlushQueueLocked();
    void CloseDescriptors();

    int m_fd = -1;                   // the device; -1 when closed
    int m_stopFd = -1;               // eventfd that wakes the reader thread for Close
    int m_wakeFd = -1;               // eventfd that wakes the reader thread for the output queue
    bool m_vanished = false;         // the line hung up; nothing more is read or written
    std::deque<ByteVector> m_queue;  // frames, or the rest of one, the kernel had no room for
    std::size_t m_queueOffset = 0;   // bytes of the front frame already written
    std::size_t m_queuedBytes = 0;   // bytes still to write, over all queued frames
    Clock::time_point m_rxArrival{}; // reader thread only
    std::thread m_reader;
    std::atomic<bool> m_open{false};
    mutable std::mutex m_portLock;
};
