#include "translations/translation.h"

#include "settings/settingskeys.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTranslator>

namespace
{
// The languages the program has texts for, besides its source language English.
bool Translated(const QLocale& locale)
{
    return locale.language() == QLocale::German;
}

void InstallOne(QCoreApplication& app, const QLocale& locale, const QString& name)
{
    // Owned by the application, which keeps it installed until it ends.
    auto* translator = new QTranslator(&app);
    // load also tries less specific names, so de_AT can fall back to sarvik_de. If nothing loads,
    // the source texts stay.
    if (translator->load(locale, name, QStringLiteral("_"), QStringLiteral(":/i18n")))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}
} // namespace

namespace SarvikTranslation
{
QLocale LocaleFor(const QString& choice, const QLocale& system)
{
    if (choice == QLatin1String(SettingsKeys::kLanguageEnglish))
        return QLocale(QLocale::English, QLocale::UnitedStates);
    if (choice == QLatin1String(SettingsKeys::kLanguageGerman))
        return QLocale(QLocale::German, QLocale::Germany);
    // A German system locale keeps its region, such as de_AT, whereas a French one becomes en_US,
    // number and date formats included.
    return Translated(system) ? system : QLocale(QLocale::English, QLocale::UnitedStates);
}

QLocale Install(QCoreApplication& app, const QLocale& locale)
{
    QLocale::setDefault(locale);
    if (Translated(locale))
    {
        InstallOne(app, locale, QStringLiteral("sarvik"));
        InstallOne(app, locale, QStringLiteral("qtbase"));
    }
    else
    {
        // The source texts are English; only their plural forms ("%n row(s)") need a translation.
        InstallOne(app, QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("sarvik"));
    }
    return locale;
}

QLocale InstallChosen(QCoreApplication& app)
{
    const QSettings settings;
    return Install(app, LocaleFor(settings
                                      .value(SettingsKeys::kGeneralLanguage,
                                             QString::fromLatin1(SettingsKeys::kDefaultLanguage))
                                      .toString()));
}
} // namespace SarvikTranslation
