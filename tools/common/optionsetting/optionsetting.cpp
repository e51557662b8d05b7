/*
 * Takes a program's value from its command line, or else from the settings store, and checks it
 * alike either way. The checked readers get the text and the name of its source from Pick, then
 * parse the text strictly. On failure Refusal builds the error from that same source, so the user
 * learns which option or setting to correct.
 */
#include "tools/common/optionsetting/optionsetting.h"

#include "transport/baudrate.h"

#include <QCoreApplication>

namespace
{
// Must equal the context literal in the QT_TRANSLATE_NOOP marks below, or the translator looks the
// texts up under another context.
constexpr char kContext[] = "OptionSetting";

// `pattern` with %1, %2, %3 replaced by the arguments, each once (an argument's own "%2" stays).
std::string Filled(const std::string& pattern, std::initializer_list<std::string> args)
{
    QString text = QString::fromStdString(pattern);
    for (const std::string& arg : args)
        text = text.arg(QString::fromStdString(arg));
    return text.toStdString();
}
} // namespace

// Keeps references: the command line and the settings must outlive this object.
COptionSetting::COptionSetting(const CommandLine& line, const QSettings& settings,
                               CommandLine::Translator translate)
    : m_line(line), m_settings(settings), m_translate(translate)
{
}

std::string COptionSetting::Text(const char* source) const
{
    return m_translate ? m_translate(kContext, source) : std::string(source);
}

COptionSetting::Source COptionSetting::Pick(const char* option, const char* key,
                                            const QString& fallback) const
{
    // An option given with an empty text still wins; it does not fall back to the store.
    if (const auto text = option ? m_line.Value(option) : std::nullopt)
        return {*text, std::string("--") + option, false};
    // The fallback stands in only for an absent key; a bad stored value is refused by the readers,
    // not replaced.
    const QVariant value = m_settings.value(QString::fromLatin1(key), fallback);
    // An unquoted "1,2" in the store is read as a list, whose text is empty: joined, it is the value as
    // written.
    const QString text = value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                                  : value.toString();
    return {text.toStdString(),
            Filled(Text(QT_TRANSLATE_NOOP("OptionSetting", "the setting %1")), {key}), true};
}

std::string COptionSetting::Refusal(const Source& source, const std::string& wanted) const
{
    // The user's text goes in last, so a "%1" in it is not taken for a marker.
    return Filled(Text(QT_TRANSLATE_NOOP("OptionSetting", "%1 takes %2, not '%3'")),
                  {source.name, wanted, source.text});
}

bool COptionSetting::ParseLineRate(const std::string& text, int& rate)
{
    long long value = 0;
    // The range is checked first, so the casts to int lose nothing; a refused text leaves rate
    // unchanged.
    if (!ParseDecimal(text, 1, 10000000, value) || BaudRateToId(int(value)) == kUnknownBaudId)
        return false;
    rate = int(value);
    return true;
}

bool COptionSetting::LineRate(const char* option, const char* key, int fallback, int& rate,
                              std::string& error) const
{
    const Source source = Pick(option, key, QString::number(fallback));
    if (ParseLineRate(source.text, rate))
        return true;
    error = Refusal(source, Text(QT_TRANSLATE_NOOP("OptionSetting", "a rate of the line such as 9600")));
    return false;
}

bool COptionSetting::Osi2Address(const char* option, const char* key, int fallback, int& address,
                                 std::string& error) const
{
    long long value = 0;
    // The wording repeats the range, so it must change with DeviceRanges: "--osi2 255" is answered
    // "--osi2 takes an OSI 2 address 0 to 254, not '255'".
    if (!Number(option, key, fallback, DeviceRanges::kOsi2Min, DeviceRanges::kOsi2Max,
                Text(QT_TRANSLATE_NOOP("OptionSetting", "an OSI 2 address 0 to 254")), value, error))
        return false;
    address = int(value);
    return true;
}

bool COptionSetting::Osi7Address(const char* option, const char* key, int fallback, int& address,
                                 std::string& error) const
{
    long long value = 0;
    if (!Number(option, key, fallback, DeviceRanges::kOsi7Min, DeviceRanges::kOsi7Max,
                Text(QT_TRANSLATE_NOOP("OptionSetting", "an OSI 7 address 0 to 255")), value, error))
        return false;
    address = int(value);
    return true;
}

// On refusal value keeps what it held; on success error does.
bool COptionSetting::Number(const char* option, const char* key, long long fallback, long long min,
                            long long max, const std::string& wanted, long long& value,
                            std::string& error) const
{
    const Source source = Pick(option, key, QString::number(fallback));
    if (ParseDecimal(source.text, min, max, value))
        return true;
    error = Refusal(source, wanted);
    return false;
}
