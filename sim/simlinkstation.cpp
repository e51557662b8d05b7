/*
 * Turns bytes from the line into FT1.2 telegrams, records and counts them, and answers those meant
 * for this station. Accepted user data goes to the handler, whose OSI 7 answers come back through
 * QueueAnswer and leave one per poll. Polls and user data share one frame count bit and one stored
 * last answer, so both move the same alternation. The primary has to reset the link before a poll
 * or confirmed user data gets a reply.
 */
#include "sim/simlinkstation.h"

#include "sim/simline.h"
#include "sim/simosi7.h"

namespace
{
constexpr std::size_t kAnswerQueueLimit = 256; // OSI 7 answers kept for polls; the oldest goes first

// Log text of a link answer: the frame, and the OSI 7 telegram it carries.
std::string DescribeAnswer(const ZelSimBytes& bytes)
{
    std::string line = simft12::Describe(bytes, false);
    // Six bytes precede the user data (start, length twice, start, control, address) and two
    // follow it (checksum, end), so only a frame longer than 8 bytes carries some.
    if (bytes[0] == simft12::kStartVariable && bytes.size() > 8)
        line += "  " + simosi7::Describe(ZelSimBytes(bytes.begin() + 6, bytes.end() - 2));
    return line;
}
} // namespace

SimLinkStation::SimLinkStation(SimContext& ctx, SimLine& line, Handler& handler)
    : m_ctx(ctx), m_line(line), m_handler(handler)
{
}

void SimLinkStation::OnBytes(const std::uint8_t* bytes, std::size_t count, int lineRate)
{
    const int rate = m_ctx.cfg.linkRate;
    if (rate > 0 && lineRate != rate)
    {
        m_ctx.s.linkBytesAtWrongRate += static_cast<int>(count);
        m_ctx.Log("link rx at " + std::to_string(lineRate) + " bit/s, listening at " + std::to_string(rate) +
                  ": " + std::to_string(count) + " bytes of noise ignored");
        // A telegram begun at the right rate cannot be continued across noise; its start is
        // dropped here without counting a bad frame.
        m_ft12.Reset();
        return;
    }
    std::vector<simft12::Telegram> telegrams;
    m_ft12.Feed(bytes, count, telegrams, m_ctx.s.badFrames);
    for (const auto& t : telegrams)
        OnTelegram(t);
}

void SimLinkStation::AbandonPartial()
{
    // The front calls this whichever unit holds the partial frame, so without this check badFrames
    // would also rise for the flasher's rests.
    if (!m_ft12.HasPartial())
        return;
    m_ft12.Reset();
    ++m_ctx.s.badFrames;
}

void SimLinkStation::QueueAnswer(ZelSimBytes userData)
{
    if (m_answerQueue.size() >= kAnswerQueueLimit)
        m_answerQueue.pop_front();
    // Recorded first, because the next line moves userData away.
    m_ctx.Record(m_ctx.s.answers, userData);
    m_answerQueue.push_back(std::move(userData));
    SyncCounts();
}

void SimLinkStation::ClearAnswers()
{
    m_answerQueue.clear();
    SyncCounts();
}

void SimLinkStation::Restart()
{
    m_ctx.s.linkState = ZelSimLinkState::NotReset;
    // With no valid FCB the next FCV telegram is taken as new, whichever value its bit has. The
    // counters and the silent setting survive a restart.
    m_fcbValid = false;
    m_lastAnswer.clear();
    m_ft12.Reset();
    ClearAnswers();
}

void SimLinkStation::Answer(const ZelSimBytes& bytes)
{
    m_line.SendLinkAnswer(bytes, DescribeAnswer);
}

ZelSimBytes SimLinkStation::NextPollAnswer()
{
    if (m_answerQueue.empty())
        return {simft12::kSingleAck};
    // Taken off the queue before the control byte is built, so ACD describes what is left: with
    // two answers waiting, the first leaves with ACD set and the second without. ACD occupies the
    // bit that is FCB in the primary's direction, hence kFcb.
    ZelSimBytes ud = std::move(m_answerQueue.front());
    m_answerQueue.pop_front();
    SyncCounts();
    // ACD tells the primary that more user data waits.
    const std::uint8_t control = simft12::kFnRespData | (m_answerQueue.empty() ? 0 : simft12::kFcb);
    return simft12::BuildVariable(control, static_cast<std::uint8_t>(m_ctx.s.osi2Address), ud);
}

void SimLinkStation::OnTelegram(const simft12::Telegram& t)
{
    ZelSimSnapshot& s = m_ctx.s;
    m_ctx.Record(s.received, ZelSimFrame{t.raw, ZelSimClock::now()});
    std::string line = "link rx " + simft12::Describe(t.raw, true);
    if (t.kind == simft12::Telegram::Kind::Variable)
        line += "  " + simosi7::Describe(t.userData);
    m_ctx.Log(line);

    const bool broadcast = t.address == simft12::kBroadcastAddress;
    if (!(t.control & simft12::kPrm) || (!broadcast && t.address != s.osi2Address))
    {
        ++s.foreignFrames;
        return;
    }
    const int fn = t.control & simft12::kFunctionMask;
    const bool fcv = t.control & simft12::kFcv;
    const bool fcb = t.control & simft12::kFcb;
    const bool fixed = t.kind == simft12::Telegram::Kind::Fixed;
    // Counted before the mode, the silent setting, FCV and repetition are looked at, so telegrams
    // that get no answer count too. Send/no-reply to the station's own address matches none of
    // these branches.
    if (broadcast)
        ++s.broadcasts;
    else if (fixed && fn == simft12::kFnStatus)
        ++s.statusRequests;
    else if (fixed && fn == simft12::kFnResetLink)
        ++s.resets;
    else if (fixed && fn == simft12::kFnPollClass2)
        ++s.polls;
    else if (!fixed && fn == simft12::kFnUserData)
        ++s.userData;

    if (s.mode != ZelSimMode::Link || m_silent)
        return;

    if (fixed)
    {
        if (broadcast)
            return;
        if (fn == simft12::kFnStatus && !fcv)
            Answer(simft12::BuildFixed(simft12::kFnRespStatus, static_cast<std::uint8_t>(s.osi2Address)));
        else if (fn == simft12::kFnResetLink && !fcv)
        {
            s.linkState = ZelSimLinkState::Reset;
            // The first FCV telegram after a reset is accepted with either FCB. Queued answers are
            // not cleared by the reset.
            m_fcbValid = false;
            m_lastAnswer = {simft12::kSingleAck};
            Answer(m_lastAnswer);
        }
        else if (fn == simft12::kFnPollClass2 && fcv && s.linkState != ZelSimLinkState::NotReset)
        {
            // After a reset, polls with FCB 1, 0, 0 get 0xE5, the next answer, and that same
            // answer again. The third takes nothing off the queue, so an answer lost on the line
            // is not lost to the primary.
            if (IsRepetition(fcb))
            {
                ++s.repetitions;
                Answer(m_lastAnswer);
                return;
            }
            m_fcbValid = true;
            m_lastFcb = fcb;
            if (s.linkState == ZelSimLinkState::Reset)
            {
                // The first poll after the reset completes the establishment.
                s.linkState = ZelSimLinkState::Up;
                m_lastAnswer = {simft12::kSingleAck};
            }
            else
                m_lastAnswer = NextPollAnswer();
            Answer(m_lastAnswer);
        }
        return;
    }

    // Variable length: user data.
    if (fn != simft12::kFnUserData && fn != simft12::kFnNoReply)
        return;
    const bool noReply = broadcast || fn == simft12::kFnNoReply;
    if (!noReply)
    {
        if (!fcv || s.linkState == ZelSimLinkState::NotReset)
            return;
        if (IsRepetition(fcb))
        {
            // Answered again, executed once.
            ++s.repetitions;
            Answer(m_lastAnswer);
            return;
        }
        m_fcbValid = true;
        m_lastFcb = fcb;
        s.linkState = ZelSimLinkState::Up;
        m_lastAnswer = {simft12::kSingleAck};
        // The acknowledgement leaves before a new address or the flasher takes effect.
        const ZelSimBytes ack = m_lastAnswer;
        Answer(ack);
        // OSI 7 answers to this telegram are queued during the call and wait for a later poll; the
        // primary has only the acknowledgement so far.
        m_handler.OnUserData(t.userData, false);
        return;
    }
    // Send/no reply: executed, never answered. It carries an FCB like any FCV telegram, and the
    // primary's next telegram toggles it again, so it is counted in the alternation.
    if (fcv && s.linkState != ZelSimLinkState::NotReset)
    {
        if (IsRepetition(fcb))
        {
            ++s.repetitions;
            return;
        }
        m_fcbValid = true;
        m_lastFcb = fcb;
        m_lastAnswer.clear();
    }
    // Without FCV, or before a link reset, a repetition cannot be recognised and the telegram is
    // executed each time it comes. The flag is true for send/no-reply to the station's own address
    // as well, not just for address 255.
    m_handler.OnUserData(t.userData, true);
}
