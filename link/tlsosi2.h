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
// The characters of one telegram follow each other on the line without a pause. A chunk that
// arrives more than kCharacterTimeout after the previous one while a telegram is being assembled
// cannot belong to it: the partial telegram is discarded (reported through OnError) and the chunk
// is read from Idle. Otherwise noise that looks like the start of a long telegram would swallow
// the answers after it as that telegram's body.

#include "transport/asyncw32.h"
#include "transport/bytes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// FT1.2 characters.
constexpr std::uint8_t kFt12SingleChar = 0xE5;    // single-character acknowledge
constexpr std::uint8_t kFt12StartFixed = 0x10;    // start of a fixed-length telegram
constexpr std::uint8_t kFt12StartVariable = 0x68; // start of a variable-length telegram (sent twice)
constexpr std::uint8_t kFt12End = 0x16;           // end character of both telegram formats

// Control-field bits.
constexpr unsigned kControlPrm = 0x40;          // primary message (PRM)
constexpr unsigned kControlFcbAcd = 0x20;       // frame count bit / access demand
constexpr unsigned kControlFcvDfc = 0x10;       // frame count bit valid / data flow control
constexpr unsigned kControlFunctionMask = 0x0F; // function code

// User data of a variable-length telegram: L = length + 2 must fit the one-byte length indicator.
constexpr std::size_t kFt12MinUserData = 1;
constexpr std::size_t kFt12MaxUserData = 253;

// Kinds in the OSI 2 trace record.
constexpr int kTraceKindVariable = 0;
constexpr int kTraceKindFixed = 1;
constexpr int kTraceKindSingleChar = 2;

class CTlsOsi2 : public CAsyncW32
{
public:
    // Receive assembler states; the value is what the state is known by, StateName its text.
    enum AssemblerState : int
    {
        kStateIdle = 0,             // a start character
        kStateWaitFirstLength = 1,  // L
        kStateWaitSecondLength = 2, // the copy of L
        kStateWaitSecondStart = 3,  // the second 0x68
        kStateWaitControl = 4,      // C
        kStateWaitAddress = 5,      // A
        kStateWaitUserData = 6,     // user-data bytes
        kStateWaitChecksum = 7,     // CS
        kStateWaitEnd = 8,          // 0x16
    };

    // Longest pause between two chunks of one telegram. At the slowest rate of the link, 2400 bit/s
    // with 11 bits per character (start, 8 data, parity, stop), a character takes 4.6 ms, and the
    // reader fetches everything queued each time it wakes, so the reads of one telegram come at most
    // a character time and a scheduling delay apart: 30 ms is six character times. It is well below
    // the 100 ms response time-out, so a partial telegram left by noise is gone before the answer to
    // the next request (or its repetition) can arrive, and a burst 60 ms before an answer no longer
    // costs that answer.
    static constexpr std::chrono::milliseconds kCharacterTimeout{30};

    CTlsOsi2() = default;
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
    // the bytes the assembler discarded, with the reason (AssemblyErrorName, or the pause).
    virtual void OnCaptureTelegram(int direction, const ByteVector& frame) {}
    virtual void OnCaptureUnreadable(const ByteVector& bytes, const char* reason) {}
    // Short name of an assembly error 1..6 ("Wrong checksum", ...); empty for other numbers.
    static const char* AssemblyErrorName(int error);
    static constexpr int kAssemblyErrorCount = 6;

    // Display name of a function code (C & 0x0F) for a direction (kTraceReceived / kTraceSent).
    static const char* FunctionName(int direction, unsigned function);
    // Display name of an assembler state ("Idle", ...); empty for a value outside 0..8.
    static const char* StateName(int state);
    // The assembler's current state (reader thread, or while the port is closed).
    AssemblerState CurrentState() const { return m_state; }

protected:
    // One step of the assembler per byte of the chunk.
    void Assemble(const ByteVector& chunk);
    // The same for a chunk that arrived at `arrival`: after a pause longer than the character
    // time-out a partial telegram is discarded first.
    void Assemble(const ByteVector& chunk, Clock::time_point arrival);

private:
    void AssembleByte(std::uint8_t b);
    void ReportError(int error);
    void ReportOutOfSync(std::uint8_t b);
    void Trace(int direction, int kind, unsigned control, unsigned address, unsigned checksum,
               const ByteVector& userData);
    void ResetAssembler();
    // Capture of the telegram just assembled, of a discarded one, and of the unreadable run.
    void CaptureTelegram();
    void DiscardTelegram(const char* reason);
    void FlushNoise();

    AssemblerState m_state = kStateIdle;
    std::uint8_t m_kind = kFt12StartVariable; // start character of the telegram being assembled
    unsigned m_length = 0;                    // first length indicator, as received
    unsigned m_control = 0;
    unsigned m_address = 0;
    unsigned m_sum = 0; // running sum of C, A and the user data, compared modulo 256
    ByteVector m_userData;
    ByteVector m_raw;                // the bytes of the telegram being assembled, start character first
    ByteVector m_noise;              // unreadable bytes between telegrams, not yet handed to the capture hook
    Clock::time_point m_lastChunk{}; // arrival of the previous chunk
};
