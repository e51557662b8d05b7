#pragma once
// CFt12Parser: the FT1.2 receive assembler. It takes received bytes, chunk by chunk, reassembles
// telegrams byte by byte, checks their structure and checksum, and feeds its sink every telegram,
// every error and every run of bytes it could not read. It knows no port: the link layer owns one
// and is its sink; the offline decoder, the tests and the fuzzer feed one directly.
//
// Threads: one thread at a time (the port's reader thread in the link); nothing is guarded. The sink
// is called from inside Feed, with the parser settled in its next state, and may feed nothing back.
//
// The characters of one telegram follow each other on the line without a pause. A chunk that
// arrives more than kCharacterTimeout after the previous one while a telegram is being assembled
// cannot belong to it: the partial telegram is discarded (reported as error 0) and the chunk is read
// from Idle. Otherwise noise that looks like the start of a long telegram would swallow the answers
// after it as that telegram's body.

#include "link/framesink.h"
#include "link/ft12.h"
#include "transport/bytes.h"

#include <chrono>
#include <cstdint>

class CFt12Parser
{
public:
    using Clock = std::chrono::steady_clock;

    // Assembler states; the value is what the state is known by, StateName its text.
    enum State : int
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

    // Assembly errors by number; 0 is the pause inside a telegram, which is no fault of the bytes.
    static constexpr int kErrorPause = 0;
    static constexpr int kErrorLengthMismatch = 1;
    static constexpr int kErrorSecondStart = 2;
    static constexpr int kErrorTooMuchData = 3;
    static constexpr int kErrorChecksum = 4;
    static constexpr int kErrorEnd = 5;
    static constexpr int kErrorOutOfSync = 6;
    static constexpr int kAssemblyErrorCount = 6;

    explicit CFt12Parser(CFrameSink& sink) : m_sink(sink) {}
    CFt12Parser(const CFt12Parser&) = delete;
    CFt12Parser& operator=(const CFt12Parser&) = delete;

    // One step per byte of the chunk; the state persists between calls. Unreadable bytes of such a
    // chunk are handed over with the clock's epoch as their arrival.
    void Feed(const ByteVector& chunk);
    // The same for a chunk that arrived at `arrival`: after a pause longer than the character
    // time-out a partial telegram is discarded first. Unreadable bytes are handed over with the
    // arrival of the chunk their first byte came in.
    void Feed(const ByteVector& chunk, Clock::time_point arrival);
    // Back to Idle, everything partial forgotten.
    void Reset();
    State CurrentState() const { return m_state; }

    // Display name of a state ("Idle", ...); empty for a value outside 0..8.
    static const char* StateName(int state);
    // Short name of an assembly error 1..6 ("Wrong checksum", ...); empty for other numbers.
    static const char* AssemblyErrorName(int error);

private:
    void FeedBytes(const ByteVector& chunk);
    void FeedByte(std::uint8_t b);
    void ReportError(int error);
    void ReportOutOfSync(std::uint8_t b);
    void Deliver(int kind, unsigned checksum);
    void DiscardTelegram(const char* reason);
    void FlushNoise();

    CFrameSink& m_sink;
    State m_state = kStateIdle;
    std::uint8_t m_kind = kFt12StartVariable; // start character of the telegram being assembled
    unsigned m_length = 0;                    // first length indicator, as received
    unsigned m_control = 0;
    unsigned m_address = 0;
    unsigned m_sum = 0; // running sum of C, A and the user data, compared modulo 256
    ByteVector m_userData;
    ByteVector m_raw;                   // the bytes of the telegram being assembled, start character first
    ByteVector m_noise;                 // unreadable bytes between telegrams, not yet handed to the sink
    Clock::time_point m_lastChunk{};    // arrival of the previous chunk
    Clock::time_point m_chunkArrival{}; // arrival of the chunk being fed (the epoch: not known)
    Clock::time_point m_rawArrival{};   // arrival of the chunk that held m_raw's start character
    Clock::time_point m_noiseArrival{}; // arrival of the chunk that held m_noise's first byte
};
