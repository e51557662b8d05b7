#include "sim/zelsimulator.h"

#include "sim/simflash.h"
#include "sim/simframing.h"
#include "sim/simosi7.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{
using Ms = std::chrono::milliseconds;

// A telegram or flasher frame whose bytes stop arriving for this long was abandoned by its sender
// (the product writes every telegram in one call, so a pause inside one means it is gone).
constexpr Ms kAbandonedFrameGap{80};
constexpr std::size_t kAnswerQueueLimit = 256; // OSI 7 answers kept for polls; the oldest goes first
constexpr std::uint64_t kAddressSpace24 = 1ull << 24;
constexpr std::uint64_t kAddressSpace32 = 1ull << 32;
constexpr int kMaxOsi2Address = 254;           // 255 addresses every secondary
constexpr int kProduct24Bit = 2;               // product code whose flasher takes 24-bit addresses
constexpr std::uint8_t kCorruptionMask = 0x5A; // what CorruptNextAnswer flips in a byte
constexpr std::uint8_t kAckFiller = 0xFF;      // second byte of a 06 FF acknowledgement
constexpr int kImages[] = {simosi7::kImageRed, simosi7::kImageYellow, simosi7::kImageGreen,
                           simosi7::kImageYellowRed, simosi7::kImageYellowFlasher};

bool KnownImage(int code)
{
    for (int image : kImages)
        if (image == code)
            return true;
    return false;
}

ZelSimLamp LampFromState(int state)
{
    ZelSimLamp lamp;
    lamp.state = state;
    lamp.on = (state & simosi7::kStateMask) != 0;
    lamp.flashing = (state & simosi7::kStateFlashing) != 0;
    lamp.periodMs = lamp.flashing ? (state >> simosi7::kPeriodShift) * simosi7::kPeriodUnitMs : 0;
    return lamp;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void AppendLe16(ZelSimBytes& out, int value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}
} // namespace

struct ZelSimulator::Impl
{
    explicit Impl(ZelSimConfig c) : cfg(std::move(c)) {}

    ZelSimConfig cfg;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::thread thread;
    ZelSimClock::time_point started = ZelSimClock::now();

    // Descriptors: created by Start, closed by the thread (Vanish) or by Stop after the join.
    int master = -1;
    int slaveKeep = -1; // keeps the slave open so the master never reads EIO between product openers
    int wakeFd = -1;
    int inotifyFd = -1; // open and close of the slave by others, to know when the line is unplugged
    std::string slavePath;
    bool linkCreated = false;
    bool running = false;
    bool stopping = false;
    bool vanishRequested = false;

    // Everything below: guarded by lock.
    ZelSimSnapshot s; // device model, link state and record of traffic
    SimFlash flash;

    // Link procedure of the secondary.
    bool fcbValid = false; // an FCV telegram was accepted since the last reset
    bool lastFcb = false;
    ZelSimBytes lastAnswer; // what a repetition gets (empty: nothing, after a broadcast)
    std::deque<ZelSimBytes> answerQueue;
    simft12::Assembler ft12;
    simosl::Assembler osl;
    ZelSimClock::time_point lastRx;
    ZelSimClock::time_point flasherBusyUntil;

    // Faults.
    int dropNext = 0;
    double dropRatio = 0.0;
    std::mt19937 rng{1};
    double noiseRatio = 0.0;
    std::mt19937 noiseRng{1};
    bool corruptNext = false;
    int delayMs = 0;
    bool silent = false;
    int refuseNext = 0;
    int dropFlasherNext = 0;
    bool flasherSilent = false;

    // Timed actions, run on the thread under the lock in time order (equal times in order of entry).
    std::multimap<ZelSimClock::time_point, std::function<void()>> timers;

    bool openersKnown = false;

    // --- helpers, all called with lock held ---
    void Log(const std::string& line)
    {
        if (!cfg.verbose || !cfg.log)
            return;
        const double ms = std::chrono::duration<double, std::milli>(ZelSimClock::now() - started).count();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%10.1f] ", ms);
        cfg.log(stamp + line);
    }

    void After(int ms, std::function<void()> action)
    {
        timers.emplace(ZelSimClock::now() + Ms(ms), std::move(action));
    }

    template <typename T> void Record(std::vector<T>& record, T entry)
    {
        if (record.size() >= cfg.recordLimit && cfg.recordLimit > 0)
            record.erase(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(
                                                              1, cfg.recordLimit / 10)));
        record.push_back(std::move(entry));
    }

    bool LineUnplugged() const { return openersKnown && s.slaveOpeners <= 0; }

    // Writes at once; a full pty buffer (nobody reading) drops the rest, as a cable into nothing would.
    // `record` (if given) gets the bytes once they are on the line.
    void WriteNow(const ZelSimBytes& bytes, std::vector<ZelSimFrame>* record = nullptr)
    {
        if (master < 0 || bytes.empty())
            return;
        if (LineUnplugged())
        {
            Log("tx suppressed, nobody has the line open  [" + std::to_string(bytes.size()) + " bytes]");
            return;
        }
        std::size_t done = 0;
        while (done < bytes.size())
        {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        if (record && done > 0)
            Record(*record, ZelSimFrame{bytes, ZelSimClock::now()});
    }

    // Sends now or after the answer delay.
    void Transmit(ZelSimBytes bytes, std::vector<ZelSimFrame>* record)
    {
        if (delayMs > 0)
            After(delayMs, [this, b = std::move(bytes), record] { WriteNow(b, record); });
        else
            WriteNow(bytes, record);
    }

    void SyncCounts() { s.pendingAnswers = static_cast<int>(answerQueue.size()); }

    // --- link ---
    void LinkAnswer(const ZelSimBytes& answer)
    {
        if (answer.empty())
            return;
        bool drop = false;
        if (dropNext > 0)
        {
            --dropNext;
            drop = true;
        }
        else if (dropRatio > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(rng) < dropRatio)
            drop = true;
        if (drop)
        {
            ++s.answersDropped;
            Log("link tx DROPPED " + simft12::Describe(answer, false));
            return;
        }
        if (noiseRatio > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(noiseRng) < noiseRatio)
        {
            ZelSimBytes noise(std::uniform_int_distribution<int>(1, 8)(noiseRng));
            for (auto& b : noise)
                b = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(noiseRng));
            ++s.noiseBursts;
            Log("noise tx  [" + std::to_string(noise.size()) + " bytes]");
            Transmit(std::move(noise), nullptr);
        }
        ZelSimBytes bytes = answer;
        if (corruptNext)
        {
            corruptNext = false;
            // A flipped byte inside C..CS breaks the checksum; a lone E5 becomes another character.
            bytes[bytes.size() / 2] ^= kCorruptionMask;
            Log("link tx CORRUPTED (byte " + std::to_string(bytes.size() / 2) + ")");
        }
        std::string line = "link tx " + simft12::Describe(bytes, false);
        if (bytes[0] == simft12::kStartVariable && bytes.size() > 8)
            line += "  " + simosi7::Describe(ZelSimBytes(bytes.begin() + 6, bytes.end() - 2));
        Log(line);
        Transmit(std::move(bytes), &s.sent);
    }

    ZelSimBytes NextPollAnswer()
    {
        if (answerQueue.empty())
            return {simft12::kSingleAck};
        ZelSimBytes ud = std::move(answerQueue.front());
        answerQueue.pop_front();
        SyncCounts();
        // ACD tells the primary that more user data waits.
        const std::uint8_t control = simft12::kFnRespData | (answerQueue.empty() ? 0 : simft12::kFcb);
        return simft12::BuildVariable(control, static_cast<std::uint8_t>(s.osi2Address), ud);
    }

    void QueueAnswer(ZelSimBytes ud)
    {
        if (answerQueue.size() >= kAnswerQueueLimit)
            answerQueue.pop_front();
        Record(s.answers, ud);
        answerQueue.push_back(std::move(ud));
        SyncCounts();
    }

    // Repetition: an FCV telegram with the FCB of the previous one (the primary saw no answer).
    bool IsRepetition(bool fcb) const { return fcbValid && fcb == lastFcb; }

    void OnLinkTelegram(const simft12::Telegram& t)
    {
        Record(s.received, ZelSimFrame{t.raw, ZelSimClock::now()});
        std::string line = "link rx " + simft12::Describe(t.raw, true);
        if (t.kind == simft12::Telegram::Kind::Variable)
            line += "  " + simosi7::Describe(t.userData);
        Log(line);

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

        if (s.mode != ZelSimMode::Link || silent)
            return;

        if (fixed)
        {
            if (broadcast)
                return;
            if (fn == simft12::kFnStatus && !fcv)
                LinkAnswer(
                    simft12::BuildFixed(simft12::kFnRespStatus, static_cast<std::uint8_t>(s.osi2Address)));
            else if (fn == simft12::kFnResetLink && !fcv)
            {
                s.linkState = ZelSimLinkState::Reset;
                fcbValid = false;
                lastAnswer = {simft12::kSingleAck};
                LinkAnswer(lastAnswer);
            }
            else if (fn == simft12::kFnPollClass2 && fcv && s.linkState != ZelSimLinkState::NotReset)
            {
                if (IsRepetition(fcb))
                {
                    ++s.repetitions;
                    LinkAnswer(lastAnswer);
                    return;
                }
                fcbValid = true;
                lastFcb = fcb;
                if (s.linkState == ZelSimLinkState::Reset)
                {
                    // The first poll after the reset completes the establishment.
                    s.linkState = ZelSimLinkState::Up;
                    lastAnswer = {simft12::kSingleAck};
                }
                else
                    lastAnswer = NextPollAnswer();
                LinkAnswer(lastAnswer);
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
                LinkAnswer(lastAnswer);
                return;
            }
            fcbValid = true;
            lastFcb = fcb;
            s.linkState = ZelSimLinkState::Up;
            lastAnswer = {simft12::kSingleAck};
            // The acknowledgement leaves before a new address or the flasher takes effect.
            const ZelSimBytes ack = lastAnswer;
            LinkAnswer(ack);
            Execute(t.userData, false);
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
            fcbValid = true;
            lastFcb = fcb;
            lastAnswer.clear();
        }
        Execute(t.userData, true);
    }

    // --- OSI 7 station ---
    ZelSimBytes ActualValueData() const
    {
        auto it = s.lamps.find(s.currentImage);
        const int state = it == s.lamps.end() ? 0 : it->second.state;
        return {simosi7::kImageDataLead, static_cast<std::uint8_t>(s.currentImage),
                static_cast<std::uint8_t>(state)};
    }

    void Execute(const ZelSimBytes& ud, bool broadcast)
    {
        simosi7::Telegram t;
        if (!simosi7::Parse(ud, t))
        {
            ++s.malformedTelegrams;
            return;
        }
        Record(s.telegrams, ud);
        const bool answer = !broadcast; // a broadcast is never answered, not even later
        auto reply = [&](int fg, int app, int channel, int de, const ZelSimBytes& data)
        {
            if (answer)
                QueueAnswer(simosi7::Build(fg, app, t.job, channel, de, data));
        };
        const auto need = [&](std::size_t n)
        {
            if (t.data.size() >= n)
                return true;
            ++s.malformedTelegrams;
            return false;
        };

        if (t.fg == simosi7::kFgSignal)
        {
            if (t.channel != s.osi7Address && t.channel != simosi7::kAllChannels)
                return; // another DE address
            const int ch = s.osi7Address;
            if (t.app == simosi7::kAppCommand && t.de == simosi7::kDeSignalImage)
            {
                if (!need(3) || !KnownImage(t.data[1]))
                    return;
                // One image at a time: the new setpoint replaces every other.
                for (auto& [code, lamp] : s.lamps)
                    lamp = LampFromState(0);
                s.currentImage = t.data[1];
                s.lamps[s.currentImage] = LampFromState(t.data[2]);
                if (cfg.commandReplies)
                    reply(simosi7::kFgSignal, simosi7::kAppCommandReply, ch, simosi7::kDeSignalImage,
                          ActualValueData());
            }
            else if (t.app == simosi7::kAppCommand && t.de == simosi7::kDeIntensity)
            {
                if (!need(1))
                    return;
                s.intensity = t.data[0];
                if (cfg.commandReplies)
                    reply(simosi7::kFgSignal, simosi7::kAppCommandReply, ch, simosi7::kDeIntensity,
                          {static_cast<std::uint8_t>(s.intensity), 0});
            }
            else if (t.app == simosi7::kAppCommand && t.de == simosi7::kDeFlasherSync)
            {
                if (!need(2))
                    return;
                ++s.flasherSync.count;
                s.flasherSync.cycles = t.data[0];
                s.flasherSync.second = t.data[1];
                s.flasherSync.channel = t.channel;
                s.flasherSync.broadcast = broadcast;
            }
            else if (t.app == simosi7::kAppCommandStatusRequest && t.de == simosi7::kDeSignalImage)
                reply(simosi7::kFgSignal, simosi7::kAppCommandReply, ch, simosi7::kDeSignalImage,
                      ActualValueData());
            else if (t.app == simosi7::kAppCommandStatusRequest && t.de == simosi7::kDeIntensity)
                reply(simosi7::kFgSignal, simosi7::kAppCommandReply, ch, simosi7::kDeIntensity,
                      {static_cast<std::uint8_t>(s.intensity), 0});
            else if (t.app == simosi7::kAppErrorRequest && t.de == simosi7::kDeDefects)
            {
                ZelSimBytes data{static_cast<std::uint8_t>(s.defects.size())};
                for (int code : s.defects)
                    data.push_back(static_cast<std::uint8_t>(code));
                reply(simosi7::kFgSignal, simosi7::kAppErrorMessage, ch, simosi7::kDeDefects, data);
            }
            else if (t.app == simosi7::kAppStatusRequest && t.de == simosi7::kDeCurrentMeters)
            {
                ++s.currentMeterRequests;
                ZelSimBytes data;
                AppendLe16(data, s.currentRed);
                AppendLe16(data, s.currentYellow);
                AppendLe16(data, s.currentGreen);
                reply(simosi7::kFgSignal, simosi7::kAppStatusInfo, ch, simosi7::kDeCurrentMeters, data);
            }
            return;
        }
        if (t.fg != simosi7::kFgSystem)
            return;
        if (t.app == simosi7::kAppParameterRequest && t.de == simosi7::kDeVersions)
            reply(simosi7::kFgSystem, simosi7::kAppParameterMessage, simosi7::kAllChannels,
                  simosi7::kDeVersions,
                  {static_cast<std::uint8_t>(s.product), static_cast<std::uint8_t>(s.hardwareMinor),
                   static_cast<std::uint8_t>(s.hardwareRevision), static_cast<std::uint8_t>(s.softwareMajor),
                   static_cast<std::uint8_t>(s.softwareMinor), static_cast<std::uint8_t>(s.softwareRelease)});
        else if (t.app == simosi7::kAppParameterRequest && t.de == simosi7::kDeIdentifier)
            reply(simosi7::kFgSystem, simosi7::kAppParameterMessage, simosi7::kAllChannels,
                  simosi7::kDeIdentifier, ZelSimBytes(s.identifier.begin(), s.identifier.end()));
        else if (t.app == simosi7::kAppParameterAssignment && t.de == simosi7::kDeOsi2Address)
        {
            if (!need(1) || t.data[0] > kMaxOsi2Address)
                return;
            s.osi2Address = t.data[0];
            ++s.osi2AddressChanges;
            Log("OSI 2 address is now " + std::to_string(s.osi2Address));
        }
        else if (t.app == simosi7::kAppParameterAssignment && t.de == simosi7::kDeAddressAssignment)
        {
            if (t.channel != s.osi2Address && t.channel != simosi7::kAllChannels)
                return;
            if (!need(4))
                return;
            ++s.addressAssignments;
            s.assignmentP1 = t.data[1];
            s.assignmentP2 = t.data[2];
            s.osi7Address = t.data[3];
        }
        else if (t.app == simosi7::kAppCommand && t.de == simosi7::kDeFirmwareUpload)
        {
            if ((t.channel != s.osi7Address && t.channel != simosi7::kAllChannels) || !need(3))
                return;
            ++s.uploadCommands;
            s.uploadPortId = t.data[0];
            s.uploadBaudCode = t.data[1];
            s.uploadPortFeatures = t.data[2];
            // The device leaves TLS at once (the master sees the link drop), restarts into its
            // flasher and listens after a pause.
            s.mode = ZelSimMode::SwitchingToFlasher;
            answerQueue.clear();
            SyncCounts();
            Log("firmware upload mode: flasher listens in " + std::to_string(cfg.flasherStartMs) + " ms");
            After(cfg.flasherStartMs, [this] { EnterFlasher(); });
        }
    }

    // --- flasher ---
    void EnterFlasher()
    {
        if (s.mode != ZelSimMode::SwitchingToFlasher)
            return;
        s.mode = ZelSimMode::Flasher;
        s.flasherActive = true;
        osl.Reset();
        Log("flasher listening");
    }

    void ReturnToLink()
    {
        if (s.mode != ZelSimMode::Restarting)
            return;
        s.mode = ZelSimMode::Link;
        s.linkState = ZelSimLinkState::NotReset;
        fcbValid = false;
        lastAnswer.clear();
        ft12.Reset();
        answerQueue.clear();
        SyncCounts();
        Log("restarted in normal operation");
    }

    void FlasherSend(bool accept)
    {
        if (!accept)
            ++s.flasherRefusals;
        if (dropFlasherNext > 0)
        {
            --dropFlasherNext;
            Log(std::string("flasher tx DROPPED ") + (accept ? "06" : "15"));
            return;
        }
        ZelSimBytes bytes{accept ? simosl::kAck : simosl::kNak};
        if (accept && cfg.flasherAckWithFF)
            bytes.push_back(kAckFiller);
        Log(std::string("flasher tx ") + (accept ? (cfg.flasherAckWithFF ? "06 FF" : "06") : "15"));
        Transmit(std::move(bytes), &s.flasherSent);
    }

    // A frame the flasher would carry out: refused instead while the refusal fault lasts.
    bool Refused()
    {
        if (refuseNext <= 0)
            return false;
        --refuseNext;
        FlasherSend(false);
        return true;
    }

    void OnFlasherUnit(const simosl::Unit& u, ZelSimClock::time_point now)
    {
        Record(s.flasherReceived, ZelSimFrame{u.raw, now});
        Log("flasher rx " + simosl::Describe(u));
        if (flasherSilent)
            return;
        if (u.kind == simosl::Unit::Kind::Enquiry)
        {
            ++s.enquiries;
            if (!Refused())
                FlasherSend(true);
            return;
        }
        if (u.kind != simosl::Unit::Kind::Frame || !u.checksumOk)
        {
            FlasherSend(false);
            return;
        }
        const bool block24 = s.product == kProduct24Bit;
        const std::uint8_t blockCommand = block24 ? simosl::kCmdBlock24 : simosl::kCmdBlock32;
        const std::size_t addressBytes = block24 ? 3 : 4;
        if ((u.command == simosl::kCmdEraseAA || u.command == simosl::kCmdEraseAB) && u.payload.empty())
        {
            if (Refused())
                return;
            // The erase keeps the device busy; what arrives meanwhile is lost.
            flasherBusyUntil = now + Ms(cfg.eraseMs);
            const int command = u.command;
            After(cfg.eraseMs,
                  [this, command]
                  {
                      flash.Erase();
                      ++s.erases;
                      s.lastEraseCommand = command;
                      FlasherSend(true);
                  });
        }
        else if (u.command == simosl::kCmdReset && u.payload.empty())
        {
            if (Refused())
                return;
            ++s.flasherResets;
            FlasherSend(true);
            s.mode = ZelSimMode::Restarting;
            s.flasherActive = false;
            After(cfg.restartMs, [this] { ReturnToLink(); });
        }
        else if (u.command == blockCommand && u.payload.size() > addressBytes)
        {
            std::uint64_t address = 0;
            for (std::size_t i = 0; i < addressBytes; ++i)
                address = (address << 8) | u.payload[i];
            const std::size_t length = u.payload.size() - addressBytes;
            if (address + length > (block24 ? kAddressSpace24 : kAddressSpace32))
            {
                FlasherSend(false);
                return;
            }
            if (Refused())
                return;
            flash.Program(address, ZelSimBytes(u.payload.begin() + static_cast<std::ptrdiff_t>(addressBytes),
                                               u.payload.end()));
            ++s.blocksWritten;
            FlasherSend(true);
        }
        else
            FlasherSend(false);
    }

    // --- the thread ---
    void OnBytes(const std::uint8_t* bytes, std::size_t count, ZelSimClock::time_point now)
    {
        if (s.mode == ZelSimMode::Flasher)
        {
            if (now < flasherBusyUntil)
            {
                Log("flasher busy, " + std::to_string(count) + " bytes lost");
                return;
            }
            std::vector<simosl::Unit> units;
            osl.Feed(bytes, count, units);
            lastRx = now;
            for (const auto& u : units)
                OnFlasherUnit(u, now);
            return;
        }
        std::vector<simft12::Telegram> telegrams;
        ft12.Feed(bytes, count, telegrams, s.badFrames);
        lastRx = now;
        for (const auto& t : telegrams)
            OnLinkTelegram(t);
    }

    // An incomplete frame whose sender went quiet.
    void CheckAbandoned(ZelSimClock::time_point now)
    {
        if (now - lastRx < kAbandonedFrameGap)
            return;
        if (ft12.HasPartial())
        {
            ft12.Reset();
            ++s.badFrames;
        }
        if (osl.HasPartial())
        {
            const simosl::Unit u = osl.TakePartial();
            if (s.mode == ZelSimMode::Flasher)
                OnFlasherUnit(u, now); // refused: a cut frame is no command
        }
    }

    void ReadOpenerEvents()
    {
        if (inotifyFd < 0)
            return;
        alignas(inotify_event) char buf[4096];
        for (;;)
        {
            const ssize_t n = ::read(inotifyFd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (char* p = buf; p < buf + n;)
            {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->mask & IN_OPEN)
                    ++s.slaveOpeners;
                if (e->mask & IN_CLOSE)
                    s.slaveOpeners = std::max(0, s.slaveOpeners - 1);
                p += sizeof(inotify_event) + e->len;
            }
            if (s.slaveOpeners == 0 && slaveKeep >= 0)
            {
                // An opener's TIOCEXCL outlives its close while our slave stays open; lift it so the
                // next opener (the flasher port after the link port) gets in without root.
                ::ioctl(slaveKeep, TIOCNXCL);
                ft12.Reset();
                osl.Reset();
            }
        }
    }

    void Run()
    {
        std::unique_lock<std::mutex> guard(lock);
        std::uint8_t buf[4096];
        while (!stopping)
        {
            if (vanishRequested)
            {
                CloseFd(master);
                CloseFd(slaveKeep);
                s.mode = ZelSimMode::Vanished;
                s.flasherActive = false;
                vanishRequested = false;
                timers.clear();
                Log("vanished");
                changed.notify_all();
            }
            auto now = ZelSimClock::now();
            while (!timers.empty() && timers.begin()->first <= now)
            {
                auto action = std::move(timers.begin()->second);
                timers.erase(timers.begin());
                action();
            }
            CheckAbandoned(now);
            changed.notify_all();

            int timeout = -1;
            if (!timers.empty())
                timeout =
                    std::max(0, static_cast<int>(std::chrono::ceil<Ms>(timers.begin()->first - now).count()));
            if (ft12.HasPartial() || osl.HasPartial())
            {
                const int gap = std::max(
                    0, static_cast<int>(std::chrono::ceil<Ms>(lastRx + kAbandonedFrameGap - now).count()));
                timeout = timeout < 0 ? gap : std::min(timeout, gap);
            }

            pollfd fds[3] = {{wakeFd, POLLIN, 0}, {master, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
            guard.unlock();
            const int r = ::poll(fds, 3, timeout);
            guard.lock();
            if (r < 0)
                continue;
            if (fds[0].revents & POLLIN)
            {
                std::uint64_t v;
                while (::read(wakeFd, &v, sizeof v) > 0)
                {
                }
            }
            // Opens are read before data: the open of a product happens before its first write.
            ReadOpenerEvents();
            if (master >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            {
                for (;;)
                {
                    const ssize_t n = ::read(master, buf, sizeof buf);
                    if (n > 0)
                    {
                        OnBytes(buf, static_cast<std::size_t>(n), ZelSimClock::now());
                        continue;
                    }
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0 && errno == EAGAIN)
                        break;
                    // EIO cannot happen while our slave is open; if it does, do not spin on it.
                    guard.unlock();
                    ::usleep(10000);
                    guard.lock();
                    break;
                }
            }
        }
    }

    void Wake() const
    {
        if (wakeFd >= 0)
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
        }
    }

    void InitState()
    {
        s = ZelSimSnapshot{};
        s.mode = ZelSimMode::Link;
        s.linkState = ZelSimLinkState::NotReset;
        s.osi2Address = cfg.osi2Address;
        s.osi7Address = cfg.osi7Address;
        for (int image : kImages)
            s.lamps[image] = LampFromState(0);
        s.currentImage = cfg.initialImage;
        s.lamps[cfg.initialImage] = LampFromState(cfg.initialImageState);
        s.intensity = cfg.intensity;
        s.defects = cfg.defects;
        s.currentRed = cfg.currentRed;
        s.currentYellow = cfg.currentYellow;
        s.currentGreen = cfg.currentGreen;
        s.product = cfg.product;
        s.hardwareMinor = cfg.hardwareMinor;
        s.hardwareRevision = cfg.hardwareRevision;
        s.softwareMajor = cfg.softwareMajor;
        s.softwareMinor = cfg.softwareMinor;
        s.softwareRelease = cfg.softwareRelease;
        s.identifier = cfg.identifier;
    }

    void CloseAll()
    {
        CloseFd(inotifyFd); // first, so our own closes are not counted
        CloseFd(master);
        CloseFd(slaveKeep);
        CloseFd(wakeFd);
        if (linkCreated)
        {
            ::unlink(cfg.linkPath.c_str());
            linkCreated = false;
        }
    }
};

ZelSimulator::ZelSimulator(ZelSimConfig cfg) : m_impl(std::make_unique<Impl>(std::move(cfg)))
{
    m_impl->InitState();
    m_impl->s.mode = ZelSimMode::Vanished;
}

ZelSimulator::~ZelSimulator()
{
    Stop();
}

bool ZelSimulator::Start()
{
    Impl& d = *m_impl;
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.running)
        return false;
    d.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (d.master < 0 || ::grantpt(d.master) != 0 || ::unlockpt(d.master) != 0 ||
        ::ptsname_r(d.master, name, sizeof name) != 0)
    {
        d.CloseAll();
        return false;
    }
    d.slavePath = name;
    ::fcntl(d.master, F_SETFL, ::fcntl(d.master, F_GETFL) | O_NONBLOCK);
    // Raw from the start: no echo of the product's writes, no line editing, before it configures.
    d.slaveKeep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios tio{};
    if (d.slaveKeep < 0 || ::tcgetattr(d.slaveKeep, &tio) != 0)
    {
        d.CloseAll();
        return false;
    }
    ::cfmakeraw(&tio);
    ::tcsetattr(d.slaveKeep, TCSANOW, &tio);
    d.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.wakeFd < 0)
    {
        d.CloseAll();
        return false;
    }
    // Without inotify (instances exhausted) the simulator works on, only without knowing openers.
    d.inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (d.inotifyFd >= 0 && ::inotify_add_watch(d.inotifyFd, name, IN_OPEN | IN_CLOSE) < 0)
        CloseFd(d.inotifyFd);
    d.openersKnown = d.inotifyFd >= 0;
    if (!d.cfg.linkPath.empty())
    {
        struct stat st
        {
        };
        if (::lstat(d.cfg.linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(d.cfg.linkPath.c_str());
        if (::symlink(name, d.cfg.linkPath.c_str()) != 0)
        {
            d.CloseAll();
            return false;
        }
        d.linkCreated = true;
    }
    d.InitState();
    d.started = ZelSimClock::now();
    d.lastRx = d.started;
    d.stopping = false;
    d.running = true;
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

void ZelSimulator::Stop()
{
    Impl& d = *m_impl;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        if (!d.running)
            return;
        d.stopping = true;
    }
    d.Wake();
    d.thread.join();
    std::lock_guard<std::mutex> guard(d.lock);
    d.running = false;
    d.timers.clear();
    d.CloseAll();
    d.s.mode = ZelSimMode::Vanished;
    d.s.flasherActive = false;
    d.changed.notify_all();
}

std::string ZelSimulator::SlavePath() const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->slavePath;
}

void ZelSimulator::DropNextAnswers(int n)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->dropNext = std::max(0, n);
}

void ZelSimulator::SetDropRatio(double share, unsigned seed)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->dropRatio = share;
    m_impl->rng.seed(seed);
}

void ZelSimulator::CorruptNextAnswer()
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->corruptNext = true;
}

void ZelSimulator::SendNoise(const ZelSimBytes& bytes)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->Log("noise tx " + std::to_string(bytes.size()) + " bytes");
    m_impl->WriteNow(bytes);
}

void ZelSimulator::SetNoiseBeforeAnswers(double share, unsigned seed)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->noiseRatio = share;
    m_impl->noiseRng.seed(seed);
}

void ZelSimulator::SetAnswerDelayMs(int ms)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->delayMs = std::max(0, ms);
}

void ZelSimulator::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->silent = silent;
}

void ZelSimulator::Vanish()
{
    Impl& d = *m_impl;
    std::unique_lock<std::mutex> guard(d.lock);
    if (!d.running || d.master < 0)
        return;
    d.vanishRequested = true;
    d.Wake();
    d.changed.wait(guard, [&d] { return !d.vanishRequested || d.stopping || !d.running; });
}

void ZelSimulator::RefuseNextFlasherAnswers(int n)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->refuseNext = std::max(0, n);
}

void ZelSimulator::DropNextFlasherAnswers(int n)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->dropFlasherNext = std::max(0, n);
}

void ZelSimulator::SetFlasherSilent(bool silent)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->flasherSilent = silent;
}

void ZelSimulator::SetDefects(const std::vector<int>& imageCodes)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->s.defects = imageCodes;
}

void ZelSimulator::SetCurrents(int red, int yellow, int green)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->s.currentRed = red;
    m_impl->s.currentYellow = yellow;
    m_impl->s.currentGreen = green;
}

ZelSimSnapshot ZelSimulator::Snapshot() const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->s;
}

bool ZelSimulator::WaitFor(const std::function<bool(const ZelSimSnapshot&)>& pred,
                           std::chrono::milliseconds timeout) const
{
    Impl& d = *m_impl;
    std::unique_lock<std::mutex> guard(d.lock);
    return d.changed.wait_for(guard, timeout, [&] { return pred(d.s); });
}

void ZelSimulator::ClearRecord()
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    ZelSimSnapshot& s = m_impl->s;
    s.received.clear();
    s.sent.clear();
    s.statusRequests = s.resets = s.polls = s.userData = s.broadcasts = s.repetitions = 0;
    s.foreignFrames = s.badFrames = s.answersDropped = s.noiseBursts = s.malformedTelegrams = 0;
    s.telegrams.clear();
    s.answers.clear();
    s.flasherReceived.clear();
    s.flasherSent.clear();
    s.enquiries = s.erases = s.blocksWritten = s.flasherRefusals = s.flasherResets = 0;
}

ZelSimBytes ZelSimulator::ReadFlash(std::uint32_t address, std::size_t length) const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->flash.Read(address, length);
}

std::map<std::uint32_t, ZelSimBytes> ZelSimulator::FlashSegments() const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->flash.Segments();
}

bool ZelSimulator::WriteFlash(const std::string& path) const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    const bool binary = path.size() >= 4 && path.compare(path.size() - 4, 4, ".bin") == 0;
    return binary ? m_impl->flash.WriteBinary(path)
                  : m_impl->flash.WriteSRecords(path, m_impl->s.product == kProduct24Bit ? 3 : 4);
}
