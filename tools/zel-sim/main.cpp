// zel-sim: a simulated ZEL traffic-light controller on a pseudo-terminal, for trying Sarvik without a
// device. Prints the slave path, serves it until SIGINT or SIGTERM, takes commands on standard input
// (defects, faults, statistics), on SIGUSR1 and at exit writes the flasher's memory to the --flash-out
// file, and on SIGUSR2 and at exit prints what it counted (the faults it injected, the link traffic).
//
// The options are a table read by the tools' CommandLine (tools/common/commandline.h).
//
// Threads: the main thread parses options and then waits for signals (blocked in every thread, read
// through a signalfd), standard input and the vanish time; the simulator runs on its own thread.

#include "settings/appidentity.h"
#include "sim/zelsimulator.h"
#include "tools/common/commandline.h"
#include "tools/common/valuecheck.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <linux/magic.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace
{
// What the options set: the simulator's configuration and the faults applied once it runs.
struct Settings
{
    // Handed to the simulator's constructor, so it must be complete before that. The members below
    // it, apart from flashOut and vanishAfterMs, are applied through the simulator's setters once
    // it has started.
    ZelSimConfig cfg;
    // Empty when no flash file is wanted; Run::WriteFlash then does nothing.
    std::string flashOut;
    // Shares from 0 to 1, as ParseShare enforces; the default of 0 injects nothing.
    double dropRatio = 0.0, corruptRatio = 0.0, noiseRatio = 0.0;
    int seed = 1, dropNext = 0, corruptNext = 0, delayMs = 0, refuseNext = 0, dropFlasherNext = 0;
    // -1 means the line is not closed by time. 0 is a real value: the line closes on the first
    // pass of main's loop.
    int vanishAfterMs = -1;
    bool silent = false, flasherSilent = false;
};

// Declared ahead because the operations in kOptions call these functions, whose definitions come
// after the table.
bool ParseInt(const char* text, long low, long high, int& out);
bool ParseShare(const char* text, double& out);
bool ParseList(const char* text, char sep, std::size_t count, long low, long high, std::vector<int>& out);
bool ParseIdentifier(const char* text, std::array<std::uint8_t, 12>& out);
bool KnownRate(int rate);

// Sets a flag of the settings; the operation of an option without a value.
template <typename T, T Settings::*Member, T Value> bool SetFlag(Settings& s, const char*)
{
    // Member and value are template arguments, so each use yields a plain function that fits
    // Option::apply. The text argument goes unused, since a flag has no value.
    s.*Member = Value;
    return true;
}
// The counterpart of SetFlag for flags inside Settings::cfg, which a pointer to a member of
// Settings cannot reach. Value may also be false: --no-command-replies switches off a member in
// this way.
template <bool ZelSimConfig::*Member, bool Value> bool SetConfigFlag(Settings& s, const char*)
{
    s.cfg.*Member = Value;
    return true;
}
// "MIN.REV" into two members of the configuration, "A.B.C" into three.
template <int ZelSimConfig::*A, int ZelSimConfig::*B> bool SetVersion(Settings& s, const char* v)
{
    // Parsed into a local list first, so the configuration changes only when the whole text is
    // valid. "2.7" sets 2 and 7; "2" and "2.7.1" are refused by the count, "2.256" by the range.
    std::vector<int> list;
    if (!ParseList(v, '.', 2, 0, 255, list))
        return false;
    s.cfg.*A = list[0];
    s.cfg.*B = list[1];
    return true;
}
// The number of members named in the angle brackets selects between the two overloads: two for the
// one above, three for this one.
template <int ZelSimConfig::*A, int ZelSimConfig::*B, int ZelSimConfig::*C>
bool SetVersion(Settings& s, const char* v)
{
    std::vector<int> list;
    if (!ParseList(v, '.', 3, 0, 255, list))
        return false;
    s.cfg.*A = list[0];
    s.cfg.*B = list[1];
    s.cfg.*C = list[2];
    return true;
}

// One option: its row of the help (CommandLine) and what a value does to the settings (false: the
// value is invalid). A flag's operation gets an empty value.
struct Option
{
    // Its long name is also the key by which main fetches the option's values.
    OptionSpec row;
    // A plain function pointer, so a lambda in the table must not capture anything; whatever it
    // needs comes in through s.
    bool (*apply)(Settings& s, const char* value);
};

// Columns: {long name, letter, value, help (lines after the first begin with a newline), missing-value
// error, section heading (starts a new section of the help when not null)}, operation.
const Option kOptions[] = {
    {{"link", 0, "PATH", "make PATH a symlink to the slave (removed at exit)", nullptr, "Line"},
     [](Settings& s, const char* v)
     {
         s.cfg.linkPath = v;
         return true;
     }},
    {{"osi2", 0, "N", "OSI 2 (link) address, 0..254 (default 1)"},
     [](Settings& s, const char* v)
     { return ParseInt(v, DeviceRanges::kOsi2Min, DeviceRanges::kOsi2Max, s.cfg.osi2Address); }},
    {{"osi7", 0, "N", "OSI 7 (DE) address, 0..255 (default 1)"},
     [](Settings& s, const char* v)
     { return ParseInt(v, DeviceRanges::kOsi7Min, DeviceRanges::kOsi7Max, s.cfg.osi7Address); }},
    {{"baud", 0, "N",
      "rate the device listens at on the link (default 9600); while the line\nruns at another it answers "
      "nothing; 0: any rate"},
     [](Settings& s, const char* v)
     { return ParseInt(v, 0, 115200, s.cfg.linkRate) && KnownRate(s.cfg.linkRate); }},
    {{"pace", 0, nullptr,
      "pace the line to the rate the product set: 11 bit times a byte on the\nTLS link (8E1), 10 for the "
      "flasher (8N1); without it as fast as the\npseudo-terminal goes"},
     SetConfigFlag<&ZelSimConfig::pace, true>},
    {{"product", 0, "N",
      "product code = hardware major version: 2 (24-bit flasher addresses,\nerase AA) or 3 (32-bit, erase "
      "AB) "
      "(default 2)",
      nullptr, "Device"},
     [](Settings& s, const char* v) { return ParseInt(v, 2, 3, s.cfg.product); }},
    {{"hw-version", 0, "MIN.REV", "hardware minor and revision (default 1.0)"},
     SetVersion<&ZelSimConfig::hardwareMinor, &ZelSimConfig::hardwareRevision>},
    {{"sw-version", 0, "A.B.C", "software major, minor, release (default 1.0.0)"},
     SetVersion<&ZelSimConfig::softwareMajor, &ZelSimConfig::softwareMinor, &ZelSimConfig::softwareRelease>},
    {{"sw-version-after-flash", 0, "A.B.C",
      "software version it reports after a completed flash (erase and\nblocks) and the flasher's reset "
      "(default: unchanged)"},
     SetVersion<&ZelSimConfig::flashedSoftwareMajor, &ZelSimConfig::flashedSoftwareMinor,
                &ZelSimConfig::flashedSoftwareRelease>},
    {{"identifier", 0, "HEX", "12-byte unique identifier, 24 hex digits"},
     [](Settings& s, const char* v) { return ParseIdentifier(v, s.cfg.identifier); }},
    {{"defects", 0, "LIST",
      "defective image codes, comma-separated (e.g. 107,109); a defective\nlamp draws no current"},
     [](Settings& s, const char* v)
     {
         // ParseList refuses an empty text, because its one item has no digits, so the empty list
         // is handled apart: --defects with an empty value means no defects. A repeated option
         // replaces the earlier list, as both ways clear it first.
         if (*v != '\0')
             return ParseList(v, ',', 0, 0, 255, s.cfg.defects);
         s.cfg.defects.clear();
         return true;
     }},
    {{"currents", 0, "R,Y,G",
      "current of red, yellow, green while lit, in 0.1 mA (default\n1234,567,890); the meters read it for "
      "the "
      "lit heads only"},
     [](Settings& s, const char* v)
     {
         // The order is fixed as red, yellow, green, and a partial list is refused: "1234,567"
         // leaves all three currents as they were.
         std::vector<int> list;
         if (!ParseList(v, ',', 3, 0, 65535, list))
             return false;
         s.cfg.currentRed = list[0];
         s.cfg.currentYellow = list[1];
         s.cfg.currentGreen = list[2];
         return true;
     }},
    {{"intensity", 0, "N", "intensity level reported (100 full, 10 dim; default 100)"},
     [](Settings& s, const char* v) { return ParseInt(v, 0, 255, s.cfg.intensity); }},
    {{"no-command-replies", 0, nullptr, "do not answer setpoint and intensity commands with a command reply"},
     SetConfigFlag<&ZelSimConfig::commandReplies, false>},
    {{"erase-ms", 0, "N", "time an erase takes before its answer, up to 10000 (default 500)", nullptr,
      "Flasher"},
     [](Settings& s, const char* v) { return ParseInt(v, 0, 10000, s.cfg.eraseMs); }},
    {{"flasher-start-ms", 0, "N", "pause from the upload command until the flasher listens (default 1000)"},
     [](Settings& s, const char* v) { return ParseInt(v, 0, 60000, s.cfg.flasherStartMs); }},
    {{"ack-ff", 0, nullptr, "answer accepted flasher frames with 06 FF instead of 06"},
     SetConfigFlag<&ZelSimConfig::flasherAckWithFF, true>},
    {{"ignore-switch", 0, nullptr, "take the firmware upload command but keep the link (no flasher starts)"},
     SetConfigFlag<&ZelSimConfig::ignoreUploadCommand, true>},
    {{"flash-out", 0, "FILE", "write the flash at exit and on SIGUSR1 (.bin raw, else S-records)"},
     [](Settings& s, const char* v)
     {
         // Merely stored here; main tests whether the path can be written after all options have
         // been applied.
         s.flashOut = v;
         return true;
     }},
    {{"start-in-flasher", 0, nullptr,
      "start in the flasher (as a device with an incomplete image), for the\n--product given, at the "
      "--flasher-baud rate"},
     SetConfigFlag<&ZelSimConfig::startInFlasher, true>},
    {{"flasher-baud", 0, "N", "rate the flasher listens at with --start-in-flasher (default 9600)"},
     [](Settings& s, const char* v)
     { return ParseInt(v, 1, 115200, s.cfg.flasherRate) && KnownRate(s.cfg.flasherRate); }},
    {{"state-file", 0, "FILE",
      "keep in FILE whether the device is in its flasher: from the moment the\nflasher listens until its "
      "reset command; a later start with the same\nFILE starts in the flasher (at the rate it listened at)"},
     [](Settings& s, const char* v)
     {
         s.cfg.stateFile = v;
         return true;
     }},
    {{"drop-ratio", 0, "SHARE", "drop this share (0..1) of the link answers", nullptr,
      "Faults (counted; printed at exit and on SIGUSR2)"},
     [](Settings& s, const char* v) { return ParseShare(v, s.dropRatio); }},
    {{"drop-next", 0, "N", "drop the next N link answers"},
     [](Settings& s, const char* v) { return ParseInt(v, 0, 1000000, s.dropNext); }},
    {{"corrupt-ratio", 0, "SHARE", "flip a byte in this share (0..1) of the link answers (bad checksum)"},
     [](Settings& s, const char* v) { return ParseShare(v, s.corruptRatio); }},
    {{"corrupt-next", 0, "N", "flip a byte in each of the next N link answers"},
     [](Settings& s, const char* v) { return ParseInt(v, 0, 1000000, s.corruptNext); }},
    {{"noise-ratio", 0, "SHARE", "before this share (0..1) of the link answers send 1 to 8 random bytes"},
     [](Settings& s, const char* v) { return ParseShare(v, s.noiseRatio); }},
    {{"seed", 0, "N", "seed of the drop, corruption and noise shares (default 1)"},
     [](Settings& s, const char* v) { return ParseInt(v, 0, 0x7FFFFFFF, s.seed); }},
    {{"delay-ms", 0, "N", "send every answer N ms late"},
     [](Settings& s, const char* v) { return ParseInt(v, 0, 60000, s.delayMs); }},
    {{"silent", 0, nullptr, "never answer on the link (telegrams are recorded, not executed)"},
     SetFlag<bool, &Settings::silent, true>},
    {{"vanish-after-ms", 0, "N", "close the line N ms after the start: the product sees a hang-up"},
     [](Settings& s, const char* v) { return ParseInt(v, 0, 0x7FFFFFFF, s.vanishAfterMs); }},
    {{"refuse-next", 0, "N", "refuse (0x15) the next N flasher frames that would be accepted"},
     [](Settings& s, const char* v) { return ParseInt(v, 0, 1000000, s.refuseNext); }},
    {{"drop-flasher-next", 0, "N", "withhold the next N flasher answers"},
     [](Settings& s, const char* v) { return ParseInt(v, 0, 1000000, s.dropFlasherNext); }},
    {{"flasher-silent", 0, nullptr, "the flasher never answers"},
     SetFlag<bool, &Settings::flasherSilent, true>},
    {{"flasher-delay-ms", 0, "N", "send every flasher answer N ms late (link answers not)"},
     [](Settings& s, const char* v) { return ParseInt(v, 0, 60000, s.cfg.flasherDelayMs); }},
    {{"verbose", 'v', nullptr, "log every telegram received and sent, decoded, on stderr", nullptr, "Other"},
     SetConfigFlag<&ZelSimConfig::verbose, true>},
};

// Commands read from standard input, one per line; columns: command, help.
constexpr const char* kCommandTexts[][2] = {
    {"defects LIST|none", "set the defective image codes"},
    {"currents R,Y,G", "set the currents of the lit heads (0.1 mA)"},
    {"drop N", "drop the next N link answers"},
    {"corrupt N", "corrupt the next N link answers"},
    {"noise HEX", "write these bytes on the line at once (e.g. noise 68 FF 00)"},
    {"silent on|off", "stop or resume answering on the link"},
    {"refuse N", "refuse the next N flasher frames"},
    {"drop-flasher N", "withhold the next N flasher answers"},
    {"flasher-silent on|off", "silence or wake the flasher"},
    {"flasher-delay N", "send the flasher's answers N ms late from now on (0: at once)"},
    {"vanish", "close the line: the product sees a hang-up"},
    {"flash", "write the --flash-out file now"},
    {"stats", "print the counts (as at exit)"},
};

// The lines after the option table: the commands on standard input and what is printed.
std::string Footer()
{
    // Built from kCommandTexts, so a command added to Run::Command appears in the help only when
    // it gets a row there as well. The two sample lines at the end have to be kept in step with
    // PrintCounts by hand.
    std::string text = "Commands on standard input, one per line:\n";
    char line[256];
    for (const auto& c : kCommandTexts)
    {
        // The size limit cuts a row that is too long for the buffer instead of writing past it;
        // the padding to 24 columns lines up the help texts.
        std::snprintf(line, sizeof line, "  %-24s %s\n", c[0], c[1]);
        text += line;
    }
    text += "\nAt exit and on SIGUSR2 it prints on stdout:\n"
            "  faults: drops=N corruptions=N noise-bursts=N noise-bytes=N flasher-refusals=N "
            "flasher-drops=N\n"
            "  link: status-requests=N resets=N polls=N user-data=N repetitions=N bad-frames=N "
            "answers-sent=N\n";
    return text;
}

// Base 0 lets the prefix choose the base: "16", "0x10" and "020" all give 16. The noise command
// relies on this. On failure out keeps its old value. The bounds must fit an int, because the
// result is cast after the range test.
bool ParseInt(const char* text, long low, long high, int& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    // Four ways to fail: a number too large for long (errno), no digits at all (end did not move),
    // text left over as in "12x", and a value outside the bounds, which are themselves allowed.
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Assigned in main before the options are applied, so --baud overrides it.
constexpr int kDefaultLinkRate = 9600;
// The rates a serial port can be set to (and 0, any rate).
constexpr int kRates[] = {0, 110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Completes ParseInt's range test for the rate options: 9601 lies within 0..115200 but is refused
// here. The 0 in the list is reachable through --baud alone, since --flasher-baud is parsed with a
// lower bound of 1.
bool KnownRate(int rate)
{
    for (int r : kRates)
        if (r == rate)
            return true;
    return false;
}

// Writes out even when it returns false, so a caller must not use the value then; main ends the
// program in that case. "nan", which strtod accepts, is refused because it fails both comparisons.
bool ParseShare(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= 0.0 && out <= 1.0;
}

// "a,b,c" or "a.b.c" into exactly `count` integers within the range (any number for count 0).
bool ParseList(const char* text, char sep, std::size_t count, long low, long high, std::vector<int>& out)
{
    // Whatever the caller had in out is dropped, and after a failure it may hold the items read so
    // far. Callers that must keep their old values on bad input therefore pass a list of their
    // own.
    out.clear();
    std::string s(text);
    std::size_t start = 0;
    while (true)
    {
        // For "107,109" the first search finds the comma at 3 and takes "107"; start becomes 4,
        // the next search finds none, and the rest, "109", is the last item. An empty item, as in
        // "1,,2" or after a trailing separator, is refused by ParseInt.
        const std::size_t at = s.find(sep, start);
        int v = 0;
        if (!ParseInt(s.substr(start, at == std::string::npos ? std::string::npos : at - start).c_str(), low,
                      high, v))
            return false;
        out.push_back(v);
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    // The count is compared after the whole text is parsed, so too many items are refused just
    // like too few.
    return count == 0 || out.size() == count;
}

// The first pair of digits becomes out[0]. A bad pair further on leaves the bytes before it
// already written, which does no harm as main then stops with a usage error.
bool ParseIdentifier(const char* text, std::array<std::uint8_t, 12>& out)
{
    if (std::strlen(text) != 24)
        return false;
    for (std::size_t i = 0; i < 12; ++i)
    {
        // A terminated copy of two characters keeps strtol from running on into the next pair.
        // "0A" gives 10; with "1G" the conversion stops at the G, so end is not at the terminator
        // and the text is refused.
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        char* end = nullptr;
        const long v = std::strtol(pair, &end, 16);
        if (*end != '\0')
            return false;
        out[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

// Matches the lower-case words exactly; on any other text out is left unchanged.
bool ParseOnOff(const std::string& word, bool& out)
{
    if (word == "on")
        out = true;
    else if (word == "off")
        out = false;
    else
        return false;
    return true;
}

// Both lines are printed from one snapshot that the caller took. Their wording is repeated in
// Footer, so a changed field has to be changed there as well.
void PrintCounts(const ZelSimSnapshot& s)
{
    std::printf("faults: drops=%d corruptions=%d noise-bursts=%d noise-bytes=%d flasher-refusals=%d "
                "flasher-drops=%d\n",
                s.answersDropped, s.answersCorrupted, s.noiseBursts, s.noiseBytes, s.flasherRefusalsInjected,
                s.flasherAnswersDropped);
    std::printf("link: status-requests=%d resets=%d polls=%d user-data=%d repetitions=%d bad-frames=%d "
                "answers-sent=%zu\n",
                s.statusRequests, s.resets, s.polls, s.userData, s.repetitions, s.badFrames, s.sent.size());
    // Stdout is fully buffered when it goes to a pipe or file; without the flush, a program that
    // asked by SIGUSR2 or "stats" would not see the counts until much later.
    std::fflush(stdout);
}

// What the commands on standard input and the signals act on. It holds the simulator by reference,
// so it must not outlive it; main declares it after the simulator.
struct Run
{
    ZelSimulator& sim;
    std::string flashOut;

    void WriteFlash()
    {
        // Reached from the "flash" command, from SIGUSR1 and at exit. A failure is reported on
        // stderr and the simulator carries on.
        if (!flashOut.empty() && !sim.WriteFlash(flashOut))
            std::fprintf(stderr, "zel-sim: cannot write %s: %s\n", flashOut.c_str(), std::strerror(errno));
    }

    // One command line from standard input.
    void Command(const std::string& text)
    {
        std::istringstream in(text);
        std::string cmd, arg;
        in >> cmd;
        // A blank line is skipped without any reply.
        if (cmd.empty())
            return;
        // The rest of the line is one argument, inner spaces included, which "noise 68 FF 00"
        // needs. A command without an argument leaves arg empty.
        std::getline(in >> std::ws, arg);
        std::vector<int> list;
        int n = 0;
        bool on = false;
        // Starts true so that commands without an argument count as done; those with one overwrite
        // it with the result of their parsing.
        bool ok = true;
        // A count argument, handed to `set` when it parses.
        auto count = [&](void (ZelSimulator::*set)(int))
        {
            // The assignment inside the condition is intended: it keeps the result for the reply
            // at the end, and the simulator is called only with a number that parsed. "drop 3"
            // passes 3; "drop" alone is refused, as an empty text has no digits.
            if ((ok = ParseInt(arg.c_str(), 0, 1000000, n)))
                (sim.*set)(n);
        };
        auto onOff = [&](void (ZelSimulator::*set)(bool))
        {
            if ((ok = ParseOnOff(arg, on)))
                (sim.*set)(on);
        };
        if (cmd == "defects")
        {
            // An empty argument means the same as "none"; ParseList would refuse it.
            if (arg == "none" || arg.empty())
                sim.SetDefects({});
            else if ((ok = ParseList(arg.c_str(), ',', 0, 0, 255, list)))
                sim.SetDefects(list);
        }
        else if (cmd == "currents")
        {
            if ((ok = ParseList(arg.c_str(), ',', 3, 0, 65535, list)))
                sim.SetCurrents(list[0], list[1], list[2]);
        }
        else if (cmd == "drop")
            count(&ZelSimulator::DropNextAnswers);
        else if (cmd == "corrupt")
            count(&ZelSimulator::CorruptNextAnswers);
        else if (cmd == "refuse")
            count(&ZelSimulator::RefuseNextFlasherAnswers);
        else if (cmd == "drop-flasher")
            count(&ZelSimulator::DropNextFlasherAnswers);
        else if (cmd == "silent")
            onOff(&ZelSimulator::SetSilent);
        else if (cmd == "flasher-silent")
            onOff(&ZelSimulator::SetFlasherSilent);
        else if (cmd == "flasher-delay")
        {
            // Does not go through count because its limit is 60000 ms, as for --flasher-delay-ms,
            // and not 1000000.
            if ((ok = ParseInt(arg.c_str(), 0, 60000, n)))
                sim.SetFlasherAnswerDelayMs(n);
        }
        else if (cmd == "noise")
        {
            // The bytes are collected first and sent in a single call, so a line with a bad byte
            // in it sends nothing.
            ZelSimBytes bytes;
            std::istringstream hex(arg);
            std::string pair;
            while (ok && hex >> pair)
            {
                int v = 0;
                // The added "0x" makes ParseInt read the pair as hexadecimal: "68" gives 104, not
                // 68. "1FF" is 511 and exceeds 255, so it is refused and the loop ends. The 0 then
                // appended is not sent, because ok is false.
                ok = ParseInt(("0x" + pair).c_str(), 0, 255, v);
                bytes.push_back(static_cast<std::uint8_t>(v));
            }
            // Also turns ok false when no byte was given, so that a bare "noise" is answered as an
            // invalid argument.
            if ((ok = ok && !bytes.empty()))
                sim.SendNoise(bytes);
        }
        else if (cmd == "vanish")
            sim.Vanish();
        else if (cmd == "flash")
            WriteFlash();
        else if (cmd == "stats")
            PrintCounts(sim.Snapshot());
        else
        {
            // Returns at once, because neither of the two replies below fits an unknown command.
            std::fprintf(stderr, "zel-sim: unknown command: %s (see zel-sim --help)\n", cmd.c_str());
            return;
        }
        // The replies go to stderr, which leaves stdout to the slave path and the counts, for a
        // program that reads them.
        if (!ok)
            std::fprintf(stderr, "zel-sim: invalid argument of %s: %s\n", cmd.c_str(), arg.c_str());
        else
            std::fprintf(stderr, "zel-sim: done: %s\n", text.c_str());
    }
};
} // namespace

// The order matters: options, a trial of the flash path, blocked signals, the simulator's start,
// the faults, and only then the slave path on stdout. The loop afterwards handles signals,
// commands and the vanish time until a signal ends it.
int main(int argc, char** argv)
{
    // A file size limit (ulimit -f) would end the program by SIGXFSZ at the first write past it;
    // ignored, the write fails with EFBIG and is reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    Settings settings;
    ZelSimConfig& cfg = settings.cfg;
    cfg.linkRate = kDefaultLinkRate;

    // Must outlive command and line, since the specification gets a bare pointer to its
    // characters.
    const std::string footer = Footer();
    CommandSpec command{
        "zel-sim",
        "Usage: zel-sim [options]",
        "A simulated ZEL traffic-light controller (TLS secondary station and firmware flasher) on a\n"
        "pseudo-terminal. Prints the slave path on stdout; runs until SIGINT or SIGTERM.",
        {},
        footer.c_str(),
        "this text",
        24,
        AppIdentity::kVersion};
    // The parser and help take their rows from the same table that the loop below applies, so an
    // option needs a single entry there to be known in both places.
    for (const Option& o : kOptions)
        command.options.push_back(o.row);
    CommandLine line("zel-sim", command);
    auto usageError = [&line](const std::string& text) { return line.UsageError(text); };
    if (const auto status = line.ParseOrExit(argc - 1, argv + 1))
        return *status;
    if (!line.Operands().empty())
        return usageError("unexpected argument: " + line.Operands().front());
    // Table order; an option given twice takes its values in order, so the last one counts.
    for (const Option& o : kOptions)
    {
        // An option that was not given has no values here, so its default stays.
        for (const std::string& value : line.Values(o.row.name))
        {
            if (!o.apply(settings, value.c_str()))
                return usageError(std::string("invalid --") + o.row.name + ": " + value);
        }
    }
    // The flash file is written at exit; a path that cannot be written is refused now, not then.
    if (!settings.flashOut.empty())
    {
        // Only a regular file or a new one: a device node (/dev/full) or a kernel file (/proc/version)
        // opens for writing and fails only when the flash is written, at exit.
        struct stat st
        {
        };
        // Remembered because the trial open below creates a missing file, which has to be removed
        // again, while an existing one must stay.
        const bool existed = ::stat(settings.flashOut.c_str(), &st) == 0;
        if (existed && !S_ISREG(st.st_mode))
            return usageError("invalid --flash-out: " + settings.flashOut + ": not a regular file");
        struct statfs fs
        {
        };
        // A file that does not exist yet has no file system to ask about, so its folder is asked
        // instead. "out.bin" gives ".", "dir/out.bin" gives "dir", and for "/out.bin" the minimum
        // length of 1 keeps the "/" where the position 0 would give an empty name.
        const std::string folder = settings.flashOut.find('/') == std::string::npos
                                       ? std::string(".")
                                       : settings.flashOut.substr(0, std::max<std::size_t>(
                                                                         1, settings.flashOut.rfind('/')));
        // Files in procfs and sysfs can pass the test for a regular file, hence the look at the
        // file system itself. When statfs fails, nothing is refused here; the open below reports a
        // missing folder.
        if (::statfs(existed ? settings.flashOut.c_str() : folder.c_str(), &fs) == 0 &&
            (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC))
            return usageError("invalid --flash-out: " + settings.flashOut + ": a file of the kernel");
        // Opened without O_TRUNC, so the trial leaves the content of an existing file as it is.
        const int fd = ::open(settings.flashOut.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return usageError("invalid --flash-out: " + settings.flashOut + ": " + std::strerror(errno));
        ::close(fd);
        if (!existed)
            ::unlink(settings.flashOut.c_str());
    }
    // Has to be set before the simulator is constructed from cfg. Logging goes to stderr so that
    // it does not mix with the path and the counts on stdout.
    cfg.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

    // Blocked before the simulator's thread exists, so it inherits the mask and only the signalfd
    // takes them.
    sigset_t signals;
    sigemptyset(&signals);
    // SIGHUP is taken too, so that closing the terminal leads to the same orderly end as SIGTERM,
    // with the flash file and the counts written.
    for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP})
        sigaddset(&signals, sig);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A signalfd delivers just those signals that are blocked; left unblocked, they would take
    // their default action and end the program.
    const int sigFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (sigFd < 0)
    {
        std::fprintf(stderr, "zel-sim: cannot take signals: %s\n", std::strerror(errno));
        return 1;
    }

    ZelSimulator sim(cfg);
    if (!sim.Start())
    {
        std::fprintf(stderr, "zel-sim: cannot create the pseudo-terminal%s%s: %s\n",
                     cfg.linkPath.empty() ? "" : " or ", cfg.linkPath.c_str(), std::strerror(errno));
        return 1;
    }
    const Settings& s = settings;
    // The three shares get the same seed, so one --seed value sets them all. It is parsed with a
    // lower bound of 0, so the cast to unsigned keeps its value.
    sim.SetDropRatio(s.dropRatio, static_cast<unsigned>(s.seed));
    sim.SetCorruptRatio(s.corruptRatio, static_cast<unsigned>(s.seed));
    sim.SetNoiseBeforeAnswers(s.noiseRatio, static_cast<unsigned>(s.seed));
    sim.DropNextAnswers(s.dropNext);
    sim.CorruptNextAnswers(s.corruptNext);
    sim.SetAnswerDelayMs(s.delayMs);
    sim.SetSilent(s.silent);
    sim.RefuseNextFlasherAnswers(s.refuseNext);
    sim.DropNextFlasherAnswers(s.dropFlasherNext);
    sim.SetFlasherSilent(s.flasherSilent);

    // Printed after the faults are set, so a program that waits for this line finds them in force
    // when it opens the device. The flush matters when stdout is a pipe, where the line would
    // otherwise stay in the buffer while the loop runs.
    std::printf("%s\n", sim.SlavePath().c_str());
    std::fflush(stdout);

    Run run{sim, s.flashOut};
    // With the default of -1 this time has no meaning; vanishPending, false in that case, keeps it
    // from being used.
    const auto vanishAt = ZelSimClock::now() + std::chrono::milliseconds(s.vanishAfterMs);
    bool vanishPending = s.vanishAfterMs >= 0;
    bool stdinOpen = true;
    std::string pending; // a command line not yet complete
    for (;;)
    {
        // -1 lets poll wait without limit, as there is nothing to do until a signal or a command
        // comes.
        int timeout = -1;
        // Rounded up, because a remainder of 0.4 ms cut to 0 would make the loop spin until the
        // time has come. The lower limit of 0 matters once the time has passed: a negative timeout
        // would make poll wait for ever.
        if (vanishPending)
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(vanishAt - ZelSimClock::now()).count()));
        // poll skips an entry whose descriptor is -1 and leaves its revents at 0, which is how
        // standard input drops out after its end.
        pollfd fds[2] = {{sigFd, POLLIN, 0}, {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        // An interrupted wait goes on with the rest of the pass, where both revents are still 0.
        // Any other error leaves the loop and takes the normal way out below.
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
            break;
        // Judged by the clock and not by poll's result, since input or a signal may wake the loop
        // just as the time is reached. The flag is cleared so that the timed hang-up happens once.
        if (vanishPending && ZelSimClock::now() >= vanishAt)
        {
            vanishPending = false;
            sim.Vanish();
        }
        // A pipe whose writer has closed may report POLLHUP without POLLIN; the read must still
        // happen then, to learn of the end.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
        {
            char buf[512];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            // Without this flag, poll would report the ended input as ready on each pass and the
            // loop would take the whole processor.
            if (n <= 0)
                stdinOpen = false; // end of input (or none, e.g. /dev/null): signals only from now on
            else
            {
                pending.append(buf, static_cast<std::size_t>(n));
                // One read may bring several lines or part of one. With "drop 1\nsta" the first
                // command runs and "sta" stays in pending until the rest arrives.
                for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;)
                {
                    run.Command(pending.substr(0, eol));
                    pending.erase(0, eol + 1);
                }
            }
        }
        // Handled after standard input, so commands read in the same pass as a SIGTERM are still
        // carried out.
        if (fds[0].revents & POLLIN)
        {
            signalfd_siginfo info{};
            // Takes one signal per pass; if more are waiting, the descriptor stays readable and
            // the next poll returns at once.
            if (::read(sigFd, &info, sizeof info) != sizeof info)
                continue;
            if (info.ssi_signo == SIGUSR1)
                run.WriteFlash();
            else if (info.ssi_signo == SIGUSR2)
                PrintCounts(sim.Snapshot());
            else
                break; // SIGINT, SIGTERM, SIGHUP
        }
    }
    // Stopped first, so that the simulator no longer changes the flash memory or the counts while
    // they are written out below.
    sim.Stop();
    run.WriteFlash();
    PrintCounts(sim.Snapshot());
    ::close(sigFd);
    return 0;
}
