#pragma once
// Serial port on a POSIX terminal device, with one reader thread per open port.
//
// Threads: Open, ConfigurePort, SetRTS, SetDTR and Close are called on the owner's thread (the GUI);
// Tx from any thread, the reader thread included. The reader thread runs OnTraceAsync(11, 0, ...)
// and OnRxData for every chunk, and OnError for reception trouble.
// Guarded by m_txLock: the descriptor against Close while a Tx writes, and the bytes of one Tx
// against those of another. Close must not be called from the reader thread.
//
// The most-derived class calls Close() first in its destructor, so the reader thread never calls
// into a half-destroyed object.

#include "transport/async.h"

#include <atomic>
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

private:
    void ThreadProc();
    bool SetModemLine(int line, bool on);
    void CloseDescriptors();

    int m_fd = -1;     // the device; -1 when closed
    int m_stopFd = -1; // eventfd that wakes the reader thread (and a blocked Tx) for Close
    std::thread m_reader;
    std::atomic<bool> m_open{false};
    mutable std::mutex m_txLock;
};
