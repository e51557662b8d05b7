#pragma once
// The tool's texts in the user's language: the translation main installs (the window's language
// choice, by default the system locale's) before any sub-command runs, and each message both ways where the
// screen shows it translated and the JSON report keeps it in English.
// Threads: any; the translator is installed before the first thread starts.

#include <QCoreApplication>

#include <initializer_list>
#include <string>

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
