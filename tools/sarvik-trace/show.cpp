// sarvik-trace show: reads a capture with the capture library's reader and prints the rows the
// trace table would show for its packets at one level (CCaptureDecoder, the window's formatter).

#include "capture/pcapngreader.h"
#include "sarviktrace.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "tools/common/commandline.h"
#include "trace/capturedecoder.h"

#include <QCoreApplication>
#include <QSettings>

#include <cstdio>

namespace
{
// The level names in the help and in the usage error are plain text; a change in kLevels has to be
// repeated in both.
const CommandSpec kShow = {
    "show",
    "Usage: sarvik-trace show [--level osi7|osi2|raw] [--csv] FILE\n",
    "Prints the capture FILE (pcapng, as recorded by Sarvik or sarvik-trace record) one row per\n"
    "packet, with the columns and texts of the window's trace table at the level: the OSI 7\n"
    "telegrams, the OSI 2 telegrams, or every packet's raw bytes (unreadable bytes included). The\n"
    "time is the packet's, in local time. A header row names the columns; fields are separated by\n"
    "tabs. The default level is the window's (the setting trace/level).\n",
    {
        {"level", 0, "LEVEL", "osi7, osi2 or raw (default: the setting trace/level)"},
        {"csv", 0, nullptr, "comma-separated values (RFC 4180) instead of tabs"},
    },
    "Exit status:\n"
    "  0  every packet printed\n"
    "  1  the file is not a capture, or is damaged (the rows before the damage are printed)\n"
    "  2  wrong usage\n",
};

// A level's name on the command line, by the value of trace/level.
struct LevelName
{
    const char* name;
    int level;
};
// Compared exactly and in lower case, so "OSI7" is refused.
constexpr LevelName kLevels[] = {
    {"osi7", CTraceRowFormatter::kLevelOsi7},
    {"osi2", CTraceRowFormatter::kLevelOsi2},
    {"raw", CTraceRowFormatter::kLevelRaw},
};

// The header and the data rows both go through here, so they have the same separators and line
// ends. CSV lines end in CR LF as RFC 4180 has it, tabbed lines in LF.
void PrintRow(const QStringList& fields, bool csv)
{
    const QString line = csv ? CTraceRowFormatter::CsvLine(fields) : fields.join(QLatin1Char('\t'));
    // The temporary byte array lives until the end of the statement, so the pointer stays valid
    // for fputs.
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputs(csv ? "\r\n" : "\n", stdout);
}
} // namespace

int RunShow(int argc, char** argv)
{
    CommandLine line(kProgramName, kShow);
    if (const auto status = line.ParseOrExit(argc, argv))
        return *status;
    if (line.Operands().size() != 1)
        return line.UsageError(line.Operands().empty() ? "no capture file given"
                                                       : "more than one file given");

    int qtArgc = 1;
    char* qtArgv[] = {const_cast<char*>(kProgramName), nullptr};
    // No event loop is run; the application object and its names are there for the Qt library and
    // for the QSettings below.
    QCoreApplication app(qtArgc, qtArgv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(AppIdentity::kOrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));

    // Marks "no name matched" for the check after the loop, which relies on the levels in kLevels
    // not being negative.
    int level = -1;
    if (const auto text = line.Value("level"))
    {
        for (const LevelName& l : kLevels)
            if (*text == l.name)
                level = l.level;
        if (level < 0)
            return line.UsageError("--level must be osi7, osi2 or raw, not '" + *text + "'");
    }
    else
    {
        // The window's level; one it has no columns for shows OSI 7.
        QSettings settings;
        level = settings.value(SettingsKeys::kTraceLevel, SettingsKeys::kDefaultTraceLevel).toInt();
        // A stored level without column titles would give an empty header, hence the change to OSI
        // 7. A wrong name on the command line is refused instead, because the user can correct it
        // there.
        if (CTraceRowFormatter::ColumnTitles(level).isEmpty())
            level = CTraceRowFormatter::kLevelOsi7;
    }
    const bool csv = line.Has("csv");

    const std::string path = line.Operands().front();
    CPcapngReader reader;
    // A file that cannot be opened as a capture ends the command before the header is printed, so
    // standard output stays empty.
    if (!reader.Open(path))
    {
        std::fprintf(stderr, "%s: %s: %s\n", kProgramName, path.c_str(), reader.Error().c_str());
        return kExitFailure;
    }
    PrintRow(CTraceRowFormatter::ColumnTitles(level), csv);
    CCaptureDecoder decoder(level);
    CapturePacket packet;
    // Next returns false at the end of the capture and at damage alike; the Error call after the
    // loop tells them apart. A packet for which the decoder gives no row at this level prints
    // nothing.
    while (reader.Next(packet))
        for (const TraceRow& row : decoder.Rows(packet))
            PrintRow(row.fields, csv);
    // Standard output may be buffered while stderr is not. Flushing first puts the rows before the
    // error message when both go to the same place.
    std::fflush(stdout);
    if (!reader.Error().empty())
    {
        std::fprintf(stderr, "%s: %s: %s\n", kProgramName, path.c_str(), reader.Error().c_str());
        return kExitFailure;
    }
    return kExitOk;
}
