#pragma once
// The program's texts in one language for a test, from the embedded translations, installed as the
// program installs them at start-up: German brings Sarvik's texts and Qt's own, English only the
// plural forms of the texts with a count. The next Use replaces them; Clear and the destructor
// remove them, so a test case leaves the process in English.

#include "translations/translation.h"

#include <QCoreApplication>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTranslator>

class TestLanguage
{
public:
    TestLanguage() = default;
    TestLanguage(const TestLanguage&) = delete;
    TestLanguage& operator=(const TestLanguage&) = delete;
    ~TestLanguage() { Clear(); }

    // "en" or "de" (as General/language stores them); false when a translation did not load.
    bool Use(const QString& language)
    {
        Clear();
        const QLocale locale = SarvikTranslation::LocaleFor(language);
        QLocale::setDefault(locale);
        if (locale.language() != QLocale::German)
            return Install(locale, QStringLiteral("sarvik"));
        return Install(locale, QStringLiteral("sarvik")) && Install(locale, QStringLiteral("qtbase"));
    }

    void Clear()
    {
        for (QTranslator* t : m_translators)
            QCoreApplication::removeTranslator(t);
        qDeleteAll(m_translators);
        m_translators.clear();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

private:
    bool Install(const QLocale& locale, const QString& name)
    {
        auto* t = new QTranslator;
        if (!t->load(locale, name, QStringLiteral("_"), QStringLiteral(":/i18n")))
        {
            delete t;
            return false;
        }
        QCoreApplication::installTranslator(t);
        m_translators << t;
        return true;
    }

    QList<QTranslator*> m_translators;
};
