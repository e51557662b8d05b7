// zel-sim: a simulated ZEL traffic-light controller on a pseudo-terminal, for trying Sarvik without a
// device. Prints the slave path, serves it until SIGINT or SIGTERM, and on SIGUSR1 and at exit writes
// the flasher's memory to the --flash-out file.
//
// Threads: the main thread parses options and then only waits for signals (blocked in every thread, taken
// with sigwait); the simulator runs on its own thread.

#include "sim/zelsimulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>

namespace
{
void Usage(std::FILE* out)
{
    std::fprintf(
        out,
        "Usage: zel-sim [options]\n"
        "A simulated ZEL traffic-light controller (TLS secondary station and firmware flasher) on a\n"
        "pseudo-terminal. Prints the slave path on stdout; runs until SIGINT or SIGTERM.\n"
        "\n"
        "Line:\n"
        "  --link PATH            make PATH a symlink to the slave (removed at exit)\n"
        "  --osi2 N               OSI 2 (link) address, 0..254 (default 1)\n"
        "  --osi7 N               OSI 7 (DE) address (default 1)\n"
        "Device:\n"
        "  --product N            product code = hardware major version: 2 (24-bit flasher addresses)\n"
        "                         or 3 (32-bit) (default 2)\n"
        "  --hw-version MIN.REV   hardware minor and revision (default 1.0)\n"
        "  --sw-version A.B.C     software major, minor, release (default 1.0.0)\n"
        "  --identifier HEX       12-byte unique identifier, 24 hex digits\n"
        "  --defects LIST         defective image codes, comma-separated (e.g. 107,109)\n"
        "  --currents R,Y,G       current drains of red, yellow, green in 0.1 mA (default 1234,567,890)\n"
        "  --intensity N          intensity level reported (100 full, 10 dim; default 100)\n"
        "  --no-command-replies   do not answer setpoint and intensity commands with a command reply\n"
        "Flasher:\n"
        "  --erase-ms N           time an erase takes before its answer, up to 10000 (default 500)\n"
        "  --flasher-start-ms N   pause from the upload command until the flasher listens (default 1000)\n"
        "  --ack-ff               answer accepted flasher frames with 06 FF instead of 06\n"
        "  --flash-out FILE       write the flash at exit and on SIGUSR1 (.bin raw, else S-records)\n"
        "Faults:\n"
        "  --drop-ratio SHARE     drop this share (0..1) of the link answers\n"
        "  --seed N               seed of the drop ratio (default 1)\n"
        "  --drop-next N          drop the next N link answers\n"
        "  --delay-ms N           send every answer N ms late\n"
        "  --silent               never answer on the link\n"
        "  --refuse-next N        refuse (0x15) the next N flasher frames that would be accepted\n"
        "  --drop-flasher-next N  withhold the next N flasher answers\n"
        "  --flasher-silent       the flasher never answers\n"
        "Other:\n"
        "  -v, --verbose          log every telegram received and sent, decoded, on stderr\n"
        "  -h, --help             this text\n");
}

bool ParseInt(const char* text, long low, long high, int& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    out = static_cast<int>(v);
    return true;
}

// "a,b,c" or "a.b.c" into exactly `count` integers within the range.
bool ParseList(const char* text, char sep, std::size_t count, long low, long high, std::vector<int>& out)
{
    out.clear();
    std::string s(text);
    std::size_t start = 0;
    while (true)
    {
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
    return count == 0 || out.size() == count;
}

bool ParseIdentifier(const char* text, std::array<std::uint8_t, 12>& out)
{
    if (std::strlen(text) != 24)
        return false;
    for (std::size_t i = 0; i < 12; ++i)
    {
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        char* end = nullptr;
        const long v = std::strtol(pair, &end, 16);
        if (*end != '\0')
            return false;
        out[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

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
    kDropRatio,
    kSeed,
    kDropNext,
    kDelayMs,
    kSilent,
    kRefuseNext,
    kDropFlasherNext,
    kFlasherSilent,
};

const option kOptions[] = {
    {"link", required_argument, nullptr, kLink},
    {"osi2", required_argument, nullptr, kOsi2},
    {"osi7", required_argument, nullptr, kOsi7},
    {"product", required_argument, nullptr, kProduct},
    {"hw-version", required_argument, nullptr, kHwVersion},
    {"sw-version", required_argument, nullptr, kSwVersion},
    {"identifier", required_argument, nullptr, kIdentifier},
    {"defects", required_argument, nullptr, kDefects},
    {"currents", required_argument, nullptr, kCurrents},
    {"intensity", required_argument, nullptr, kIntensity},
    {"no-command-replies", no_argument, nullptr, kNoReplies},
    {"erase-ms", required_argument, nullptr, kEraseMs},
    {"flasher-start-ms", required_argument, nullptr, kFlasherStartMs},
    {"ack-ff", no_argument, nullptr, kAckFF},
    {"flash-out", required_argument, nullptr, kFlashOut},
    {"drop-ratio", required_argument, nullptr, kDropRatio},
    {"seed", required_argument, nullptr, kSeed},
    {"drop-next", required_argument, nullptr, kDropNext},
    {"delay-ms", required_argument, nullptr, kDelayMs},
    {"silent", no_argument, nullptr, kSilent},
    {"refuse-next", required_argument, nullptr, kRefuseNext},
    {"drop-flasher-next", required_argument, nullptr, kDropFlasherNext},
    {"flasher-silent", no_argument, nullptr, kFlasherSilent},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};
} // namespace

int main(int argc, char** argv)
{
    ZelSimConfig cfg;
    std::string flashOut;
    double dropRatio = 0.0;
    int seed = 1, dropNext = 0, delayMs = 0, refuseNext = 0, dropFlasherNext = 0;
    bool silent = false, flasherSilent = false;
    std::vector<int> list;

    auto bad = [&](const char* what)
    {
        std::fprintf(stderr, "zel-sim: invalid %s: %s\n", what, optarg ? optarg : "");
        std::fprintf(stderr, "Try 'zel-sim --help'.\n");
        return 2;
    };
    int c;
    while ((c = getopt_long(argc, argv, "vh", kOptions, nullptr)) != -1)
    {
        switch (c)
        {
        case kLink:
            cfg.linkPath = optarg;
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
            if (!ParseInt(optarg, 0, 255, cfg.product))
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
            if (*optarg == '\0')
                cfg.defects.clear();
            else if (!ParseList(optarg, ',', 0, 0, 255, cfg.defects))
                return bad("--defects");
            break;
        case kCurrents:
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
        case kFlashOut:
            flashOut = optarg;
            break;
        case kDropRatio:
        {
            char* end = nullptr;
            dropRatio = std::strtod(optarg, &end);
            if (end == optarg || *end != '\0' || dropRatio < 0.0 || dropRatio > 1.0)
                return bad("--drop-ratio");
            break;
        }
        case kSeed:
            if (!ParseInt(optarg, 0, 0x7FFFFFFF, seed))
                return bad("--seed");
            break;
        case kDropNext:
            if (!ParseInt(optarg, 0, 1000000, dropNext))
                return bad("--drop-next");
            break;
        case kDelayMs:
            if (!ParseInt(optarg, 0, 60000, delayMs))
                return bad("--delay-ms");
            break;
        case kSilent:
            silent = true;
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
        case 'v':
            cfg.verbose = true;
            break;
        case 'h':
            Usage(stdout);
            return 0;
        default:
            std::fprintf(stderr, "Try 'zel-sim --help'.\n");
            return 2;
        }
    }
    if (optind < argc)
    {
        std::fprintf(stderr, "zel-sim: unexpected argument: %s\nTry 'zel-sim --help'.\n", argv[optind]);
        return 2;
    }
    cfg.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

    // Blocked before the simulator's thread exists, so it inherits the mask and only sigwait takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    ZelSimulator sim(cfg);
    if (!sim.Start())
    {
        std::fprintf(stderr, "zel-sim: cannot create the pseudo-terminal%s%s: %s\n",
                     cfg.linkPath.empty() ? "" : " or ", cfg.linkPath.c_str(), std::strerror(errno));
        return 1;
    }
    sim.SetDropRatio(dropRatio, static_cast<unsigned>(seed));
    sim.DropNextAnswers(dropNext);
    sim.SetAnswerDelayMs(delayMs);
    sim.SetSilent(silent);
    sim.RefuseNextFlasherAnswers(refuseNext);
    sim.DropNextFlasherAnswers(dropFlasherNext);
    sim.SetFlasherSilent(flasherSilent);

    std::printf("%s\n", sim.SlavePath().c_str());
    std::fflush(stdout);

    auto writeFlash = [&]
    {
        if (!flashOut.empty() && !sim.WriteFlash(flashOut))
            std::fprintf(stderr, "zel-sim: cannot write %s: %s\n", flashOut.c_str(), std::strerror(errno));
    };
    for (;;)
    {
        int sig = 0;
        if (sigwait(&signals, &sig) != 0)
            continue;
        if (sig == SIGUSR1)
        {
            writeFlash();
            continue;
        }
        break; // SIGINT, SIGTERM, SIGHUP
    }
    sim.Stop();
    writeFlash();
    return 0;
}
