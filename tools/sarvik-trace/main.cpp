// sarvik-trace: picks the sub-command by its name; each reads its own options (tools/common).

#include "sarviktrace.h"
#include "settings/appidentity.h"
#include "tools/common/commandline.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace
{
// name, what it does (for the overview), entry point
struct SubCommand
{
    // Matched exactly against argv[1] by main and printed in the overview.
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv);
};
constexpr SubCommand kSubCommands[] = {
    {"record", "connect to a device as the window does and record every telegram to pcapng", RunRecord},
    {"show", "print a capture one row per packet, as the trace table shows it", RunShow},
};

void PrintOverview(std::FILE* out)
{
    std::fputs("Usage: sarvik-trace COMMAND [OPTIONS]\n\nCommands:\n", out);
    for (const SubCommand& command : kSubCommands)
        std::fprintf(out, "  %-7s %s\n", command.name, command.summary);
    std::fputs("  --version show the version\n", out);
    std::fputs("\nRun 'sarvik-trace COMMAND --help' for the options of a command.\n", out);
}

int OverviewError(const std::string& text)
{
    return CommandLine::HintError(kProgramName, kProgramName, text);
}
} // namespace

int main(int argc, char** argv)
{
    // A file size limit (ulimit -f) would end the program by SIGXFSZ at the first write past it;
    // ignored, the write fails with EFBIG and is reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2)
        return OverviewError("no command given");
    const std::string name = argv[1];
    if (name == "-h" || name == "--help" || name == "help")
    {
        PrintOverview(stdout);
        return kExitOk;
    }
    if (name == "--version")
        return CommandLine::PrintVersion(kProgramName, AppIdentity::kVersion);
    for (const SubCommand& command : kSubCommands)
        if (name == command.name)
            return command.run(argc - 2, argv + 2);
    return OverviewError("unknown command '" + name + "'");
}
