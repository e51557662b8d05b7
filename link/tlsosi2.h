#pragma once
// CTlsOsi2: the framing half of the TLS OSI 2 link layer (IEC 60870-5-1 FT1.2 with the
// IEC 60870-5-2 control field, one-byte address). It opens the port with the link's line settings,
// builds fixed- and variable-length telegrams, and reassembles received telegrams byte by byte.
//
// Threads: OpenLink on the owner's thread (the GUI) while no reader thread runs for the port.
// TxShort and TxLong from any thread (GUI, reader, timer threads); each builds its telegram in a
// buffer of its own, so they need no lock. OnRxData, the assembler, OnTraceOSI2 for received
// telegrams, OnAck, OnShortFrame, OnLongFrame and OnError from the assembler run only on the reader
// thread, one chunk after the other, and so do the capture hooks for received bytes (the sent ones
// run on the sending thread, from TxShort and TxLong). The assembler state below is touched by that thread
// alone (and by OpenLink before reception starts), so it is not guarded. The callbacks may transmit.
//
// The receive assembler is a CFt12Parser the link owns; the link is its sink and turns what it feeds
// into the trace record, the counting and capture hooks and the callbacks below, in that order.

#include "link/framesink.h"
#include "link/ft12.h"
#include "link/ft12parser.h"
#include "transport/bytes.h"
#include "transport/deviceport.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class CTlsOsi2 : public CDevicePort, private CFrameSink
{
public:
    // Receive assembler states (the parser's); the value is what the state is known by, StateName its text.
    using AssemblerState = CFt12Parser::State;
    static constexpr AssemblerState kStateIdle = CFt12Parser::kStateIdle;
    static constexpr AssemblerState kStateWaitFirstLength = CFt12Parser::kStateWaitFirstLength;
    static constexpr AssemblerState kStateWaitSecondLength = CFt12Parser::kStateWaitSecondLength;
    static constexpr AssemblerState kStateWaitSecondStart = CFt12Parser::kStateWaitSecondStart;
    static constexpr AssemblerState kStateWaitControl = CFt12Parser::kStateWaitControl;
    static constexpr AssemblerState kStateWaitAddress = CFt12Parser::kStateWaitAddress;
    static constexpr AssemblerState kStateWaitUserData = CFt12Parser::kStateWaitUserData;
    static constexpr AssemblerState kStateWaitChecksum = CFt12Parser::kStateWaitChecksum;
    static constexpr AssemblerState kStateWaitEnd = CFt12Parser::kStateWaitEnd;

    // Longest pause between two chunks of one telegram (the parser's).
    static constexpr std::chrono::milliseconds kCharacterTimeout = CFt12Parser::kCharacterTimeout;

    CTlsOsi2() : m_parser(*this) {}
    ~CTlsOsi2() override = default;

    // Opens the port with 8 data bits, one stop bit, even parity, resets the assembler and drops RTS.
    // False if the port cannot be opened or configured.
    bool OpenLink(const std::string& portName, int baudId);
    // Sends 10 C A CS 16 (traced first); the result of Tx.
    bool TxShort(unsigned control, unsigned address);
    // Sends 68 L L 68 C A data CS 16 (traced first); false, nothing sent, unless 1..253 bytes.
    bool TxLong(unsigned control, unsigned address, const ByteVector& userData);
    // Runs the assembler over one received chunk (reader thread), timed by its arrival.
    void OnRxData(ByteVector& bytes) override;

    // Diagnostic hook; the link layer never feeds it.
    virtual void OnDiagnostic(const std::string& text) {}
    // A single character 0xE5 was received.
    virtual void OnAck() = 0;
    // A fixed-length telegram passed all checks.
    virtual void OnShortFrame(unsigned control, unsigned address) = 0;
    // A variable-length telegram passed all checks; userData is without C and A.
    virtual void OnLongFrame(unsigned control, unsigned address, const ByteVector& userData) = 0;
    // Trace record of every telegram sent (before it goes to the port) or accepted (before its callback).
    virtual void OnTraceOSI2(int layer, int direction, int kind, unsigned firstByte, unsigned secondByte,
                             bool bPRM, bool bFCBorACD, bool bFCVorDFC, const std::string& function,
                             unsigned address, unsigned checksum, const ByteVector& userData)
    {
    }

    // Counting hooks (empty here): every telegram sent (before it goes to the port) or accepted
    // (before its callback), with its direction and trace kind; every assembly error by number.
    virtual void OnTelegramPassed(int direction, int kind) {}
    virtual void OnAssemblyError(int error) {}
    // Capture hooks (empty here), on the thread that saw the bytes: every telegram with its bytes as
    // they were on the line (sent: before its trace and the port; received: before its trace), and
    // the bytes the assembler discarded, with the reason (AssemblyErrorName, or the pause) and the
    // arrival of the chunk that held the first of them (the moment of the call for a chunk handed to
    // OnRxData or Assemble with no arrival time). A partial telegram cut by a pause is discarded
    // only when the next chunk comes, which may be long after its bytes crossed the line.
    virtual void OnCaptureTelegram(int direction, const ByteVector& frame) {}
    virtual void OnCaptureUnreadable(const ByteVector& bytes, const char* reason,
                                     Clock::time_point firstArrival)
    {
    }
    // Short name of an assembly error 1..6 ("Wrong checksum", ...); empty for other numbers.
    static const char* AssemblyErrorName(int error) { return CFt12Parser::AssemblyErrorName(error); }
    static constexpr int kAssemblyErrorCount = CFt12Parser::kAssemblyErrorCount;

    // Display name of a function code (C & 0x0F) for a direction (kTraceReceived / kTraceSent).
    static const char* FunctionName(int direction, unsigned function)
    {
        return Ft12FunctionName(direction, function);
    }
    // Display name of an assembler state ("Idle", ...); empty for a value outside 0..8.
    static const char* StateName(int state) { return CFt12Parser::StateName(state); }
    // The assembler's current state (reader thread, or while the port is closed).
    AssemblerState CurrentState() const { return m_parser.CurrentState(); }

protected:
    // One step of the assembler per byte of the chunk.
    void Assemble(const ByteVector& chunk);
    // The same for a chunk that arrived at `arrival`: after a pause longer than the character
    // time-out a partial telegram is discarded first.
    void Assemble(const ByteVector& chunk, Clock::time_point arrival);

private:
    // The parser's sink: trace, hooks and callbacks of one telegram; error texts; discarded bytes.
    void OnFrame(int kind, unsigned control, unsigned address, unsigned checksum, const ByteVector& userData,
                 const ByteVector& raw) override;
    void OnFrameError(int error, const std::string& text) override;
    void OnUnreadableSince(const ByteVector& bytes, const char* reason,
                           Clock::time_point firstArrival) override;
    void Trace(int direction, int kind, unsigned control, unsigned address, unsigned checksum,
               const ByteVector& userData);

    CFt12Parser m_parser; // reader thread only (and OpenLink before reception starts)
};
