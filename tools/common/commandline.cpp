/*
 * Parses a command's arguments against its table of options and prints usage and error messages
 * from that same table. Parse makes one pass and files values under the option's long name, apart
 * from the operands; Value and Values read them until the next Parse clears them. ParseOrExit
 * wraps this for a main function: help, version and errors become output and an exit code to
 * return, and an empty result means the command should run. Texts pass through the translator if
 * one is set.
 */
#include "tools/common/commandline.h"

#include <cstring>

// The parser's own messages are marked for the translation's sources; this library has no Qt, so the
// mark is defined here as what it is there: the text itself.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(context, text) text
#endif

namespace
{
// Context for the parser's own messages; a command's texts use the program name instead. The marks
// below repeat it as a literal and must stay equal to it.
constexpr char kOwnContext[] = "CommandLine";

// `pattern` with its first "{}" replaced by `spelled`.
std::string WithOption(std::string pattern, const std::string& spelled)
{
    // A pattern without the mark comes back unchanged, so a translation that lost it still prints.
    if (const auto at = pattern.find("{}"); at != std::string::npos)
        pattern.replace(at, 2, spelled);
    return pattern;
}

// Writes text, each line after a '\n' indented to column `indent`.
void PutIndented(std::FILE* out, const char* text, int indent)
{
    for (const char* p = text; *p; ++p)
    {
        std::fputc(*p, out);
        // The padding comes from an empty string printed in a field of indent characters. The
        // first line gets none, as the caller has already printed the label before it.
        if (*p == '\n')
            std::fprintf(out, "%*s", indent, "");
    }
}
} // namespace

// Reading starts at argv[0], so the caller passes the arguments without the program name, which
// would otherwise become an operand. The first help, version or error ends the pass: "-h --bad"
// gives help, "--bad -h" an error.
CommandLine::Outcome CommandLine::Parse(int argc, char** argv)
{
    m_values.clear();
    m_operands.clear();
    m_error.clear();
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (optionsEnded)
        {
            m_operands.push_back(arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        // Tested before the table, so an option there with the letter h is not reached. As the
        // value of a preceding option, "-h" is consumed below and never gets here.
        if (arg == "-h" || arg == "--help")
            return Outcome::kHelp;
        // Without a version text the argument goes on to the table lookup like any other.
        if (arg == "--version" && m_spec.version)
            return Outcome::kVersion;

        const OptionSpec* option = nullptr;
        std::optional<std::string> inlineValue;
        std::string spelled;
        if (arg.size() >= 3 && arg.compare(0, 2, "--") == 0)
        {
            // The first '=' splits: "--set=a=b" gives "--set" and "a=b". "--set=" gives an empty
            // value, which is not the same as a missing one.
            const auto equals = arg.find('=');
            spelled = arg.substr(0, equals);
            if (equals != std::string::npos)
                inlineValue = arg.substr(equals + 1);
            option = FindLong(spelled.substr(2));
            // A flag given a value is no option this command knows.
            if (!option || (!option->value && inlineValue))
            {
                m_error = WithOption(OwnText(QT_TRANSLATE_NOOP("CommandLine", "unknown option '{}'")), arg);
                return Outcome::kError;
            }
        }
        else if (arg.size() == 2 && arg[0] == '-' && FindShort(arg[1]))
        {
            // Letters cannot be joined to each other or to a value: "-ab" has three characters and
            // becomes an operand.
            spelled = arg;
            option = FindShort(arg[1]);
        }
        else
        {
            // Anything else, a lone "-" or "-x" included, is an operand (a file may be named so).
            m_operands.push_back(arg);
            continue;
        }

        // Both spellings share the long name as key, so their values collect in one list. The
        // entry is made before a value is known and may stay empty on an error.
        std::vector<std::string>& values = m_values[option->name];
        if (!option->value)
        {
            // One empty string per occurrence, so the size of Values tells how often a flag was
            // given.
            values.emplace_back();
            continue;
        }
        if (inlineValue)
        {
            values.push_back(*inlineValue);
        }
        else if (i + 1 < argc)
        {
            // The next argument is taken whatever it looks like, "--" and "--help" included, and
            // the increment keeps the loop from reading it again.
            values.push_back(argv[++i]);
        }
        else
        {
            m_error =
                WithOption(option->missing ? Text(option->missing)
                                           : OwnText(QT_TRANSLATE_NOOP("CommandLine", "{} needs a value")),
                           spelled);
            return Outcome::kError;
        }
    }
    return Outcome::kRun;
}

// The last value wins when an option is repeated. A flag that was given yields an empty string,
// not nullopt.
std::optional<std::string> CommandLine::Value(const std::string& name) const
{
    const auto it = m_values.find(name);
    if (it == m_values.end() || it->second.empty())
        return std::nullopt;
    return it->second.back();
}

std::vector<std::string> CommandLine::Values(const std::string& name) const
{
    const auto it = m_values.find(name);
    return it == m_values.end() ? std::vector<std::string>() : it->second;
}

// The source must not be null, so optional texts are tested before the call. An empty one skips
// the translator.
std::string CommandLine::Text(const char* source) const
{
    return m_translate && *source ? m_translate(m_program, source) : std::string(source);
}

std::string CommandLine::OwnText(const char* source) const
{
    return m_translate ? m_translate(kOwnContext, source) : std::string(source);
}

void CommandLine::PrintUsage(std::FILE* out) const
{
    std::fputs(Text(m_spec.synopsis).c_str(), out);
    std::fputs("\n", out);
    if (m_spec.description && *m_spec.description)
    {
        std::fputs(Text(m_spec.description).c_str(), out);
        std::fputs("\n", out);
    }
    const int width = m_spec.labelWidth;
    for (const OptionSpec& option : m_spec.options)
    {
        // A heading belongs to the option that opens the section; those after it without one fall
        // under it.
        if (option.section)
            std::fprintf(out, "\n%s:\n", Text(option.section).c_str());
        std::string label = option.letter ? std::string("-") + option.letter + ", " : std::string();
        label += std::string("--") + option.name;
        if (option.value)
            label += std::string(" ") + option.value;
        // Two spaces, the padded label and one space put the help at column width + 3, the indent
        // of its further lines: 23 for a width of 20. A longer label is not cut and pushes its
        // first line right.
        std::fprintf(out, "  %-*s ", width, label.c_str());
        PutIndented(out, Text(option.help).c_str(), width + 3);
        std::fputc('\n', out);
    }
    if (m_spec.version)
        std::fprintf(out, "  %-*s %s\n", width, "--version",
                     OwnText(QT_TRANSLATE_NOOP("CommandLine", "show the version")).c_str());
    std::fprintf(out, "  %-*s %s\n", width, "-h, --help",
                 (m_spec.helpText ? Text(m_spec.helpText)
                                  : OwnText(QT_TRANSLATE_NOOP("CommandLine", "show this help")))
                     .c_str());
    // No newline is added after the footer, so its text has to bring its own.
    if (m_spec.footer && *m_spec.footer)
    {
        std::fputs("\n", out);
        std::fputs(Text(m_spec.footer).c_str(), out);
    }
}

std::optional<int> CommandLine::ParseOrExit(int argc, char** argv)
{
    switch (Parse(argc, argv))
    {
    case Outcome::kHelp:
        PrintUsage(stdout);
        return kExitHelp;
    case Outcome::kVersion:
        return PrintVersion(m_program, m_spec.version);
    case Outcome::kError:
        return UsageError(Error());
    case Outcome::kRun:
        break;
    }
    return std::nullopt;
}

// With program "tool" and command "send" the hint names "tool send --help"; if both names are
// equal, just "tool --help".
int CommandLine::UsageError(const std::string& text) const
{
    // A program without sub-commands names its table after itself.
    const std::string invocation = std::strcmp(m_program, m_spec.name) == 0
                                       ? std::string(m_program)
                                       : std::string(m_program) + " " + m_spec.name;
    return HintError(m_program, invocation, text, m_translate);
}

int CommandLine::PrintVersion(const char* program, const char* version)
{
    std::printf("%s %s\n", program, version);
    return kExitHelp;
}

int CommandLine::HintError(const char* program, const std::string& invocation, const std::string& text,
                           Translator translate)
{
    // The invocation is put in after translation, so a translated hint has to keep the "{}".
    const char* hint = QT_TRANSLATE_NOOP("CommandLine", "Try '{}' for more information.");
    std::fprintf(
        stderr, "%s: %s\n%s\n", program, text.c_str(),
        WithOption(translate ? translate(kOwnContext, hint) : std::string(hint), invocation + " --help")
            .c_str());
    return kExitUsage;
}

// Only the full name matches; a shortened one is unknown. The pointer leads into the table and is
// null if nothing fits.
const OptionSpec* CommandLine::FindLong(const std::string& name) const
{
    for (const OptionSpec& option : m_spec.options)
    {
        if (name == option.name)
            return &option;
    }
    return nullptr;
}

const OptionSpec* CommandLine::FindShort(char letter) const
{
    for (const OptionSpec& option : m_spec.options)
    {
        // A letter of 0 marks an option without a short form.
        if (option.letter != 0 && option.letter == letter)
            return &option;
    }
    return nullptr;
}
