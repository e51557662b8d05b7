#pragma once
// The asynchronous serial-port interface. The protocol above derives from the implementation
// (CAsyncW32) and supplies OnRxData and OnError; OnTraceAsync is an optional raw-byte hook.

#include "transport/bytes.h"
#include "transport/communicationport.h"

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

protected:
    // The chunk being received; filled by the reader thread and passed to OnRxData.
    ByteVector m_rxBuffer;
};

// Layer code and directions of the trace hooks.
constexpr int kTraceLayerAsync = 11;
constexpr int kTraceLayerOsi2 = 12;
constexpr int kTraceLayerOsi7 = 13;
constexpr int kTraceReceived = 0;
constexpr int kTraceSent = 1;
