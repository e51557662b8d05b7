#pragma once
// COptionSetting: "the option, else the setting", the one way the programs in tools/ take a value
// that the window keeps in its settings store. A value is taken from the option when it was given,
// else from the window's setting, else the setting's default, and is checked as strictly whatever
// its source; a bad one is named where it came from ("--osi2" or "the setting address/osi2"), in the
// one wording "%1 takes %2, not '%3'", and the program exits with its usage status before anything is
// sent. Texts are marked in the context "OptionSetting" and go through the program's translator.
// Threads: the main thread only (it reads the settings store).

#include "tools/common/commandline.h"
#include "tools/common/valuecheck.h"

#include <QSettings>
#include <QString>

#include <string>

class COptionSetting
{
public:
    // Where a value came from and its text.
    struct Source
    {
        std::string text;
        std::string name; // "--option", or "the setting KEY" (translated)
        bool fromStore = false;
    };

    COptionSetting(const CommandLine& line, const QSettings& settings,
                   CommandLine::Translator translate = nullptr);

    // The option's value when given, else the setting's, else `fallback`; `option` nullptr: a setting
    // that has no option.
    Source Pick(const char* option, const char* key, const QString& fallback) const;
    // "SOURCE takes WANTED, not 'TEXT'"; `wanted` in the user's language already.
    std::string Refusal(const Source& source, const std::string& wanted) const;

    // The checked readers: true with the value, or false with `error` set to the refusal.
    // A rate the serial port can be set to (110 to 115200 bit/s, one of the port's eleven).
    bool LineRate(const char* option, const char* key, int fallback, int& rate, std::string& error) const;
    // An OSI 2 address of a device (DeviceRanges).
    bool Osi2Address(const char* option, const char* key, int fallback, int& address,
                     std::string& error) const;
    // An OSI 7 address (DeviceRanges).
    bool Osi7Address(const char* option, const char* key, int fallback, int& address,
                     std::string& error) const;
    // A whole number from min to max; `wanted` as for Refusal.
    bool Number(const char* option, const char* key, long long fallback, long long min, long long max,
                const std::string& wanted, long long& value, std::string& error) const;

    // A rate the serial port can be set to, from its text.
    static bool ParseLineRate(const std::string& text, int& rate);

private:
    std::string Text(const char* source) const;

    const CommandLine& m_line;
    const QSettings& m_settings;
    CommandLine::Translator m_translate;
};
