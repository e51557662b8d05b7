// zel-sim: a simulated ZEL traffic-light controller on a pseudo-terminal, for trying Sarvik without a
// device. Prints the slave path, serves it until SIGINT or SIGTERM, takes commands on standard input
// (defects, faults, statistics), on SIGUSR1 and at exit writes the flasher's memory to the --flash-out
// file, and on SIGUSR2 and at exit prints what it counted (the faults it injected, the link traffic).
//
// Threads: the main thread parses options and then waits for signals (blocked in every thread, read
// through a signalfd), standard input and the vanish time; the simulator runs on its own thread.

#include "sim/zelsimulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace
{
// Option ids double as the val that getopt_long returns. The long-only ones start at 256, above
// any char value, so they cannot collide with a short option letter or with the '?' that
// getopt_long returns on an error.
enum Option
{
    kLink = 256,
    kOsi2,
    kOsi7,
    kProduct,
    kHwVersion,
    kSwVersion,
    kIdentifier,
    kDefects,
    kCurrents,
    kIntensity,
    kNoReplies,
    kEraseMs,
    kFlasherStartMs,
    kAckFF,
    kFlashOut,
    kPace,
    kBaud,
    kFlashedVersion,
    kDropRatio,
    kSeed,
    kDropNext,
    kCorruptRatio,
    kCorruptNext,
    kNoiseRatio,
    kDelayMs,
    kSilent,
    kVanishAfterMs,
    kRefuseNext,
    kDropFlasherNext,
    kFlasherSilent,
    kIgnoreSwitch,
    // These two equal their short option letters, so -v and --verbose reach the same case in main;
    // the string "vh" passed to getopt_long must list the same letters.
    kVerbose = 'v',
    kHelp = 'h',
};

// The options and their help; columns: name, argument (null: none), option id, section heading
// (starts a new section when not null), help text (lines after the first begin with a newline).
struct OptionText
{
    const char* name;
    // Non-null also makes getopt_long demand a value, so the cases in main for such options can
    // read optarg without a null check.
    const char* argument;
    int id;
    const char* section;
    const char* help;
};
// Both the help text and the getopt_long table are built from these rows, so the two cannot
// disagree. A new option needs an enum value, a row here and a case in main; with the case
// forgotten, the option falls into the default branch and the program exits with 2.
constexpr OptionText kOptionTexts[] = {
    {"link", "PATH", kLink, "Line", "make PATH a symlink to the slave (removed at exit)"},
    {"osi2", "N", kOsi2, nullptr, "OSI 2 (link) address, 0..254 (default 1)"},
    {"osi7", "N", kOsi7, nullptr, "OSI 7 (DE) address (default 1)"},
    {"baud", "N", kBaud, nullptr,
     "rate the device listens at on the link (default 9600); while the line\nruns at another it answers "
     "nothing; 0: any rate"},
    {"pace", nullptr, kPace, nullptr,
     "pace the line to the rate the product set: 11 bit times a byte on the\nTLS link (8E1), 10 for the "
     "flasher (8N1); without it as fast as the\npseudo-terminal goes"},
    {"product", "N", kProduct, "Device",
     "product code = hardware major version: 2 (24-bit flasher addresses,\nerase AA) or 3 (32-bit, erase AB) "
     "(default 2)"},
    {"hw-version", "MIN.REV", kHwVersion, nullptr, "hardware minor and revision (default 1.0)"},
    {"sw-version", "A.B.C", kSwVersion, nullptr, "software major, minor, release (default 1.0.0)"},
    {"sw-version-after-flash", "A.B.C", kFlashedVersion, nullptr,
     "software version it reports after a completed flash (erase and\nblocks) and the flasher's reset "
     "(default: unchanged)"},
    {"identifier", "HEX", kIdentifier, nullptr, "12-byte unique identifier, 24 hex digits"},
    {"defects", "LIST", kDefects, nullptr,
     "defective image codes, comma-separated (e.g. 107,109); a defective\nlamp draws no current"},
    {"currents", "R,Y,G", kCurrents, nullptr,
     "current of red, yellow, green while lit, in 0.1 mA (default\n1234,567,890); the meters read it for the "
     "lit "
     "heads only"},
    {"intensity", "N", kIntensity, nullptr, "intensity level reported (100 full, 10 dim; default 100)"},
    {"no-command-replies", nullptr, kNoReplies, nullptr,
     "do not answer setpoint and intensity commands with a command reply"},
    {"erase-ms", "N", kEraseMs, "Flasher",
     "time an erase takes before its answer, up to 10000 (default 500)"},
    {"flasher-start-ms", "N", kFlasherStartMs, nullptr,
     "pause from the upload command until the flasher listens (default 1000)"},
    {"ack-ff", nullptr, kAckFF, nullptr, "answer accepted flasher frames with 06 FF instead of 06"},
    {"ignore-switch", nullptr, kIgnoreSwitch, nullptr,
     "take the firmware upload command but keep the link (no flasher starts)"},
    {"flash-out", "FILE", kFlashOut, nullptr,
     "write the flash at exit and on SIGUSR1 (.bin raw, else S-records)"},
    {"drop-ratio", "SHARE", kDropRatio, "Faults (counted; printed at exit and on SIGUSR2)",
     "drop this share (0..1) of the link answers"},
    {"drop-next", "N", kDropNext, nullptr, "drop the next N link answers"},
    {"corrupt-ratio", "SHARE", kCorruptRatio, nullptr,
     "flip a byte in this share (0..1) of the link answers (bad checksum)"},
    {"corrupt-next", "N", kCorruptNext, nullptr, "flip a byte in each of the next N link answers"},
    {"noise-ratio", "SHARE", kNoiseRatio, nullptr,
     "before this share (0..1) of the link answers send 1 to 8 random bytes"},
    {"seed", "N", kSeed, nullptr, "seed of the drop, corruption and noise shares (default 1)"},
    {"delay-ms", "N", kDelayMs, nullptr, "send every answer N ms late"},
    {"silent", nullptr, kSilent, nullptr, "never answer on the link (telegrams are recorded, not executed)"},
    {"vanish-after-ms", "N", kVanishAfterMs, nullptr,
     "close the line N ms after the start: the product sees a hang-up"},
    {"refuse-next", "N", kRefuseNext, nullptr,
     "refuse (0x15) the next N flasher frames that would be accepted"},
    {"drop-flasher-next", "N", kDropFlasherNext, nullptr, "withhold the next N flasher answers"},
    {"flasher-silent", nullptr, kFlasherSilent, nullptr, "the flasher never answers"},
    {"verbose", nullptr, kVerbose, "Other", "log every telegram received and sent, decoded, on stderr"},
    {"help", nullptr, kHelp, nullptr, "this text"},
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
    {"vanish", "close the line: the product sees a hang-up"},
    {"flash", "write the --flash-out file now"},
    {"stats", "print the counts (as at exit)"},
};

// Prints the help from kOptionTexts and kCommandTexts in table order. A row with a section starts
// a new heading, and rows with a null section stay under the last one, so moving a row can move it
// to another heading.
void Usage(std::FILE* out)
{
    std::fprintf(
        out, "Usage: zel-sim [options]\n"
             "A simulated ZEL traffic-light controller (TLS secondary station and firmware flasher) on a\n"
             "pseudo-terminal. Prints the slave path on stdout; runs until SIGINT or SIGTERM.\n");
    for (const OptionText& o : kOptionTexts)
    {
        if (o.section)
            std::fprintf(out, "\n%s:\n", o.section);
        // Only the verbose and help ids are printable letters; casting one of the ids from 256 up
        // to char would print garbage, hence the explicit test.
        std::string head = (o.id == kVerbose || o.id == kHelp) ? std::string("-") + char(o.id) + ", " : "";
        head += std::string("--") + o.name + (o.argument ? std::string(" ") + o.argument : "");
        // The field width is a minimum. A longer head such as --sw-version-after-flash A.B.C, 30
        // characters, is not cut but pushes its help text to the right.
        std::fprintf(out, "  %-24s ", head.c_str());
        // Copies the help character by character so that a newline inside it becomes a line break
        // plus 27 blanks (2 + 24 + 1), which lines the continuation up with the help column.
        for (const char* p = o.help; *p; ++p)
        {
            if (*p == '\n')
                std::fprintf(out, "\n  %-24s ", "");
            else
                std::fputc(*p, out);
        }
        std::fputc('\n', out);
    }
    std::fprintf(out, "\nCommands on standard input, one per line:\n");
    for (const auto& c : kCommandTexts)
        std::fprintf(out, "  %-24s %s\n", c[0], c[1]);
    // These lines repeat the format strings of PrintCounts by hand; a key added or renamed there
    // must be changed here too.
    std::fprintf(out, "\nAt exit and on SIGUSR2 it prints on stdout:\n"
                      "  faults: drops=N corruptions=N noise-bursts=N noise-bytes=N flasher-refusals=N "
                      "flasher-drops=N\n"
                      "  link: status-requests=N resets=N polls=N user-data=N repetitions=N bad-frames=N "
                      "answers-sent=N\n");
}

// Accepts the text only if the whole of it is one number within low..high; on failure out keeps
// its old value. Base 0 lets the prefix choose the radix: 16 and 0x10 both give 16, but 010 is
// octal and gives 8.
bool ParseInt(const char* text, long low, long high, int& out)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    // end == text catches empty or non-numeric text, and *end catches trailing characters, so 12x
    // is refused rather than read as 12.
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    // The cast loses nothing as long as the caller's bounds fit an int; the largest one passed in
    // this program is 0x7FFFFFFF.
    out = static_cast<int>(v);
    return true;
}

constexpr int kDefaultLinkRate = 9600;
// The rates a serial port can be set to (and 0, any rate).
constexpr int kRates[] = {0, 110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Matches exactly and does not round: 9600 is accepted and 9601 is not, although both lie within
// the range that --baud checks first.
bool KnownRate(int rate)
{
    for (int r : kRates)
        if (r == rate)
            return true;
    return false;
}

// Takes a fraction from 0 to 1, both ends included. NaN fails both comparisons and is refused.
// Unlike ParseInt it writes out before the check, so a caller must not use the value after a false
// return.
bool ParseShare(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= 0.0 && out <= 1.0;
}

// "a,b,c" or "a.b.c" into exactly `count` integers within the range (any number for count 0).
bool ParseList(const char* text, char sep, std::size_t count, long low, long high, std::vector<int>& out)
{
    // Cleared first, so one vector can serve several options in turn without keeping elements of
    // an earlier list. After a failure it holds the elements parsed so far and must not be used.
    out.clear();
    std::string s(text);
    std::size_t start = 0;
    // Cuts at each separator and parses the rest as the last element. For 107,109 the separator is
    // found at 3, giving 107, then start becomes 4, no further separator is found, and 109 ends
    // the loop.
    while (true)
    {
        const std::size_t at = s.find(sep, start);
        int v = 0;
        // An empty element fails in ParseInt, so a leading, doubled or trailing separator makes
        // the whole list invalid, and so does an empty text.
        if (!ParseInt(s.substr(start, at == std::string::npos ? std::string::npos : at - start).c_str(), low,
                      high, v))
            return false;
        out.push_back(v);
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    // The length is checked only after parsing; callers that pass a count may then index list[0]
    // to list[count - 1] without a further check.
    return count == 0 || out.size() == count;
}

// Turns 24 hex digits into 12 bytes, the first pair becoming byte 0. The bytes before a bad pair
// are already written when it returns false, so the caller has to give up the configuration, as
// main does.
bool ParseIdentifier(const char* text, std::array<std::uint8_t, 12>& out)
{
    // The length test comes first because the loop reads text[2 * i + 1] up to index 23 without
    // looking for the terminator.
    if (std::strlen(text) != 24)
        return false;
    for (std::size_t i = 0; i < 12; ++i)
    {
        // strtol needs a terminated string, so each pair is copied out; parsing in place would run
        // on through the remaining digits.
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        char* end = nullptr;
        const long v = std::strtol(pair, &end, 16);
        // A pair such as 0g stops at the g, which leaves end short of the terminator.
        if (*end != '\0')
            return false;
        out[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

// Matches the two words exactly, in lower case; with any other word, out is left as it was.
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

// Prints one snapshot as two lines of key=value pairs. It serves the stats command, SIGUSR2 and
// the exit, so the three outputs have the same form.
void PrintCounts(const ZelSimSnapshot& s)
{
    std::printf("faults: drops=%d corruptions=%d noise-bursts=%d noise-bytes=%d flasher-refusals=%d "
                "flasher-drops=%d\n",
                s.answersDropped, s.answersCorrupted, s.noiseBursts, s.noiseBytes, s.flasherRefusalsInjected,
                s.flasherAnswersDropped);
    std::printf("link: status-requests=%d resets=%d polls=%d user-data=%d repetitions=%d bad-frames=%d "
                "answers-sent=%zu\n",
                s.statusRequests, s.resets, s.polls, s.userData, s.repetitions, s.badFrames, s.sent.size());
    // When stdout is a pipe or a file it is fully buffered, and a reader waiting for the counts
    // would not get them until the buffer filled or the program ended.
    std::fflush(stdout);
}

// What the main thread does to the running simulator, whether asked by a typed command, a signal
// or the exit. It refers to the simulator without owning it, so the simulator must outlive it;
// main declares it after the simulator for that reason.
struct Run
{
    ZelSimulator& sim;
    std::string flashOut;

    // Does nothing without --flash-out, so its callers need not check. A failure is only reported
    // on stderr and does not end the program, since the simulator can go on serving.
    void WriteFlash()
    {
        if (!flashOut.empty() && !sim.WriteFlash(flashOut))
            std::fprintf(stderr, "zel-sim: cannot write %s: %s\n", flashOut.c_str(), std::strerror(errno));
    }

    // One command line from standard input.
    void Command(const std::string& text)
    {
        // Splits the line into its first word and the rest. The rest stays one string because
        // noise takes several words as its argument; for noise 68 FF 00 it is 68 FF 00.
        std::istringstream in(text);
        std::string cmd, arg;
        in >> cmd;
        // A blank line is passed over without a message.
        if (cmd.empty())
            return;
        std::getline(in >> std::ws, arg);
        std::vector<int> list;
        int n = 0;
        bool on = false;
        // Stays true for commands without an argument; those with one overwrite it with the parse
        // result, which picks the closing message.
        bool ok = true;
        // A count argument, handed to `set` when it parses.
        auto count = [&](void (ZelSimulator::*set)(int))
        {
            // The assignment inside the condition is intended: the setter runs only on a valid
            // number, and the result is kept for the message below. The setters share one
            // signature, so a single lambda serves them through a pointer to member.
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
            // A bare defects clears the list just as defects none does; without this test the
            // empty argument would be rejected by ParseList.
            if (arg == "none" || arg.empty())
                sim.SetDefects({});
            else if ((ok = ParseList(arg.c_str(), ',', 0, 0, 255, list)))
                sim.SetDefects(list);
        }
        else if (cmd == "currents")
        {
            // The count of 3 is what makes the three index accesses valid; two or four values are
            // refused and the currents stay as they are.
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
        else if (cmd == "noise")
        {
            // The bytes are collected first and sent in one call, so a bad word anywhere in the
            // line means that nothing is sent.
            ZelSimBytes bytes;
            std::istringstream hex(arg);
            std::string pair;
            while (ok && hex >> pair)
            {
                int v = 0;
                // The 0x prefix makes ParseInt read the word as hex: 68 becomes 0x68, which is
                // 104. The limit of 255 refuses words such as 68FF, so the bytes must be separated
                // by blanks.
                ok = ParseInt(("0x" + pair).c_str(), 0, 255, v);
                bytes.push_back(static_cast<std::uint8_t>(v));
            }
            // An empty argument leaves the loop with ok still true, so it is turned into an error
            // here.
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
            // Returns here because the messages below are about a command that was recognised.
            std::fprintf(stderr, "zel-sim: unknown command: %s (see zel-sim --help)\n", cmd.c_str());
            return;
        }
        // Confirmations and errors go to stderr, which leaves stdout to the slave path and the
        // counts that a script may be reading.
        if (!ok)
            std::fprintf(stderr, "zel-sim: invalid argument of %s: %s\n", cmd.c_str(), arg.c_str());
        else
            std::fprintf(stderr, "zel-sim: done: %s\n", text.c_str());
    }
};
} // namespace

// Returns 2 for a wrong command line, 1 when the signals or the pseudo-terminal cannot be set up
// and 0 after help or a normal run. Options are checked in full before the simulator is created,
// so a wrong one leaves no pseudo-terminal or symlink behind.
int main(int argc, char** argv)
{
    ZelSimConfig cfg;
    // Set before the options are read, so that --baud can replace it.
    cfg.linkRate = kDefaultLinkRate;
    std::string flashOut;
    // The fault settings are not part of ZelSimConfig; they are held here and handed over through
    // the setters once the simulator has started.
    double dropRatio = 0.0, corruptRatio = 0.0, noiseRatio = 0.0;
    int seed = 1, dropNext = 0, corruptNext = 0, delayMs = 0, refuseNext = 0, dropFlasherNext = 0;
    // Minus one means never. Zero is a valid choice and closes the line in the first pass of the
    // loop below.
    int vanishAfterMs = -1;
    bool silent = false, flasherSilent = false;
    std::vector<int> list;

    std::vector<option> options;
    for (const OptionText& o : kOptionTexts)
        options.push_back({o.name, o.argument ? required_argument : no_argument, nullptr, o.id});
    // getopt_long finds the end of the table by an entry of zeros; without it the search would run
    // past the vector.
    options.push_back({nullptr, 0, nullptr, 0});

    // Reports the rejected value and yields the exit code, so that a case can complain and leave
    // main in one statement.
    auto bad = [&](const char* what)
    {
        std::fprintf(stderr, "zel-sim: invalid %s: %s\n", what, optarg ? optarg : "");
        std::fprintf(stderr, "Try 'zel-sim --help'.\n");
        return 2;
    };
    // An int, because both the ids from 256 up and the end mark -1 have to fit.
    int c;
    while ((c = getopt_long(argc, argv, "vh", options.data(), nullptr)) != -1)
    {
        switch (c)
        {
        case kLink:
            cfg.linkPath = optarg;
            break;
        case kBaud:
            // ParseInt limits the number to the span of the table, then KnownRate demands one of
            // its entries; 0 passes both and stands for any rate.
            if (!ParseInt(optarg, 0, 115200, cfg.linkRate) || !KnownRate(cfg.linkRate))
                return bad("--baud");
            break;
        case kFlashedVersion:
            // Each of the three parts may be 0 to 255, since the device reports a version part as
            // a single byte.
            if (!ParseList(optarg, '.', 3, 0, 255, list))
                return bad("--sw-version-after-flash");
            cfg.flashedSoftwareMajor = list[0];
            cfg.flashedSoftwareMinor = list[1];
            cfg.flashedSoftwareRelease = list[2];
            break;
        case kPace:
            cfg.pace = true;
            break;
        case kOsi2:
            if (!ParseInt(optarg, 0, 254, cfg.osi2Address))
                return bad("--osi2");
            break;
        case kOsi7:
            if (!ParseInt(optarg, 0, 255, cfg.osi7Address))
                return bad("--osi7");
            break;
        case kProduct:
            if (!ParseInt(optarg, 2, 3, cfg.product))
                return bad("--product");
            break;
        case kHwVersion:
            if (!ParseList(optarg, '.', 2, 0, 255, list))
                return bad("--hw-version");
            cfg.hardwareMinor = list[0];
            cfg.hardwareRevision = list[1];
            break;
        case kSwVersion:
            if (!ParseList(optarg, '.', 3, 0, 255, list))
                return bad("--sw-version");
            cfg.softwareMajor = list[0];
            cfg.softwareMinor = list[1];
            cfg.softwareRelease = list[2];
            break;
        case kIdentifier:
            if (!ParseIdentifier(optarg, cfg.identifier))
                return bad("--identifier");
            break;
        case kDefects:
            // An empty value is a valid way to say no defects, but ParseList would refuse it, so
            // it is handled apart.
            if (*optarg == '\0')
                cfg.defects.clear();
            else if (!ParseList(optarg, ',', 0, 0, 255, cfg.defects))
                return bad("--defects");
            break;
        case kCurrents:
            // The limit of 65535 is the largest value that fits the two bytes a current takes in
            // the meter telegram.
            if (!ParseList(optarg, ',', 3, 0, 65535, list))
                return bad("--currents");
            cfg.currentRed = list[0];
            cfg.currentYellow = list[1];
            cfg.currentGreen = list[2];
            break;
        case kIntensity:
            if (!ParseInt(optarg, 0, 255, cfg.intensity))
                return bad("--intensity");
            break;
        case kNoReplies:
            cfg.commandReplies = false;
            break;
        case kEraseMs:
            if (!ParseInt(optarg, 0, 10000, cfg.eraseMs))
                return bad("--erase-ms");
            break;
        case kFlasherStartMs:
            if (!ParseInt(optarg, 0, 60000, cfg.flasherStartMs))
                return bad("--flasher-start-ms");
            break;
        case kAckFF:
            cfg.flasherAckWithFF = true;
            break;
        case kIgnoreSwitch:
            cfg.ignoreUploadCommand = true;
            break;
        case kFlashOut:
            flashOut = optarg;
            break;
        case kDropRatio:
            if (!ParseShare(optarg, dropRatio))
                return bad("--drop-ratio");
            break;
        case kCorruptRatio:
            if (!ParseShare(optarg, corruptRatio))
                return bad("--corrupt-ratio");
            break;
        case kNoiseRatio:
            if (!ParseShare(optarg, noiseRatio))
                return bad("--noise-ratio");
            break;
        case kSeed:
            if (!ParseInt(optarg, 0, 0x7FFFFFFF, seed))
                return bad("--seed");
            break;
        case kDropNext:
            if (!ParseInt(optarg, 0, 1000000, dropNext))
                return bad("--drop-next");
            break;
        case kCorruptNext:
            if (!ParseInt(optarg, 0, 1000000, corruptNext))
                return bad("--corrupt-next");
            break;
        case kDelayMs:
            if (!ParseInt(optarg, 0, 60000, delayMs))
                return bad("--delay-ms");
            break;
        case kSilent:
            silent = true;
            break;
        case kVanishAfterMs:
            if (!ParseInt(optarg, 0, 0x7FFFFFFF, vanishAfterMs))
                return bad("--vanish-after-ms");
            break;
        case kRefuseNext:
            if (!ParseInt(optarg, 0, 1000000, refuseNext))
                return bad("--refuse-next");
            break;
        case kDropFlasherNext:
            if (!ParseInt(optarg, 0, 1000000, dropFlasherNext))
                return bad("--drop-flasher-next");
            break;
        case kFlasherSilent:
            flasherSilent = true;
            break;
        case kVerbose:
            cfg.verbose = true;
            break;
        case kHelp:
            Usage(stdout);
            return 0;
        // Reached for an unknown option or a missing value; getopt_long has already printed what
        // was wrong, so only the hint is added.
        default:
            std::fprintf(stderr, "Try 'zel-sim --help'.\n");
            return 2;
        }
    }
    // getopt_long moves words that are not options to the end of argv, so anything left from
    // optind on was not understood.
    if (optind < argc)
    {
        std::fprintf(stderr, "zel-sim: unexpected argument: %s\nTry 'zel-sim --help'.\n", argv[optind]);
        return 2;
    }
    // The flash file is written at exit; a path that cannot be written is refused now, not then.
    if (!flashOut.empty())
    {
        // Asked before the open, because O_CREAT makes the file and afterwards the two cases could
        // not be told apart.
        const bool existed = ::access(flashOut.c_str(), F_OK) == 0;
        // Opened without O_TRUNC, so this trial leaves the contents of an existing file alone; a
        // run that fails later does not cost the user an earlier flash image.
        const int fd = ::open(flashOut.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            std::fprintf(stderr, "zel-sim: invalid --flash-out: %s: %s\nTry 'zel-sim --help'.\n",
                         flashOut.c_str(), std::strerror(errno));
            return 2;
        }
        ::close(fd);
        // Removes the empty file the trial has just made; a file that was there before is kept.
        if (!existed)
            ::unlink(flashOut.c_str());
    }
    cfg.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

    // Blocked before the simulator's thread exists, so it inherits the mask and only the signalfd
    // takes them.
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP})
        sigaddset(&signals, sig);
    // A signalfd reports only signals that are pending, so they have to be blocked; unblocked,
    // SIGUSR1 and SIGUSR2 would end the process by their default action instead of asking for
    // output.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int sigFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (sigFd < 0)
    {
        std::fprintf(stderr, "zel-sim: cannot take signals: %s\n", std::strerror(errno));
        return 1;
    }

    ZelSimulator sim(cfg);
    // The message names the link path as a second possible cause when one was given, since its
    // symlink is set up as part of the start.
    if (!sim.Start())
    {
        std::fprintf(stderr, "zel-sim: cannot create the pseudo-terminal%s%s: %s\n",
                     cfg.linkPath.empty() ? "" : " or ", cfg.linkPath.c_str(), std::strerror(errno));
        return 1;
    }
    // The three shares take the same seed, so a single --seed value is enough to repeat a run's
    // settings.
    sim.SetDropRatio(dropRatio, static_cast<unsigned>(seed));
    sim.SetCorruptRatio(corruptRatio, static_cast<unsigned>(seed));
    sim.SetNoiseBeforeAnswers(noiseRatio, static_cast<unsigned>(seed));
    sim.DropNextAnswers(dropNext);
    sim.CorruptNextAnswers(corruptNext);
    sim.SetAnswerDelayMs(delayMs);
    sim.SetSilent(silent);
    sim.RefuseNextFlasherAnswers(refuseNext);
    sim.DropNextFlasherAnswers(dropFlasherNext);
    sim.SetFlasherSilent(flasherSilent);

    // Printed only after the fault settings are in place: a script that waits for this line and
    // then opens the path meets the simulator as configured.
    std::printf("%s\n", sim.SlavePath().c_str());
    // The program keeps running after this line, so without the flush a script reading it through
    // a pipe would wait for the path in vain.
    std::fflush(stdout);

    Run run{sim, flashOut};
    // A fixed point in time rather than a remaining wait, so that commands and signals that wake
    // the loop do not postpone it. Without --vanish-after-ms it lies in the past, and
    // vanishPending keeps it from being used.
    const auto vanishAt = ZelSimClock::now() + std::chrono::milliseconds(vanishAfterMs);
    bool vanishPending = vanishAfterMs >= 0;
    bool stdinOpen = true;
    std::string pending; // a command line not yet complete
    // Each pass waits for a signal, input or the vanish time and then handles whichever are due.
    // Everything here runs on the main thread, so commands and signals are carried out one after
    // another.
    for (;;)
    {
        int timeout = -1;
        // The wait is computed anew in each pass. Rounding up matters: with 0.4 ms left, rounding
        // down would give 0 and poll would return at once, over and over, until the time came. The
        // lower bound of 0 matters because a negative timeout means wait forever.
        if (vanishPending)
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(vanishAt - ZelSimClock::now()).count()));
        // poll ignores an entry with a negative descriptor and sets its revents to 0, so a closed
        // standard input drops out while the signalfd keeps its place at index 0.
        pollfd fds[2] = {{sigFd, POLLIN, 0}, {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        // An interrupted poll leaves revents at the zeros set above, so the pass goes on and finds
        // nothing to read.
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
            break;
        // Checked against the clock and not against poll's return value, so it also fires when
        // input or a signal woke the loop at that moment.
        if (vanishPending && ZelSimClock::now() >= vanishAt)
        {
            // Cleared so that the line is closed once; the timeout then goes back to -1 and the
            // loop waits without a limit.
            vanishPending = false;
            sim.Vanish();
        }
        // A closed pipe can report POLLHUP without POLLIN. It must be read all the same, because
        // the read result of 0 is what marks the input as ended; otherwise poll would keep
        // returning at once.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
        {
            char buf[512];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0)
                stdinOpen = false; // end of input (or none, e.g. /dev/null): signals only from now on
            else
            {
                // One read can hold part of a line or several lines. With drop 1, a newline and
                // then dr in the buffer, the first command runs and dr stays in pending until the
                // rest arrives.
                pending.append(buf, static_cast<std::size_t>(n));
                for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;)
                {
                    run.Command(pending.substr(0, eol));
                    // The newline is erased along with the line; left in place it would be found
                    // again at position 0 and the loop would not end.
                    pending.erase(0, eol + 1);
                }
            }
        }
        if (fds[0].revents & POLLIN)
        {
            signalfd_siginfo info{};
            // Takes one signal per pass; further pending ones keep the descriptor readable, so the
            // next poll returns at once.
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
    // The simulator is stopped before the last flash file and counts are taken, so they are the
    // state at the end of the run and not one from its middle.
    sim.Stop();
    run.WriteFlash();
    PrintCounts(sim.Snapshot());
    ::close(sigFd);
    return 0;
}
