#pragma once
// CommandLine: the one option parser of the programs in tools/ (sarvik-fw's sub-commands, zel-sim).
// Each command states its options as a table (long name, short letter, value or flag, help text,
// section); Parse reads the arguments against that table and PrintUsage prints the table under the
// command's synopsis, so a new option is one row. Long options are written "--name value" or "--name=value"
// and match only in full; "--" ends the options; any other argument is an operand, wherever it stands.
// A program that speaks the user's language gives a Translator: the table's texts go through it in the
// program's name as context, the parser's own messages in the context "CommandLine" (both marked for
// the translation where they are written, so the translation's sources see them).
// Threads: the main thread only.

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One option of a sub-command.
struct OptionSpec
{
    const char* name;              // long name without "--"
    char letter;                   // short form ("-o"), or 0
    const char* value;             // name of its value in the help ("OUT"), or nullptr for a flag
    const char* help;              // one line of help
    const char* missing = nullptr; // a missing value's error, "{}" the option as written ("{} needs a value")
    const char* section = nullptr; // heading of a section of the help that starts at this option, or nullptr
};

// A command: its synopsis and description for --help, and its options.
struct CommandSpec
{
    const char* name;
    const char* synopsis;    // the "Usage: ..." lines
    const char* description; // paragraph after the synopsis, may be empty
    std::vector<OptionSpec> options;
    const char* footer; // lines after the options (exit status), may be empty
    // The help of -h, --help (the table's last row); nullptr: the parser's own "show this help".
    const char* helpText = nullptr;
    int labelWidth = 20; // width of the option column; a help line's '\n' continues under it
    // The program's version for --version (listed before -h, --help); nullptr: no --version here
    // (a program with sub-commands answers it before the sub-command).
    const char* version = nullptr;
};

class CommandLine
{
public:
    // The text in the user's language (UTF-8) for an English source text of the given context.
    using Translator = std::string (*)(const char* context, const char* source);

    enum class Outcome
    {
        kRun,     // options and operands read
        kHelp,    // -h or --help given
        kVersion, // --version given (the command has a version)
        kError,   // wrong usage; Error() says what
    };

    // Exit status of --help, --version and of wrong usage, in every program.
    static constexpr int kExitHelp = 0;
    static constexpr int kExitUsage = 2;

    // "PROGRAM VERSION" on stdout, as every program answers --version; returns kExitHelp.
    static int PrintVersion(const char* program, const char* version);
    // "PROGRAM: TEXT" and the one-line hint "Try 'INVOCATION --help' for more information." on
    // stderr, as every program answers wrong usage; returns kExitUsage.
    static int HintError(const char* program, const std::string& invocation, const std::string& text,
                         Translator translate = nullptr);

    // program: the name that prefixes the error messages ("sarvik-fw: ...") and the context of the
    // table's texts; translate: nullptr prints the table as written (English).
    CommandLine(const char* program, const CommandSpec& command, Translator translate = nullptr)
        : m_program(program), m_spec(command), m_translate(translate)
    {
    }

    // Reads argv[0..argc) (the arguments after the sub-command) against the table.
    Outcome Parse(int argc, char** argv);
    // Parse as every sub-command starts: the exit status when the command is done already (the usage
    // printed for --help, the version for --version, or a usage error reported), nothing when it is
    // to run.
    std::optional<int> ParseOrExit(int argc, char** argv);
    // True when the flag or option was given (at least once).
    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    // The value given last for the option, if any.
    std::optional<std::string> Value(const std::string& name) const;
    // Every value given for the option, in order.
    std::vector<std::string> Values(const std::string& name) const;
    const std::vector<std::string>& Operands() const { return m_operands; }
    const std::string& Error() const { return m_error; }

    // The sub-command's usage: synopsis, description, the option table and the footer.
    void PrintUsage(std::FILE* out) const;
    // "PROGRAM: TEXT" and the hint to the sub-command's --help on stderr; returns kExitUsage.
    int UsageError(const std::string& text) const;

private:
    // A text of the table (program's context) or of the parser (kOwnContext), translated.
    std::string Text(const char* source) const;
    std::string OwnText(const char* source) const;

    const OptionSpec* FindLong(const std::string& name) const;
    const OptionSpec* FindShort(char letter) const;

    const char* m_program;
    const CommandSpec& m_spec;
    Translator m_translate;
    std::map<std::string, std::vector<std::string>> m_values;
    std::vector<std::string> m_operands;
    std::string m_error;
};
