#include "link/tlsosi2.h"

namespace
{
// Line settings of the link: ids of CAsync::ConfigurePort.
constexpr int kDataBits8 = 1;
constexpr int kStopBits1 = 0;
constexpr int kParityEven = 1;
} // namespace

bool CTlsOsi2::OpenLink(const std::string& portName, int baudId)
{
    if (!Open(portName))
        return false;
    // Open closed any previous reader thread, and the new one starts with ConfigurePort.
    m_parser.Reset();
    if (!ConfigurePort(baudId, kDataBits8, kStopBits1, kParityEven))
        return false;
    // The device's line interface takes no handshake; RTS stays low.
    SetRTS(false);
    return true;
}

bool CTlsOsi2::TxShort(unsigned control, unsigned address)
{
    const ByteVector telegram = Ft12FixedTelegram(control, address);
    OnCaptureTelegram(kTraceSent, telegram);
    Trace(kTraceSent, kTraceKindFixed, telegram[1], telegram[2], telegram[3], ByteVector());
    return Tx(telegram);
}

bool CTlsOsi2::TxLong(unsigned control, unsigned address, const ByteVector& userData)
{
    const ByteVector telegram = Ft12VariableTelegram(control, address, userData);
    if (telegram.empty())
        return false;
    OnCaptureTelegram(kTraceSent, telegram);
    Trace(kTraceSent, kTraceKindVariable, telegram[4], telegram[5], telegram[telegram.size() - 2], userData);
    return Tx(telegram);
}

void CTlsOsi2::OnRxData(ByteVector& bytes)
{
    Assemble(bytes, RxArrival());
}

void CTlsOsi2::Assemble(const ByteVector& chunk, Clock::time_point arrival)
{
    m_parser.Feed(chunk, arrival);
}

void CTlsOsi2::Assemble(const ByteVector& chunk)
{
    m_parser.Feed(chunk);
}

void CTlsOsi2::OnFrame(int kind, unsigned control, unsigned address, unsigned checksum,
                       const ByteVector& userData, const ByteVector& raw)
{
    OnCaptureTelegram(kTraceReceived, raw);
    Trace(kTraceReceived, kind, control, address, checksum, userData);
    if (kind == kTraceKindSingleChar)
        OnAck();
    else if (kind == kTraceKindFixed)
        OnShortFrame(control, address);
    else
        OnLongFrame(control, address, userData);
}

void CTlsOsi2::OnFrameError(int error, const std::string& text)
{
    // The pause is no fault of the bytes and is not counted.
    if (error != CFt12Parser::kErrorPause)
        OnAssemblyError(error);
    OnError(text);
}

void CTlsOsi2::OnUnreadableSince(const ByteVector& bytes, const char* reason, Clock::time_point firstArrival)
{
    OnCaptureUnreadable(bytes, reason, firstArrival == Clock::time_point{} ? Clock::now() : firstArrival);
}

void CTlsOsi2::Trace(int direction, int kind, unsigned control, unsigned address, unsigned checksum,
                     const ByteVector& userData)
{
    const Osi2TraceRecord r = Osi2TraceRecordOf(direction, kind, control, address, checksum, userData);
    OnTelegramPassed(direction, kind);
    OnTraceOSI2(kTraceLayerOsi2, direction, kind, r.firstByte, r.secondByte, r.prm, r.fcbOrAcd, r.fcvOrDfc,
                r.function, address, checksum, userData);
}
