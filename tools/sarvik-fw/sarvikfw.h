#pragma once
// sarvik-fw: the firmware tool for the people who prepare, check and install upgrades. Each
// sub-command is a function over the arguments that follow its name; the table in main.cpp names them.
// Threads: the main thread only.

#include "firmware/image/firmwareimage.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

// Exit status shared by every sub-command.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // the firmware or package failed (its message is printed)
constexpr int kExitUsage = 2;   // wrong usage

// inspect: loads a package or raw S-record file exactly as the upgrade dialog does and prints it.
int RunInspect(int argc, char** argv);
// pack: writes a firmware upgrade package (zip) with "firmware.mhx" and a "manifest.xml".
int RunPack(int argc, char** argv);
// flash: upgrades devices over the serial line with the window's upgrade sequence.
int RunFlash(int argc, char** argv);

// "0" or "1" as an address mode; false for anything else.
bool ParseAddressMode(const std::string& text, std::uint8_t& mode);
// Loads as the upgrade does, in the address mode the records are written for (S2: 24-bit, S3: 32-bit);
// throws CFirmwareException as Load does.
void LoadDetectingAddressMode(CFirmwareImage& image, const std::string& path, bool rawHex);
// Prints what inspect and pack show of a loaded image; with blocks also every block as the upgrade cuts it.
void PrintImage(CFirmwareImage& image, bool blocks);

// The name that prefixes the tool's messages.
constexpr char kProgramName[] = "sarvik-fw";

// The context of the tool's own texts in the translation.
#define SARVIK_FW_CONTEXT "sarvik-fw"

// `text` with %1, %2, ... replaced by `args` (UTF-8) in one pass: a "%1" inside an argument (a file
// name, say) stays as it is.
std::string Filled(const QString& text, std::initializer_list<std::string> args);

// A text of the given context in the user's language (main installs the translator from the system
// locale before any sub-command runs), as UTF-8; the option tables' translator (CommandLine).
std::string TrIn(const char* context, const char* source);
// A text marked QT_TRANSLATE_NOOP("sarvik-fw", ...) in the user's language, with its arguments.
inline std::string Tr(const char* source, std::initializer_list<std::string> args = {})
{
    return Filled(QCoreApplication::translate(SARVIK_FW_CONTEXT, source), args);
}
// A text of the upgrade sequence (CFirmwareUpgrade's context) as the window shows it, as UTF-8.
inline std::string TrUpgrade(const char* source)
{
    return TrIn("CFirmwareUpgrade", source);
}

struct UpgradeView;

// A message both ways: in English for the JSON report, in the user's language for the screen.
struct Said
{
    std::string english;
    std::string shown;
};
// A text marked QT_TRANSLATE_NOOP("sarvik-fw", ...) with its arguments, both ways.
inline Said Say(const char* source, std::initializer_list<std::string> args = {})
{
    return {Filled(QString::fromUtf8(source), args), Tr(source, args)};
}
// An upgrade status line both ways: its plain words, and the window's translation without markup.
Said StatusSaid(const UpgradeView& view);
