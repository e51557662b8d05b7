#pragma once
// CCaptureDecoder: turns captured packets, in file order, into the rows the trace table would have
// shown for them at one level, with the product's own decoding (the link layer's assembler and
// trace record, the device layer's OSI 7 trace record, the bridge's texts). Raw level: one row per
// packet, unreadable bytes included. OSI 2: one row per telegram. OSI 7: one row per variable-length
// telegram received, and per request sent; a repetition of a request (the same bytes sent again
// right after it) is not traced again, as by the device. The window traces received user data at
// OSI 7 only while the link is up; a capture does not say, so every one is shown.
//
// Threads: one thread at a time (it remembers the last request sent); nothing is guarded.

#include "capture/capturepacket.h"
#include "trace/tracerowformatter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct TraceRow
{
    bool bInbound = false;
    QString key;        // icon key, "rx" or "tx"
    QStringList fields; // one text per column, as CTraceRowFormatter builds them
    QDateTime stamp;    // local time of the packet
};

class CCaptureDecoder
{
public:
    explicit CCaptureDecoder(int level = CTraceRowFormatter::kLevelOsi7);

    int Level() const { return m_level; }
    // The rows of one packet (none, one, or at the raw level always one).
    QList<TraceRow> Rows(const CapturePacket& packet);
    // Forgets what was sent before (a new file).
    void Reset();

    // The local time of a capture time stamp (microseconds since 1970 UTC), to the millisecond.
    static QDateTime StampOf(std::int64_t timestampUs);

private:
    int m_level;
    std::vector<std::uint8_t> m_lastSent; // the last telegram sent
};
