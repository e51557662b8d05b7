#pragma once
// The asynchronous serial-port interface. The protocol above derives from the implementation
// (CAsyncW32) and supplies OnRxData and OnError; OnTraceAsync is an optional raw-byte hook.

#include "transport/bytes.h"
#include "transport/communicationport.h"
#include "transport/portopenerror.h"

#include <chrono>
#include <string>

class CAsync : public CCommunicationPort
{
public:
    ~CAsync() override = default;

    // Sends the bytes without waiting for them to leave the wire; false on a closed port.
    virtual bool Tx(const ByteVector& bytes) = 0;
    // One received chunk, on the reader thread.
    virtual void OnRxData(ByteVector& bytes) = 0;
    // Kept from the interface's first version; nothing calls it.
    virtual bool Idle() { return true; }
    // Opens the device by name (closing a port that is open first); reception starts at ConfigurePort.
    virtual bool Open(const std::string& deviceName) = 0;
    // Stops reception and releases the device; always true.
    virtual bool Close() = 0;
    // Line settings from the ids (BAUD_ID; data bits 0=7 1=8; stop bits 0=1 1=2; parity 0=none 1=even 2=odd).
    virtual bool ConfigurePort(int baudId, int dataBitsId, int stopBitsId, int parityId) = 0;
    virtual bool SetRTS(bool on) = 0;
    virtual bool SetDTR(bool on) = 0;
    // Diagnostic text, starting with the class and function name.
    virtual void OnError(const std::string& text) = 0;
    // Raw trace: layer 11, direction 0 received / 1 sent.
    virtual void OnTraceAsync(int layer, int direction, const ByteVector& bytes) {}
    // The port went away under us (adapter unplugged, the other side of a pseudo-terminal closed);
    // called once, on the reader thread, after OnError. Nothing is read or sent until Close.
    virtual void OnPortLost() {}

    using Clock = std::chrono::steady_clock;
    // True between a successful Open and Close.
    virtual bool IsOpen() const = 0;
    // Drops what was received and not yet delivered; false on a closed or broken port. With
    // `dropped`, the number of bytes it dropped.
    virtual bool DiscardInput(std::size_t* dropped = nullptr) = 0;
    // Time of one character on the line at the configured rate and framing; zero while unknown (a
    // network port).
    virtual std::chrono::nanoseconds ByteTime() const { return std::chrono::nanoseconds(0); }
    // Why the last Open failed (kNone after a good one, or when the port cannot tell: see Problem).
    virtual PortOpenError LastOpenError() const { return PortOpenError(); }
    // When the last write left the wire, as far as the port can tell (a port that cannot tell says
    // now); answers are matched by the time they came after it.
    virtual Clock::time_point LastTxLeftWire() const { return Clock::now(); }
    // True for a port that reaches its line over a network (its answers come a round trip later).
    virtual bool IsNetwork() const { return false; }
    // What went wrong last (open, line settings, a lost connection) in words that name the far end;
    // empty when the port cannot tell more than its result.
    virtual std::string Problem() const { return std::string(); }
    // The same in the user's language, through the caller's translator (nullptr: English).
    virtual std::string TranslatedProblem(PortOpenError::Translator translate) const { return Problem(); }

protected:
    // When the bytes sent before the chunk now delivered had left the wire, as the reader thread took
    // it on reading the chunk (reader thread only); the epoch when the port cannot tell.
    virtual Clock::time_point RxOutputDrainedAt() const { return Clock::time_point(); }
    // The chunk being received; filled by the reader thread and passed to OnRxData.
    ByteVector m_rxBuffer;
};

// Layer code and directions of the trace hooks.
constexpr int kTraceLayerAsync = 11;
constexpr int kTraceLayerOsi2 = 12;
constexpr int kTraceLayerOsi7 = 13;
constexpr int kTraceReceived = 0;
constexpr int kTraceSent = 1;
