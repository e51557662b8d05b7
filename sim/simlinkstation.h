#pragma once
// The secondary station's link procedure (FT1.2, unbalanced transmission): status of link, reset of
// the remote link, the first poll that completes the establishment, the frame count bit and its
// repetitions, send/confirm and send/no-reply user data, and the queue of OSI 7 answers that wait for
// the primary's polls.
//
// Threads: no lock of its own; called by the front class under its one lock, on the simulator's thread
// (and SetSilent / Restart from any thread, under the same lock).

#include "sim/simcontext.h"
#include "sim/simframing.h"

#include <deque>

class SimLine;

class SimLinkStation
{
public:
    // Who carries out the user data the station accepted (the OSI 7 device, through the front class).
    class Handler
    {
    public:
        virtual ~Handler() = default;
        // Called after the acknowledgement went out; `broadcast`: the primary expects no answer ever.
        virtual void OnUserData(const ZelSimBytes& userData, bool broadcast) = 0;
    };

    SimLinkStation(SimContext& ctx, SimLine& line, Handler& handler);

    // Bytes off the line while the device speaks TLS; `lineRate` is the rate the product set on the
    // line (bit/s). Away from the configured linkRate they are noise: dropped unanswered.
    void OnBytes(const std::uint8_t* bytes, std::size_t count, int lineRate);
    bool HasPartial() const { return m_ft12.HasPartial(); }
    // The rest of a telegram never came: counted as a bad frame.
    void AbandonPartial();
    void ResetAssembler() { m_ft12.Reset(); }

    // An OSI 7 answer for a later poll (the oldest goes first when the queue is full).
    void QueueAnswer(ZelSimBytes userData);
    void ClearAnswers();
    // After a restart: the link must be established anew, nothing is queued.
    void Restart();
    // Telegrams recorded, neither executed nor answered.
    void SetSilent(bool silent) { m_silent = silent; }

private:
    void OnTelegram(const simft12::Telegram& t);
    ZelSimBytes NextPollAnswer();
    void Answer(const ZelSimBytes& bytes);
    // Repetition: an FCV telegram with the FCB of the previous one (the primary saw no answer).
    bool IsRepetition(bool fcb) const { return m_fcbValid && fcb == m_lastFcb; }
    void SyncCounts() { m_ctx.s.pendingAnswers = static_cast<int>(m_answerQueue.size()); }

    SimContext& m_ctx;
    SimLine& m_line;
    Handler& m_handler;
    simft12::Assembler m_ft12;
    bool m_fcbValid = false; // an FCV telegram was accepted since the last reset
    bool m_lastFcb = false;
    ZelSimBytes m_lastAnswer; // what a repetition gets (empty: nothing, after a broadcast)
    std::deque<ZelSimBytes> m_answerQueue;
    bool m_silent = false;
};
