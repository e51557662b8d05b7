#include "trace/capturedecoder.h"

CCaptureDecoder::CCaptureDecoder(int level) : m_level(level) {}

QList<TraceRow> CCaptureDecoder::Rows(const CapturePacket& packet)
{
    return {};
}

void CCaptureDecoder::Reset()
{
    m_lastSentLong.clear();
}

QDateTime CCaptureDecoder::StampOf(std::int64_t timestampUs)
{
    return QDateTime::fromMSecsSinceEpoch(timestampUs / 1000);
}
