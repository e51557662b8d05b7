#pragma once
// The language of the user interface: the system locale unless General/language chooses English or
// German. Installed once at start-up, after the application identity is set (the choice is a
// setting) and before the first text is translated; a changed choice takes effect on the next start.
//
// Threads: GUI (or main) thread, before any other thread exists.

#include <QLocale>
#include <QString>

class QCoreApplication;

namespace SarvikTranslation
{
// The locale for a stored choice ("system", "en", "de"; anything else counts as "system"):
// `system` when it is German, else English.
QLocale LocaleFor(const QString& choice, const QLocale& system = QLocale::system());

// Installs the translators for `locale` into `app` (Sarvik's own texts and Qt's) and makes the
// locale the default for numbers, dates and times. English installs only the plural forms of Sarvik's
// texts. Returns the locale used.
QLocale Install(QCoreApplication& app, const QLocale& locale);

// Install(app, LocaleFor(the stored General/language)).
QLocale InstallChosen(QCoreApplication& app);
} // namespace SarvikTranslation
