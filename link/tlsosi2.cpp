#include "link/tlsosi2.h"

#include <cstdio>
#include <cstring>

namespace
{
// Function names by function code (C & 0x0F). Transmitted telegrams carry the primary's names and
// received ones the secondary's, whatever their PRM bit says.
constexpr const char* kInvalidFunction = "Invalid Function !";
struct FunctionNames
{
    const char* transmitted; // primary to secondary
    const char* received;    // secondary to primary
};
constexpr FunctionNames kFunctionNames[16] = {
    // {transmitted, received}         function
    {"RES0", "ANR1"},                     // 0
    {"RES1", "REJ1"},                     // 1
    {kInvalidFunction, kInvalidFunction}, // 2
    {"D", kInvalidFunction},              // 3
    {"DNR", kInvalidFunction},            // 4
    {kInvalidFunction, kInvalidFunction}, // 5
    {kInvalidFunction, kInvalidFunction}, // 6
    {"TD2", kInvalidFunction},            // 7
    {"RQD3", "D"},                        // 8
    {"RQS", "ANR2"},                      // 9
    {"RQD1", "REJ2"},                     // 10
    {"RQD2", "S1"},                       // 11
    {kInvalidFunction, kInvalidFunction}, // 12
    {kInvalidFunction, kInvalidFunction}, // 13
    {kInvalidFunction, kInvalidFunction}, // 14
    {"RQT", "TD1"},                       // 15
};

// Display names of the assembler states, by state value.
constexpr const char* kStateNames[] = {
    "Idle",                      // 0
    "Wait first LEN byte",       // 1
    "Wait repeated LEN byte",    // 2
    "Wait reapeaded START byte", // 3
    "Wait COMMAND byte",         // 4
    "Wait ADDRESS byte",         // 5
    "More date expected",        // 6
    "Wait CHECKSUM byte",        // 7
    "Wait END byte",             // 8
};

// Assembly errors 1 to 5, by number; error 6 (out of sync) is built by ReportOutOfSync.
constexpr const char* kAssemblyErrors[] = {
    "",                                                                             // unused
    "CTlsOsi2::AssemblyError: The 2 length indicators do not match",                // 1
    "CTlsOsi2::AssemblyError: Second start byte of long telegram not found",        // 2
    "CTlsOsi2::AssemblyError: Effective numer of data bytes does not match header", // 3
    "CTlsOsi2::AssemblyError: Wrong checksum",                                      // 4
    "CTlsOsi2::AssemblyError: Telegram end byte missing",                           // 5
};
// A pause inside a telegram; not one of the numbered errors, since it is no fault of the bytes.
constexpr const char* kErrorPause =
    "CTlsOsi2::AssemblyError: Character time-out inside a telegram, partial telegram discarded";
constexpr int kErrorLengthMismatch = 1;
constexpr int kErrorSecondStart = 2;
constexpr int kErrorTooMuchData = 3;
constexpr int kErrorChecksum = 4;
constexpr int kErrorEnd = 5;
constexpr int kErrorOutOfSync = 6;
constexpr char kOutOfSyncName[] = "Data stream out of sync";

// Line settings of the link: ids of CAsync::ConfigurePort.
constexpr int kDataBits8 = 1;
constexpr int kStopBits1 = 0;
constexpr int kParityEven = 1;

// Unreadable bytes between telegrams are handed to the capture hook at the end of each chunk, or
// when this many have gathered.
constexpr std::size_t kMaxNoiseRun = 1024;
constexpr char kPauseReason[] = "Character time-out inside a telegram";

// The length indicator counts C and A besides the user data.
constexpr unsigned kLengthOverhead = 2;
} // namespace

const char* CTlsOsi2::FunctionName(int direction, unsigned function)
{
    const FunctionNames& names = kFunctionNames[function & kControlFunctionMask];
    return direction == kTraceSent ? names.transmitted : names.received;
}

const char* CTlsOsi2::StateName(int state)
{
    if (state < 0 || state >= static_cast<int>(sizeof kStateNames / sizeof kStateNames[0]))
        return "";
    return kStateNames[state];
}

bool CTlsOsi2::OpenLink(const std::string& portName, int baudId)
{
    if (!Open(portName))
        return false;
    // Open closed any previous reader thread, and the new one starts with ConfigurePort.
    ResetAssembler();
    if (!ConfigurePort(baudId, kDataBits8, kStopBits1, kParityEven))
        return false;
    // The device's line interface takes no handshake; RTS stays low.
    SetRTS(false);
    return true;
}

bool CTlsOsi2::TxShort(unsigned control, unsigned address)
{
    const std::uint8_t c = control & 0xFF;
    const std::uint8_t a = address & 0xFF;
    const std::uint8_t cs = (c + a) & 0xFF;
    const ByteVector telegram{kFt12StartFixed, c, a, cs, kFt12End};
    OnCaptureTelegram(kTraceSent, telegram);
    Trace(kTraceSent, kTraceKindFixed, c, a, cs, ByteVector());
    return Tx(telegram);
}

bool CTlsOsi2::TxLong(unsigned control, unsigned address, const ByteVector& userData)
{
    // Outside 1..253 bytes the length indicator cannot describe the telegram.
    if (userData.size() < kFt12MinUserData || userData.size() > kFt12MaxUserData)
        return false;
    const std::uint8_t c = control & 0xFF;
    const std::uint8_t a = address & 0xFF;
    const std::uint8_t length = static_cast<std::uint8_t>(userData.size() + kLengthOverhead);
    unsigned sum = c + a;
    ByteVector telegram;
    telegram.reserve(userData.size() + 8);
    telegram.insert(telegram.end(), {kFt12StartVariable, length, length, kFt12StartVariable, c, a});
    for (std::uint8_t b : userData)
    {
        telegram.push_back(b);
        sum += b;
    }
    const std::uint8_t cs = sum & 0xFF;
    telegram.push_back(cs);
    telegram.push_back(kFt12End);
    OnCaptureTelegram(kTraceSent, telegram);
    Trace(kTraceSent, kTraceKindVariable, c, a, cs, userData);
    return Tx(telegram);
}

void CTlsOsi2::OnRxData(ByteVector& bytes)
{
    Assemble(bytes, RxArrival());
}

void CTlsOsi2::Assemble(const ByteVector& chunk, Clock::time_point arrival)
{
    const bool paused = arrival - m_lastChunk > kCharacterTimeout;
    m_lastChunk = arrival;
    if (paused && m_state != kStateIdle)
    {
        m_state = kStateIdle;
        m_userData.clear();
        DiscardTelegram(kPauseReason);
        OnError(kErrorPause);
    }
    Assemble(chunk);
}

void CTlsOsi2::Assemble(const ByteVector& chunk)
{
    for (std::uint8_t b : chunk)
        AssembleByte(b);
    FlushNoise();
}

void CTlsOsi2::FlushNoise()
{
    if (m_noise.empty())
        return;
    OnCaptureUnreadable(m_noise, kOutOfSyncName);
    m_noise.clear();
}

void CTlsOsi2::DiscardTelegram(const char* reason)
{
    if (m_raw.empty())
        return;
    OnCaptureUnreadable(m_raw, reason);
    m_raw.clear();
}

void CTlsOsi2::ResetAssembler()
{
    m_state = kStateIdle;
    m_kind = kFt12StartVariable;
    m_length = 0;
    m_control = 0;
    m_address = 0;
    m_sum = 0;
    m_userData.clear();
    m_raw.clear();
    m_noise.clear();
    m_lastChunk = Clock::time_point{};
}

void CTlsOsi2::AssembleByte(std::uint8_t b)
{
    // The bytes of the telegram being assembled, as they came, for the capture; a start character
    // ends a run of unreadable bytes before it.
    if (m_state != kStateIdle)
    {
        m_raw.push_back(b);
    }
    else if (b == kFt12StartVariable || b == kFt12StartFixed || b == kFt12SingleChar)
    {
        FlushNoise();
        m_raw.assign(1, b);
    }
    else
    {
        m_noise.push_back(b);
        if (m_noise.size() >= kMaxNoiseRun)
            FlushNoise();
    }

    // The state is advanced before any callback, so a callback always sees the assembler settled.
    switch (m_state)
    {
    case kStateIdle:
        if (b == kFt12StartVariable)
        {
            m_kind = kFt12StartVariable;
            m_state = kStateWaitFirstLength;
        }
        else if (b == kFt12StartFixed)
        {
            m_kind = kFt12StartFixed;
            m_state = kStateWaitControl;
        }
        else if (b == kFt12SingleChar)
        {
            m_kind = kFt12SingleChar;
            CaptureTelegram();
            Trace(kTraceReceived, kTraceKindSingleChar, 0, 0, 0, ByteVector());
            OnAck();
        }
        else
        {
            ReportOutOfSync(b);
        }
        break;

    case kStateWaitFirstLength:
        m_length = b;
        m_state = kStateWaitSecondLength;
        break;

    case kStateWaitSecondLength:
        // A differing copy does not discard the telegram: the first indicator stays in force.
        m_state = kStateWaitSecondStart;
        if (b != m_length)
            ReportError(kErrorLengthMismatch);
        break;

    case kStateWaitSecondStart:
        m_state = kStateWaitControl;
        if (b != kFt12StartVariable)
            ReportError(kErrorSecondStart);
        break;

    case kStateWaitControl:
        m_control = b;
        m_sum = b;
        m_state = kStateWaitAddress;
        break;

    case kStateWaitAddress:
        m_address = b;
        m_sum += b;
        if (m_kind == kFt12StartVariable)
        {
            m_userData.clear();
            m_state = kStateWaitUserData;
        }
        else
        {
            m_state = kStateWaitChecksum;
        }
        break;

    case kStateWaitUserData:
    {
        m_sum += b;
        m_userData.push_back(b);
        // Signed: with L of 0, 1 or 2 no user data is expected and the first byte is one too many.
        const long expected = static_cast<long>(m_length) - static_cast<long>(kLengthOverhead);
        const long count = static_cast<long>(m_userData.size());
        if (count == expected)
        {
            m_state = kStateWaitChecksum;
        }
        else if (count > expected)
        {
            m_state = kStateIdle;
            DiscardTelegram(AssemblyErrorName(kErrorTooMuchData));
            ReportError(kErrorTooMuchData);
        }
        break;
    }

    case kStateWaitChecksum:
        if (b == (m_sum & 0xFF))
        {
            m_state = kStateWaitEnd;
        }
        else
        {
            m_state = kStateIdle;
            DiscardTelegram(AssemblyErrorName(kErrorChecksum));
            ReportError(kErrorChecksum);
        }
        break;

    case kStateWaitEnd:
        m_state = kStateIdle;
        if (b != kFt12End)
        {
            DiscardTelegram(AssemblyErrorName(kErrorEnd));
            ReportError(kErrorEnd);
        }
        else if (m_kind == kFt12StartVariable)
        {
            CaptureTelegram();
            Trace(kTraceReceived, kTraceKindVariable, m_control, m_address, m_sum & 0xFF, m_userData);
            OnLongFrame(m_control, m_address, m_userData);
        }
        else
        {
            CaptureTelegram();
            Trace(kTraceReceived, kTraceKindFixed, m_control, m_address, m_sum & 0xFF, ByteVector());
            OnShortFrame(m_control, m_address);
        }
        break;
    }
}

void CTlsOsi2::CaptureTelegram()
{
    OnCaptureTelegram(kTraceReceived, m_raw);
    m_raw.clear();
}

void CTlsOsi2::ReportError(int error)
{
    OnAssemblyError(error);
    OnError(kAssemblyErrors[error]);
}

void CTlsOsi2::ReportOutOfSync(std::uint8_t b)
{
    char byteText[8];
    std::snprintf(byteText, sizeof byteText, "0x%02X", static_cast<unsigned>(b));
    OnAssemblyError(kErrorOutOfSync);
    OnError(std::string("CTlsOsi2::AssmblyError:") + "Data stream out of sync" +
            " / Assembler state: " + StateName(m_state) + " / byte processed: " + byteText);
}

void CTlsOsi2::Trace(int direction, int kind, unsigned control, unsigned address, unsigned checksum,
                     const ByteVector& userData)
{
    const bool single = kind == kTraceKindSingleChar;
    const unsigned first = userData.size() > 0 ? userData[0] : 0;
    const unsigned second = userData.size() > 1 ? userData[1] : 0;
    const std::string function = single ? std::string() : FunctionName(direction, control);
    OnTelegramPassed(direction, kind);
    OnTraceOSI2(kTraceLayerOsi2, direction, kind, first, second, (control & kControlPrm) != 0,
                (control & kControlFcbAcd) != 0, (control & kControlFcvDfc) != 0, function, address, checksum,
                userData);
}

const char* CTlsOsi2::AssemblyErrorName(int error)
{
    if (error == kErrorOutOfSync)
        return kOutOfSyncName;
    if (error < kErrorLengthMismatch || error > kErrorEnd)
        return "";
    // The message without its "CTlsOsi2::AssemblyError: " lead.
    const char* text = kAssemblyErrors[error];
    const char* colon = std::strrchr(text, ':');
    return colon ? colon + 2 : text;
}
