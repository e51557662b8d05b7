#pragma once
// CDevicePort: the port a device name stands for, below both protocol stacks (CTlsOsi2 and
// COSLProtocol derive from it). "rfc2217://HOST:PORT" is a serial device server spoken to with
// RFC 2217 (the line's settings are set through it), "socket://HOST:PORT" a server's raw TCP socket
// (the line's settings are the server's), anything else a local serial device (CAsyncW32, as it
// is). Open picks the implementation by the name; every operation goes to it, and its reader
// thread's chunks, errors and raw trace come back through this object's own virtual operations, as
// if the protocol derived from the implementation itself.
//
// Threads: Open, ConfigurePort, SetRTS, SetDTR and Close on the owner's thread (the GUI); Tx,
// DiscardInput, IsOpen and LastTxLeftWire from any thread. The implementation is replaced only in
// Open, after the old one is closed (its reader thread joined); m_implLock guards the pointer, and
// a caller on another thread holds its own reference while it calls, so it never uses a destroyed
// port. m_implLock is a leaf: nothing is called while it is held. RxArrival is the reader thread's.
//
// The most-derived class calls Close() first in its destructor, so the reader thread never calls
// into a half-destroyed object.

#include "transport/async.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CDevicePort : public CAsync
{
public:
    // What a device name stands for.
    enum Kind
    {
        kSerial = 0,    // a local serial device
        kRfc2217 = 1,   // rfc2217://HOST:PORT
        kRawSocket = 2, // socket://HOST:PORT
    };

    CDevicePort();
    ~CDevicePort() override;
    CDevicePort(const CDevicePort&) = delete;
    CDevicePort& operator=(const CDevicePort&) = delete;

    bool Tx(const ByteVector& bytes) override;
    bool Open(const std::string& deviceName) override;
    bool Close() override;
    bool ConfigurePort(int baudId, int dataBitsId, int stopBitsId, int parityId) override;
    bool SetRTS(bool on) override;
    bool SetDTR(bool on) override;
    bool IsOpen() const override;
    bool DiscardInput(std::size_t* dropped = nullptr) override;
    std::chrono::nanoseconds ByteTime() const override;
    PortOpenError LastOpenError() const override;
    // A local port: the next Close hands the open device over to the next Open of the same device
    // (the flasher's), so no other program can take it between (owner's thread). Nothing on a network
    // port.
    void HandOverOnClose();
    Clock::time_point LastTxLeftWire() const override;
    bool IsNetwork() const override;
    std::string Problem() const override;
    std::string TranslatedProblem(PortOpenError::Translator translate) const override;

    // The kind of port a device name stands for.
    static Kind KindOf(const std::string& deviceName);
    // True for the names of network ports.
    static bool IsNetworkName(const std::string& deviceName) { return KindOf(deviceName) != kSerial; }
    // The path a name opens: a network name as it is, a serial one as CAsyncW32::DevicePath maps it.
    static std::string DevicePath(const std::string& deviceName);
    // Milliseconds added to every answer time-out of the protocol above on a network port (its
    // round trip); a local port keeps the protocols' timing exactly. Any thread.
    void SetExtraAnswerDelay(int ms) { m_extraDelayMs = ms > 0 ? ms : 0; }
    int AnswerDelayMs() const { return IsNetwork() ? m_extraDelayMs.load() : 0; }
    // The kind of the port opened last (kSerial before any Open).
    Kind CurrentKind() const;

protected:
    // When the reader thread read the chunk it is delivering (reader thread only); the clock's epoch
    // for a chunk that was handed to OnRxData by other means.
    Clock::time_point RxArrival() const { return m_rxArrival; }
    Clock::time_point RxOutputDrainedAt() const override { return m_rxOutputDrainedAt; }

private:
    template <class Port> class CForwarding;
    std::shared_ptr<CAsync> Impl() const;
    // A chunk from the implementation's reader thread.
    void Deliver(ByteVector& bytes, Clock::time_point arrival, Clock::time_point drainedAt);

    mutable std::mutex m_implLock;
    std::shared_ptr<CAsync> m_impl;          // guarded by m_implLock
    Kind m_kind = kSerial;                   // guarded by m_implLock
    Clock::time_point m_rxArrival{};         // reader thread only
    Clock::time_point m_rxOutputDrainedAt{}; // reader thread only
    std::atomic<int> m_extraDelayMs{0};
};
