#pragma once
// CTelegramText: the texts a telegram's bytes and kind are shown by, in the trace table, its
// signals, Open Capture and `sarvik-trace show`: upper-case hexadecimal, two digits per byte
// separated by single blanks, and the frame type names of the OSI 2 trace record.
//
// Threads: stateless; any thread.

#include "transport/bytes.h"

#include <QString>

class CTelegramText
{
public:
    // "68 05 05 68 ..."; empty for no bytes.
    static QString HexBytes(const ByteVector& bytes);
    // "Long", "Short", "Acknowledge" for the trace kinds; empty for any other value.
    static QString FrameType(int kind);
};
