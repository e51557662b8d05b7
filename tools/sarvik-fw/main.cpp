// sarvik-fw: picks the sub-command by its name; each reads its own options (commandline.h).

#include "sarvikfw.h"
#include "settings/appidentity.h"
#include "tools/common/commandline.h"
#include "translations/translation.h"

#include <csignal>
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
    {"inspect",
     QT_TRANSLATE_NOOP("sarvik-fw", "load a firmware upgrade package (or raw S-record file) and print it"),
     RunInspect},
    {"pack", QT_TRANSLATE_NOOP("sarvik-fw", "write a firmware upgrade package from an S-record file"),
     RunPack},
    {"keygen", QT_TRANSLATE_NOOP("sarvik-fw", "make an Ed25519 key pair for signing packages"), RunKeygen},
    {"flash", QT_TRANSLATE_NOOP("sarvik-fw", "upgrade the firmware of devices on a serial line"), RunFlash},
};

void PrintOverview(std::FILE* out)
{
    std::fputs(
        Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Usage: sarvik-fw COMMAND [OPTIONS]\n\nCommands:\n")).c_str(), out);
    for (const SubCommand& command : kSubCommands)
        std::fprintf(out, "  %-9s %s\n", command.name, Tr(command.summary).c_str());
    std::fprintf(out, "  %-9s %s\n", "--version",
                 Tr(QT_TRANSLATE_NOOP("sarvik-fw", "show the version")).c_str());
    std::fputs(
        Tr(QT_TRANSLATE_NOOP("sarvik-fw", "\nRun 'sarvik-fw COMMAND --help' for the options of a command.\n"))
            .c_str(),
        out);
}

int OverviewError(const std::string& text)
{
    return CommandLine::HintError(kProgramName, kProgramName, text, TrIn);
}

} // namespace

int main(int argc, char** argv)
{
    // A file size limit (ulimit -f) would end the program by SIGXFSZ at the first write past it;
    // ignored, the write fails with EFBIG and is reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // The application exists for every sub-command: its translator speaks the language the window
    // speaks (Options -> General, General/language; by default the system locale's: LC_ALL,
    // LC_MESSAGES, LANG) and flash reads the window's settings through it. Qt sees only the program
    // name, so no option of the tool is taken for one of Qt's.
    static int qtArgc = 1;
    static char qtName[] = "sarvik-fw";
    static char* qtArgv[] = {qtName, nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(AppIdentity::kOrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
    SarvikTranslation::InstallChosen(app);

    if (argc < 2)
        return OverviewError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "no command given")));
    const std::string name = argv[1];
    if (name == "-h" || name == "--help" || name == "help")
    {
        PrintOverview(stdout);
        return kExitOk;
    }
    if (name == "--version")
        return CommandLine::PrintVersion(kProgramName, AppIdentity::kVersion);
    for (const SubCommand& command : kSubCommands)
    {
        if (name == command.name)
            return command.run(argc - 2, argv + 2);
    }
    return OverviewError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "unknown command '%1'"), {name}));
}
