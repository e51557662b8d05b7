#include "trace/capturedecoder.h"

#include "device/zeldevice.h"
#include "link/ft12parser.h"
#include "trace/telegramtext.h"

namespace
{
// One telegram as the link layer's parser reads it, with its OSI 2 trace record.
struct Osi2Record
{
    bool valid = false;
    int kind = 0;
    Osi2TraceRecord trace;
    ByteVector userData;
};

// The link layer's parser over one packet: a packet it reads as one telegram gives the trace record
// the link layer makes for it; anything else gives none.
class COfflineReader : private CFrameSink
{
public:
    Osi2Record Read(const ByteVector& bytes, int direction)
    {
        m_direction = direction;
        CFt12Parser parser(*this);
        parser.Feed(bytes);
        // A packet is one telegram exactly: bytes left over or a telegram unfinished are no telegram.
        if (m_telegrams != 1 || m_errors != 0 || parser.CurrentState() != CFt12Parser::kStateIdle)
            return Osi2Record();
        return m_record;
    }

private:
    void OnFrame(int kind, unsigned control, unsigned address, unsigned checksum, const ByteVector& userData,
                 const ByteVector&) override
    {
        ++m_telegrams;
        m_record.valid = true;
        m_record.kind = kind;
        m_record.trace = Osi2TraceRecordOf(m_direction, kind, control, address, checksum, userData);
        m_record.userData = userData;
    }
    void OnFrameError(int, const std::string&) override { ++m_errors; }

    int m_direction = 0;
    int m_telegrams = 0;
    int m_errors = 0;
    Osi2Record m_record;
};

// Control field of a telegram's bytes (0 for the single character).
unsigned ControlOf(const ByteVector& bytes)
{
    if (bytes.size() >= 5 && bytes[0] == kFt12StartFixed)
        return bytes[1];
    if (bytes.size() >= 9 && bytes[0] == kFt12StartVariable)
        return bytes[4];
    return 0;
}
} // namespace

CCaptureDecoder::CCaptureDecoder(int level) : m_level(level) {}

void CCaptureDecoder::Reset()
{
    m_lastSent.clear();
}

QDateTime CCaptureDecoder::StampOf(std::int64_t timestampUs)
{
    // Floor division, so a time before 1970 keeps its millisecond.
    const std::int64_t ms = timestampUs >= 0 ? timestampUs / 1000 : -((-timestampUs + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(ms);
}

QList<TraceRow> CCaptureDecoder::Rows(const CapturePacket& packet)
{
    const bool inbound = packet.direction == Capture::kReceived;
    const int direction = inbound ? kTraceReceived : kTraceSent;
    TraceRow row;
    row.bInbound = inbound;
    row.key = CTraceRowFormatter::RowKey(inbound);
    row.stamp = StampOf(packet.timestampUs);
    const ByteVector& bytes = packet.bytes;

    if (m_level == CTraceRowFormatter::kLevelRaw)
    {
        row.fields = CTraceRowFormatter::RawRow(inbound, row.stamp, CTelegramText::HexBytes(bytes));
        return {row};
    }

    Osi2Record record;
    if (packet.IsTelegram())
        record = COfflineReader().Read(bytes, direction);
    // A repetition sends the same bytes again; the OSI 7 layer traced the request only once.
    const bool repetition = !inbound && record.valid && bytes == m_lastSent;
    if (!inbound && record.valid)
        m_lastSent = bytes;
    if (!record.valid)
        return {};

    if (m_level == CTraceRowFormatter::kLevelOsi2)
    {
        const Osi2TraceRecord& t = record.trace;
        row.fields = CTraceRowFormatter::Osi2Row(
            inbound, row.stamp, CTelegramText::FrameType(record.kind), int(t.firstByte), int(t.secondByte),
            t.prm, t.fcbOrAcd, t.fcvOrDfc, QString::fromUtf8(t.function.c_str()), int(t.address),
            int(t.checksum), CTelegramText::HexBytes(record.userData));
        return {row};
    }

    if (m_level == CTraceRowFormatter::kLevelOsi7)
    {
        // Only user data is an OSI 7 telegram: what the device sends back, and our requests (D, DNR).
        if (record.kind != kTraceKindVariable || repetition)
            return {};
        const unsigned function = ControlOf(bytes) & kControlFunctionMask;
        if (!inbound && function != Osi2::kFunctionUserData &&
            function != (Osi2::kUserDataNoReply & kControlFunctionMask))
            return {};
        const Osi7TraceRecord r = CZELDevice::DescribeTelegram(record.userData);
        row.fields = CTraceRowFormatter::Osi7Row(inbound, row.stamp, r.length,
                                                 QString::fromUtf8(r.functionGroup.c_str()),
                                                 QString::fromUtf8(r.applicationId.c_str()), r.jobNumber,
                                                 r.blockCount, CTelegramText::HexBytes(r.data));
        return {row};
    }
    return {};
}
