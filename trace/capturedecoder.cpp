#include "trace/capturedecoder.h"

#include "device/zeldevice.h"
#include "device/bridge/zeldevicebridge.h"
#include "link/tlsosi2.h"

namespace
{
// One OSI 2 trace record, as the link layer makes it.
struct Osi2Record
{
    bool valid = false;
    int kind = 0;
    unsigned firstByte = 0;
    unsigned secondByte = 0;
    bool prm = false;
    bool fcbOrAcd = false;
    bool fcvOrDfc = false;
    unsigned address = 0;
    unsigned checksum = 0;
    ByteVector userData;
};

// The link layer's receive assembler over one packet: a packet it reads as one telegram gives the
// trace record the link layer makes for it; anything else gives none. The port is never opened.
class COfflineLink : public CTlsOsi2
{
public:
    Osi2Record Read(const ByteVector& bytes)
    {
        Assemble(bytes);
        // A packet is one telegram exactly: bytes left over or a telegram unfinished are no telegram.
        if (m_telegrams != 1 || m_errors != 0 || CurrentState() != kStateIdle)
            return Osi2Record();
        return m_record;
    }
    bool Tx(const ByteVector&) override { return false; }
    void OnError(const std::string&) override { ++m_errors; }
    void OnAck() override {}
    void OnShortFrame(unsigned, unsigned) override {}
    void OnLongFrame(unsigned, unsigned, const ByteVector&) override {}
    void OnTraceOSI2(int, int, int kind, unsigned firstByte, unsigned secondByte, bool bPRM, bool bFCBorACD,
                     bool bFCVorDFC, const std::string&, unsigned address, unsigned checksum,
                     const ByteVector& userData) override
    {
        ++m_telegrams;
        m_record = {true,      kind,      firstByte, secondByte, bPRM,
                    bFCBorACD, bFCVorDFC, address,   checksum,   userData};
    }

private:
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
        row.fields = CTraceRowFormatter::RawRow(inbound, row.stamp, CZELDeviceBridge::FormatHexBytes(bytes));
        return {row};
    }

    Osi2Record record;
    if (packet.IsTelegram())
        record = COfflineLink().Read(bytes);
    // A repetition sends the same bytes again; the OSI 7 layer traced the request only once.
    const bool repetition = !inbound && record.valid && bytes == m_lastSent;
    if (!inbound && record.valid)
        m_lastSent = bytes;
    if (!record.valid)
        return {};

    if (m_level == CTraceRowFormatter::kLevelOsi2)
    {
        const std::string function = record.kind == kTraceKindSingleChar
                                         ? std::string()
                                         : CTlsOsi2::FunctionName(direction, ControlOf(bytes));
        row.fields = CTraceRowFormatter::Osi2Row(
            inbound, row.stamp, CZELDeviceBridge::FrameTypeText(record.kind), int(record.firstByte),
            int(record.secondByte), record.prm, record.fcbOrAcd, record.fcvOrDfc,
            QString::fromUtf8(function.c_str()), int(record.address), int(record.checksum),
            CZELDeviceBridge::FormatHexBytes(record.userData));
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
                                                 r.blockCount, CZELDeviceBridge::FormatHexBytes(r.data));
        return {row};
    }
    return {};
}
