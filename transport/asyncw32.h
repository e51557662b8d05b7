#pragma once
// Serial port on a POSIX terminal device, with one reader thread per open port.
//
// Threads: Open, ConfigurePort, SetRTS, SetDTR and Close are called on the owner's thread (the GUI);
// Tx from any thread, the reader thread included. The reader thread runs OnTraceAsync(11, 0, ...)
// and OnRxData for every chunk, and OnError for reception trouble.
// Guarded by m_portLock: the descriptor, the vanished flag and the unsent rest of a frame. Every
// use of the descriptor holds it, except the reader thread's own poll and read: the descriptor
// changes only in Open and Close, while no reader thread runs. A hang-up marks the line vanished
// and leaves the descriptor open until Close, so no call can hit a closed or reused descriptor.
// m_portLock is a leaf: nothing is called up while it is held, and nothing waits under it but the
// kernel taking bytes it has room for. Close must not be called from the reader thread.
//
// Tx never waits for the line: a frame the kernel takes only in part has its rest kept and written
// by the reader thread when the line takes more; while such a rest waits, or when the kernel takes
// nothing, Tx fails at once. A frame is thus either queued whole or not at all.
//
// The most-derived class calls Close() first in its destructor, so the reader thread never calls
// into a half-destroyed object.

#include "transport/async.h"

#include <atomic>
#include <chrono>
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

    // True between a successful Open and Close.
    bool IsOpen() const;

    // The device path a name stands for: a name with "/" is a path, "COMn" is /dev/ttyS(n-1),
    // anything else lives under /dev/.
    static std::string DevicePath(const std::string& deviceName);

protected:
    using Clock = std::chrono::steady_clock;
    // When the reader thread read the chunk it is delivering (reader thread only); the clock's
    // epoch for a chunk that was handed to OnRxData by other means.
    Clock::time_point RxArrival() const { return m_rxArrival; }

private:
    void ThreadProc();
    bool SetModemLine(int line, bool on);
    bool SetModemLineLocked(int line, bool on);
    // Writes as much of the unsent rest as the kernel takes now; true when none is left (lock held).
    bool FlushRestLocked();
    void CloseDescriptors();

    int m_fd = -1;                   // the device; -1 when closed
    int m_stopFd = -1;               // eventfd that wakes the reader thread for Close
    int m_wakeFd = -1;               // eventfd that wakes the reader thread for an unsent rest
    bool m_vanished = false;         // the line hung up; nothing more is read or written
    ByteVector m_rest;               // the part of the last frame the kernel had no room for
    Clock::time_point m_rxArrival{}; // reader thread only
    std::thread m_reader;
    std::atomic<bool> m_open{false};
    mutable std::mutex m_portLock;
};
