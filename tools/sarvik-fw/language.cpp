/*
 * Looks up the tool's texts in the installed Qt translation, fills their numbered placeholders and
 * returns them as UTF-8, and reduces a marked-up upgrade status line to plain words.
 */
#include "language.h"

#include "firmware/upgrade/upgradesequence.h"

#include <QRegularExpression>

#include <vector>

std::string Filled(const QString& text, std::initializer_list<std::string> args)
{
    const std::vector<std::string> values(args);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') && i + 1 < text.size())
        {
            const int digit = text.at(i + 1).digitValue();
            // One digit is read, so with a single argument "%12" gives that argument followed by
            // "2", while "%2" stays as written.
            if (digit >= 1 && static_cast<std::size_t>(digit) <= values.size())
            {
                out += QString::fromStdString(values[static_cast<std::size_t>(digit - 1)]);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out.toStdString();
}

std::string TrIn(const char* context, const char* source)
{
    return QCoreApplication::translate(context, source).toStdString();
}

Said StatusSaid(const UpgradeView& view)
{
    const QString rich = QCoreApplication::translate("CFirmwareUpgrade", view.richText);
    // An unchanged text means there is no translation, so the English plain text serves both
    // sides.
    if (rich == QString::fromUtf8(view.richText))
        return {view.plainText, view.plainText};
    // The window's line is a little markup (font colour, bold) and entities; the words are the rest.
    QString plain = rich;
    plain.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    // The ampersand is decoded last: otherwise "&amp;lt;" would end as "<" where "&lt;" is meant.
    plain.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    return {view.plainText, plain.toStdString()};
}
