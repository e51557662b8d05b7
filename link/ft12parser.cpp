#include "link/ft12parser.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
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

// Assembly errors 1 to 5, by number; error 6 (out of sync) is built by ReportOutOfSync. The texts
// name the link layer, whose assembler this is.
constexpr const char* kAssemblyErrors[] = {
    "",                                                                             // unused
    "CTlsOsi2::AssemblyError: The 2 length indicators do not match",                // 1
    "CTlsOsi2::AssemblyError: Second start byte of long telegram not found",        // 2
    "CTlsOsi2::AssemblyError: Effective numer of data bytes does not match header", // 3
    "CTlsOsi2::AssemblyError: Wrong checksum",                                      // 4
    "CTlsOsi2::AssemblyError: Telegram end byte missing",                           // 5
};
constexpr const char* kErrorPauseText =
    "CTlsOsi2::AssemblyError: Character time-out inside a telegram, partial telegram discarded";
constexpr char kOutOfSyncName[] = "Data stream out of sync";

// Unreadable bytes between telegrams are handed to the sink at the end of each chunk, or when this
// many have gathered.
constexpr std::size_t kMaxNoiseRun = 1024;
constexpr char kPauseReason[] = "Character time-out inside a telegram";

// The length indicator counts C and A besides the user data.
constexpr unsigned kLengthOverhead = 2;
} // namespace

const char* CFt12Parser::StateName(int state)
{
    if (state < 0 || state >= static_cast<int>(sizeof kStateNames / sizeof kStateNames[0]))
        return "";
    return kStateNames[state];
}

const char* CFt12Parser::AssemblyErrorName(int error)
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

void CFt12Parser::Feed(const ByteVector& chunk, Clock::time_point arrival)
{
    const bool paused = arrival - m_lastChunk > kCharacterTimeout;
    m_lastChunk = arrival;
    if (paused && m_state != kStateIdle)
    {
        m_state = kStateIdle;
        m_userData.clear();
        DiscardTelegram(kPauseReason);
        m_sink.OnFrameError(kErrorPause, kErrorPauseText);
    }
    m_chunkArrival = arrival;
    FeedBytes(chunk);
}

void CFt12Parser::Feed(const ByteVector& chunk)
{
    m_chunkArrival = Clock::time_point{};
    FeedBytes(chunk);
}

void CFt12Parser::FeedBytes(const ByteVector& chunk)
{
    for (std::uint8_t b : chunk)
        FeedByte(b);
    FlushNoise();
}

void CFt12Parser::Reset()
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
    m_chunkArrival = Clock::time_point{};
    m_rawArrival = Clock::time_point{};
    m_noiseArrival = Clock::time_point{};
}

void CFt12Parser::FlushNoise()
{
    if (m_noise.empty())
        return;
    m_sink.OnUnreadableSince(m_noise, kOutOfSyncName, m_noiseArrival);
    m_noise.clear();
}

void CFt12Parser::DiscardTelegram(const char* reason)
{
    if (m_raw.empty())
        return;
    m_sink.OnUnreadableSince(m_raw, reason, m_rawArrival);
    m_raw.clear();
}

void CFt12Parser::Deliver(int kind, unsigned checksum)
{
    // The raw bytes are handed over and forgotten here, so a sink that looks at them sees them whole.
    ByteVector raw;
    raw.swap(m_raw);
    static const ByteVector kNoData;
    m_sink.OnFrame(kind, m_control, m_address, checksum, kind == kTraceKindVariable ? m_userData : kNoData,
                   raw);
}

void CFt12Parser::FeedByte(std::uint8_t b)
{
    // The bytes of the telegram being assembled, as they came; a start character ends a run of
    // unreadable bytes before it.
    if (m_state != kStateIdle)
    {
        m_raw.push_back(b);
    }
    else if (b == kFt12StartVariable || b == kFt12StartFixed || b == kFt12SingleChar)
    {
        FlushNoise();
        m_raw.assign(1, b);
        m_rawArrival = m_chunkArrival;
    }
    else
    {
        if (m_noise.empty())
            m_noiseArrival = m_chunkArrival;
        m_noise.push_back(b);
        if (m_noise.size() >= kMaxNoiseRun)
            FlushNoise();
    }

    // The state is advanced before any call of the sink, so the sink always sees the parser settled.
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
            m_control = 0;
            m_address = 0;
            Deliver(kTraceKindSingleChar, 0);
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
        else
        {
            Deliver(m_kind == kFt12StartVariable ? kTraceKindVariable : kTraceKindFixed, m_sum & 0xFF);
        }
        break;
    }
}

void CFt12Parser::ReportError(int error)
{
    m_sink.OnFrameError(error, kAssemblyErrors[error]);
}

void CFt12Parser::ReportOutOfSync(std::uint8_t b)
{
    char byteText[8];
    std::snprintf(byteText, sizeof byteText, "0x%02X", static_cast<unsigned>(b));
    m_sink.OnFrameError(kErrorOutOfSync, std::string("CTlsOsi2::AssmblyError:") + kOutOfSyncName +
                                             " / Assembler state: " + StateName(m_state) +
                                             " / byte processed: " + byteText);
}
