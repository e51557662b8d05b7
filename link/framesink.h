#pragma once
// CFrameSink: what the FT1.2 parser feeds. The parser knows no port and no link procedure; whoever
// owns one is its sink (the link layer, the offline decoder, the tests, the fuzzer).
//
// Threads: called on the thread that feeds the parser, one chunk after the other.

#include "transport/bytes.h"

#include <chrono>
#include <string>

class CFrameSink
{
public:
    virtual ~CFrameSink() = default;

    // A telegram passed all checks: kind (kTraceKind...), C, A, CS (0 for the single character),
    // the user data (variable length only) and the telegram's bytes as they came.
    virtual void OnFrame(int kind, unsigned control, unsigned address, unsigned checksum,
                         const ByteVector& userData, const ByteVector& raw) = 0;
    // An assembly error 1..6 with its text, or 0 with the text of a pause inside a telegram.
    virtual void OnFrameError(int error, const std::string& text) = 0;
    // Bytes the parser discarded, with the reason (an error's short name, or the pause).
    virtual void OnUnreadable(const ByteVector& bytes, const char* reason) {}
    // The same with the arrival of the chunk that held the first of the bytes (the clock's epoch when
    // that chunk was fed with no arrival time); a run cut by a pause is handed over with the chunk
    // after the pause, well after its bytes came. The parser calls this one; unless overridden it
    // calls OnUnreadable.
    virtual void OnUnreadableSince(const ByteVector& bytes, const char* reason,
                                   std::chrono::steady_clock::time_point firstArrival)
    {
        OnUnreadable(bytes, reason);
    }
};
