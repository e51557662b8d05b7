// sarvik-fw: picks the sub-command by its name; each reads its own options (commandline.h).

#include "sarvikfw.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// name, what it does (for the overview), entry point
struct SubCommand
{
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv);
};
constexpr SubCommand kSubCommands[] = {
    {"inspect", "load a firmware upgrade package (or raw S-record file) and print it", RunInspect},
    {"pack", "write a firmware upgrade package from an S-record file", RunPack},
    {"flash", "upgrade the firmware of devices on a serial line", RunFlash},
};

void PrintOverview(std::FILE* out)
{
    std::fputs("Usage: sarvik-fw COMMAND [OPTIONS]\n\nCommands:\n", out);
    for (const SubCommand& command : kSubCommands)
        std::fprintf(out, "  %-9s %s\n", command.name, command.summary);
    std::fputs("\nRun 'sarvik-fw COMMAND --help' for the options of a command.\n", out);
}

int OverviewError(const std::string& text)
{
    std::fprintf(stderr, "sarvik-fw: %s\n\n", text.c_str());
    PrintOverview(stderr);
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return OverviewError("no command given");
    const std::string name = argv[1];
    if (name == "-h" || name == "--help" || name == "help")
    {
        PrintOverview(stdout);
        return kExitOk;
    }
    for (const SubCommand& command : kSubCommands)
    {
        if (name == command.name)
            return command.run(argc - 2, argv + 2);
    }
    return OverviewError("unknown command '" + name + "'");
}
