// The window and its dialogs in German and English (offscreen, real widgets, the embedded
// translations): no English word left under German, no label, button, tab or column title cut at the
// default size in either language, and OK, Cancel and the default button driven by keys alone.

#include "app/aboutdialog.h"
#include "app/finddevicedialog.h"
#include "app/flashersyncdialog.h"
#include "app/linestatisticsdock.h"
#include "app/mainwindow.h"
#include "app/optionsdialog.h"
#include "app/setosi2addressdialog.h"
#include "device/control/keymodpushbutton.h"
#include "device/control/trafficlightcontroller.h"
#include "device/control/zelvisualdialog.h"
#include "firmware/window/firmwareupgrade.h"
#include "firmware/window/fwupgradedialog.h"
#include "firmware/window/warningabortdialog.h"
#include "firmware/window/warningdialog.h"
#include "settings/settingskeys.h"
#include "testlanguage.h"
#include "translations/translation.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QTranslator>
#include <QXmlStreamReader>

#include <functional>
#include <memory>

namespace
{
// Names that stay as they are in every language: product and maker, protocol terms, units, keys.
const QStringList kFixedNames{"Sarvik",  "Brannok", "GmbH", "ZEL", "OSI",   "OSI2", "OSI3", "OSI7",
                              "TLS",     "IEC",     "DE",   "UID", "SWV",   "HWV",  "PRM",  "FCB",
                              "FCV",     "ACD",     "DFC",  "CSV", "COM",   "ms",   "mA",   "bit",
                              "English", "Deutsch", "Ctrl", "Alt", "Shift", "F5",   "OK",   "ID",
                              "Hex",     "fwp",     "hex",  "mhx", "txt",   "csv"};

// The words of a text: runs of letters, lower case.
QSet<QString> Words(const QString& text)
{
    QSet<QString> words;
    static const QRegularExpression letters(QStringLiteral("\\p{L}+"));
    for (auto it = letters.globalMatch(text); it.hasNext();)
        words.insert(it.next().captured().toLower());
    return words;
}

QString Plain(const QString& text)
{
    QString plain = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    return plain.remove(QLatin1Char('&'));
}

// Words that only the English texts of the translation file have: a shown text containing one is
// English that was not translated.
QSet<QString> EnglishOnlyWords()
{
    QFile file(QStringLiteral(SARVIK_SOURCE_DIR "/translations/sarvik_de.ts"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QSet<QString> english;
    QSet<QString> german;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd())
    {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // A translation with plural forms holds them as child elements.
        if (xml.name() == QLatin1String("source"))
            english.unite(Words(Plain(xml.readElementText())));
        else if (xml.name() == QLatin1String("translation"))
            german.unite(Words(Plain(xml.readElementText(QXmlStreamReader::IncludeChildElements))));
    }
    // Common words of the language, so that a text missing from the file is caught too.
    for (const char* w :
         {"the",  "and",  "of", "to",  "is",     "not",   "for",   "with",  "at",     "by",  "from",
          "this", "will", "be", "are", "please", "click", "press", "error", "failed", "none"})
        english.insert(QString::fromLatin1(w));
    english.subtract(german);
    for (const QString& name : kFixedNames)
        english.remove(name.toLower());
    return english;
}

// Every text a user sees (or a screen reader reads) in `root` and its shown children, each with
// where it was found. Entered data (line edits, trace cells, numbers in combo boxes) is not text of
// the program's own.
QStringList ShownTexts(QWidget* root)
{
    QStringList out;
    auto add = [&out](const QObject* o, const QString& what, const QString& text)
    {
        if (!Plain(text).trimmed().isEmpty())
            out << o->objectName() + "." + what + ": " + Plain(text);
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets)
    {
        if (w != root && !w->isVisibleTo(root))
            continue;
        if (w->isWindow() || qobject_cast<QDockWidget*>(w))
            add(w, "title", w->windowTitle());
        add(w, "toolTip", w->toolTip());
        add(w, "accessibleName", w->accessibleName());
        add(w, "accessibleDescription", w->accessibleDescription());
        if (auto* l = qobject_cast<QLabel*>(w))
            add(w, "text", l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            add(w, "text", b->text());
        if (auto* g = qobject_cast<QGroupBox*>(w))
            add(w, "title", g->title());
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i)
                add(w, "tab", t->tabText(i));
        if (auto* c = qobject_cast<QComboBox*>(w))
        {
            add(w, "placeholder", c->placeholderText());
            for (int i = 0; i < c->count(); ++i)
                add(w, "item", c->itemText(i));
        }
        if (auto* h = qobject_cast<QHeaderView*>(w); h && h->model() && h->orientation() == Qt::Horizontal)
            for (int i = 0; i < h->count(); ++i)
                add(w, "column", h->model()->headerData(i, Qt::Horizontal).toString());
        if (auto* m = qobject_cast<QMenu*>(w))
            add(w, "menu", m->title());
    }
    for (QAction* a : root->findChildren<QAction*>())
    {
        add(a, "text", a->text());
        if (a->toolTip() != Plain(a->text())) // Qt's own tool tip is the text
            add(a, "toolTip", a->toolTip());
        if (a->menu())
            add(a, "menu", a->menu()->title());
    }
    return out;
}

// One window of the program as the user opens it, with the things it shows filled in.
struct Opened
{
    std::unique_ptr<QWidget> owner; // the main window, or a parent for the dialog
    QWidget* window = nullptr;      // what is looked at
};

using Opener = std::function<Opened()>;

template <class Dialog> Opened OpenDialog()
{
    Opened o;
    o.owner = std::make_unique<QWidget>();
    o.window = new Dialog(o.owner.get());
    return o;
}

Opened OpenMainWindow()
{
    // Trace on at the OSI 2 level (the most columns), the statistics dock shown, the status bar
    // with a device's version and identifier.
    QSettings().setValue(SettingsKeys::kTraceEnabled, true);
    QSettings().setValue(SettingsKeys::kTraceLevel, SettingsKeys::kTraceLevelOsi2);
    Opened o;
    auto* w = new MainWindow(false);
    o.owner.reset(w);
    o.window = w;
    w->findChild<QDockWidget*>()->show();
    QMetaObject::invokeMethod(w, "SetZELVersion", Q_ARG(int, 1), Q_ARG(int, 2), Q_ARG(int, 3), Q_ARG(int, 4),
                              Q_ARG(int, 5), Q_ARG(int, 6));
    QMetaObject::invokeMethod(w, "SetUID", Q_ARG(QString, QStringLiteral("01020304 - 05060708 - 090A0B0C")));
    return o;
}

Opened OpenRemoteControl()
{
    Opened o;
    o.owner = std::make_unique<QWidget>();
    auto* c = new CTrafficLightController(o.owner.get());
    o.window = c->Dialog();
    return o;
}

Opened OpenUpgrade()
{
    // As Tools > Upgrade Firmware shows it (its status part reset), without a device.
    Opened o;
    o.owner = std::make_unique<QWidget>();
    auto* upgrade = new CFirmwareUpgrade(o.owner.get(), false);
    o.window = o.owner->findChild<FWUpgradeDialog*>();
    upgrade->ShowUpgradeDialog();
    return o;
}

template <class Warning> Opened OpenWarning()
{
    Opened o = OpenDialog<Warning>();
    static_cast<Warning*>(o.window)->SetText(
        QCoreApplication::translate("CFirmwareUpgrade", CUpgradeSequence::kProgStartWarningText));
    return o;
}

Opened OpenAbout()
{
    Opened o = OpenDialog<AboutDialog>();
    static_cast<AboutDialog*>(o.window)->SetVersionText(QStringLiteral("Version 1.22.2"));
    return o;
}

// name, opener
const QList<QPair<const char*, Opener>> kWindows{
    {"main window", OpenMainWindow},
    {"options", OpenDialog<OptionsDialog>},
    {"about", OpenAbout},
    {"flasher synchronization", OpenDialog<FlasherSyncDialog>},
    {"set OSI 2 address", OpenDialog<SetOSI2AddressDialog>},
    {"find device", OpenDialog<FindDeviceDialog>},
    {"remote control", OpenRemoteControl},
    {"firmware upgrade", OpenUpgrade},
    {"warning", OpenWarning<CWarningDialog>},
    {"warning with abort", OpenWarning<CWarningAbortDialog>},
};

Opener FindOpener(const QString& name)
{
    for (const auto& [n, open] : kWindows)
        if (name == QLatin1String(n))
            return open;
    return {};
}

// Where a text of `w` does not fit: empty when all is shown.
QStringList CutTexts(QWidget* root)
{
    QStringList cut;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    for (QWidget* w : widgets)
    {
        if (!w->isVisibleTo(root) || w->window() != root)
            continue;
        const QString where = w->objectName() + " (" + w->metaObject()->className() + ")";
        auto* label = qobject_cast<QLabel*>(w);
        if (label && !label->text().isEmpty())
        {
            if (label->wordWrap())
            {
                if (label->height() < label->heightForWidth(label->width()))
                    cut << where + QStringLiteral(": %1 px high, needs %2")
                                       .arg(label->height())
                                       .arg(label->heightForWidth(label->width()));
            }
            else if (label->width() < label->sizeHint().width())
            {
                cut << where + QStringLiteral(": %1 px wide, needs %2")
                                   .arg(label->width())
                                   .arg(label->sizeHint().width());
            }
        }
        auto* button = qobject_cast<QAbstractButton*>(w);
        if (button && !button->text().isEmpty() && button->width() < button->sizeHint().width())
            cut << where + QStringLiteral(": %1 px wide, needs %2")
                               .arg(button->width())
                               .arg(button->sizeHint().width());
        if (auto* group = qobject_cast<QGroupBox*>(w);
            group && group->width() < group->fontMetrics().horizontalAdvance(Plain(group->title())) + 16)
            cut << where + ": title";
        if (auto* tabs = qobject_cast<QTabBar*>(w))
            for (int i = 0; i < tabs->count(); ++i)
            {
                if (!tabs->rect().contains(tabs->tabRect(i)))
                    cut << where + ": tab " + Plain(tabs->tabText(i)) + " out of view";
                const int text = tabs->fontMetrics().horizontalAdvance(Plain(tabs->tabText(i)));
                if (tabs->tabRect(i).width() < text + tabs->iconSize().width())
                    cut << where + ": tab " + Plain(tabs->tabText(i));
            }
        if (auto* header = qobject_cast<QHeaderView*>(w); header && header->model())
            for (int i = 0; i < header->count(); ++i)
            {
                const QString title = header->model()->headerData(i, header->orientation()).toString();
                if (!header->isSectionHidden(i) &&
                    header->sectionSize(i) < header->fontMetrics().horizontalAdvance(title))
                    cut << where + ": column " + title;
            }
    }
    return cut;
}
} // namespace

class TestTranslation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void localeFollowsTheChoice_data();
    void localeFollowsTheChoice();
    void noEnglishLeftInGerman_data();
    void noEnglishLeftInGerman();
    void nothingCutOff_data();
    void nothingCutOff();
    void mnemonics_data();
    void mnemonics();
    void menuEndings_data();
    void menuEndings();
    void dialogKeys_data();
    void dialogKeys();
    void remoteControlKeys_data();
    void remoteControlKeys();
    void osi2FrameTypesAsTheStatisticsSayThem_data();
    void osi2FrameTypesAsTheStatisticsSayThem();
    void countsInPluralForms_data();
    void countsInPluralForms();
    void cleanupTestCase();

private:
    void UseLanguage(const QString& language);

    QTemporaryDir m_config;
    TestLanguage m_language;
};

void TestTranslation::initTestCase()
{
    // A settings store of the test's own.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Brannok GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Sarvik-test"));
}

void TestTranslation::init()
{
    QSettings().clear();
}

void TestTranslation::cleanup()
{
    UseLanguage(QStringLiteral("en"));
}

void TestTranslation::cleanupTestCase()
{
    // The translators installed last go with the test, not with the process.
    m_language.Clear();
}

void TestTranslation::UseLanguage(const QString& language)
{
    QVERIFY(m_language.Use(language));
}

void TestTranslation::localeFollowsTheChoice_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("system");
    QTest::addColumn<int>("language");
    QTest::newRow("system, German system") << "system"
                                           << "de_DE" << int(QLocale::German);
    QTest::newRow("system, English system") << "system"
                                            << "en_GB" << int(QLocale::English);
    QTest::newRow("system, French system: English") << "system"
                                                    << "fr_FR" << int(QLocale::English);
    QTest::newRow("Deutsch on an English system") << "de"
                                                  << "en_US" << int(QLocale::German);
    QTest::newRow("English on a German system") << "en"
                                                << "de_AT" << int(QLocale::English);
    QTest::newRow("unknown value counts as system") << "xx"
                                                    << "de_CH" << int(QLocale::German);
}

void TestTranslation::localeFollowsTheChoice()
{
    // The stored choice wins over the system locale; "system" (and anything unknown) follows it
    // when the program has its language, else English.
    QFETCH(QString, choice);
    QFETCH(QString, system);
    QFETCH(int, language);
    QCOMPARE(int(SarvikTranslation::LocaleFor(choice, QLocale(system)).language()), language);
}

void TestTranslation::noEnglishLeftInGerman_data()
{
    QTest::addColumn<QString>("window");
    for (const auto& [name, open] : kWindows)
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestTranslation::noEnglishLeftInGerman()
{
    // Under German, every text the window shows (titles, labels, buttons, tabs, columns, menus,
    // tool tips, accessible names) holds no word that only the English texts have, apart from the
    // fixed names.
    QFETCH(QString, window);
    const QSet<QString> english = EnglishOnlyWords();
    QVERIFY(english.contains(QStringLiteral("disconnect"))); // the whole file was read
    UseLanguage(QStringLiteral("de"));
    Opened o = FindOpener(window)();
    o.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(o.window));
    QStringList left;
    const QStringList texts = ShownTexts(o.window);
    QVERIFY(texts.size() > 3);
    for (const QString& text : texts)
    {
        const QSet<QString> words = Words(text.section(QStringLiteral(": "), 1));
        if (words.intersects(english))
            left << text;
    }
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
}

void TestTranslation::nothingCutOff_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("language");
    for (const char* language : {"en", "de"})
        for (const auto& [name, open] : kWindows)
            QTest::newRow(
                qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(name), QLatin1String(language))))
                << QString::fromLatin1(name) << QString::fromLatin1(language);
}

void TestTranslation::nothingCutOff()
{
    // At its default size every label, button, group title, tab and column title of the window gets
    // at least the room its text needs, in both languages; the main window's status fields too.
    QFETCH(QString, window);
    QFETCH(QString, language);
    UseLanguage(language);
    Opened o = FindOpener(window)();
    o.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(o.window));
    QCoreApplication::processEvents();
    const QStringList cut = CutTexts(o.window);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
}

void TestTranslation::mnemonics_data()
{
    nothingCutOff_data();
}

void TestTranslation::mnemonics()
{
    // Every button, check box, radio button and labelled field shown has an Alt key, and no two in
    // view share one (the menus of the main window likewise, per menu).
    QFETCH(QString, window);
    QFETCH(QString, language);
    UseLanguage(language);
    Opened o = FindOpener(window)();
    o.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(o.window));
    static const QRegularExpression mnemonic(QStringLiteral("&([^&])"));
    auto key = [](const QString& text)
    {
        const QRegularExpressionMatch m = mnemonic.match(text);
        return m.hasMatch() ? m.captured(1).toLower() : QString();
    };
    QStringList faults;
    QMap<QString, QString> taken; // key -> where
    auto take = [&](const QString& text, const QString& where)
    {
        const QString k = key(text);
        if (k.isEmpty())
            faults << where + ": no Alt key in " + text;
        else if (taken.contains(k))
            faults << where + ": Alt+" + k + " also " + taken[k];
        else
            taken.insert(k, where);
    };
    // Each page of a tab widget on its own, with the widgets around it.
    QList<QPair<QTabWidget*, int>> pages{{nullptr, 0}};
    for (QTabWidget* tabs : o.window->findChildren<QTabWidget*>())
        for (int i = 1; i < tabs->count(); ++i)
            pages.append({tabs, i});
    for (const auto& [tabs, page] : pages)
    {
        if (tabs)
        {
            tabs->setCurrentIndex(page);
            taken.clear();
        }
        for (QWidget* w : o.window->findChildren<QWidget*>())
        {
            if (!w->isVisibleTo(o.window) || w->window() != o.window || qobject_cast<QToolButton*>(w))
                continue;
            auto* button = qobject_cast<QAbstractButton*>(w);
            if (button && !button->text().isEmpty())
                take(button->text(), w->objectName());
            auto* label = qobject_cast<QLabel*>(w);
            if (label && label->buddy() && (label->buddy()->focusPolicy() & Qt::TabFocus))
                take(label->text(), w->objectName());
            if (auto* group = qobject_cast<QGroupBox*>(w); group && group->isCheckable())
                take(group->title(), w->objectName());
            // A page's Alt key works from every page: it may be no field's key on any of them.
            if (auto* bar = qobject_cast<QTabBar*>(w))
                for (int i = 0; i < bar->count(); ++i)
                    take(bar->tabText(i), QStringLiteral("tab ") + Plain(bar->tabText(i)));
        }
        // Alt keys of their own (the remote control's text-less lamp buttons) count as mnemonics.
        for (QShortcut* shortcut : o.window->findChildren<QShortcut*>())
        {
            const QKeySequence k = shortcut->key();
            const auto* owner = qobject_cast<QWidget*>(shortcut->parent());
            if (shortcut->isEnabled() && owner && owner->window() == o.window && k.count() == 1 &&
                k[0].keyboardModifiers() == Qt::AltModifier)
                take("&" + QKeySequence(k[0].key()).toString(), shortcut->objectName());
        }
    }
    if (auto* main = qobject_cast<QMainWindow*>(o.window))
    {
        QMap<QString, QString> titles;
        for (QAction* menuAction : main->menuBar()->actions())
        {
            const QString k = key(menuAction->text());
            if (k.isEmpty() || titles.contains(k))
                faults << "menu " + menuAction->text();
            titles.insert(k, menuAction->text());
            QMap<QString, QString> entries;
            for (QAction* a : menuAction->menu()->actions())
            {
                if (a->isSeparator())
                    continue;
                const QString e = key(a->text());
                if (e.isEmpty() || entries.contains(e))
                    faults << menuAction->text() + " > " + a->text();
                entries.insert(e, a->text());
            }
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestTranslation::menuEndings_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("de") << "de";
}

void TestTranslation::menuEndings()
{
    // Every menu entry that opens a window ends with the one ellipsis character, and no entry that acts
    // at once does; no entry ends in dots. Each entry of the menus and of the trace's context menu is
    // known to be one or the other.
    QFETCH(QString, language);
    UseLanguage(language);
    const QSet<QString> opensWindow{"actionOpenCapture",    "actionSaveTrace",       "actionRecordToFile",
                                    "actionFindDevice",     "actionZELVisual",       "actionFSync",
                                    "actionSetOSI2Address", "actionUpgradeFirmware", "actionOptions",
                                    "actionAbout"};
    const QSet<QString> actsAtOnce{"actionExit",           "actionClearlog",  "actionPauseTrace",
                                   "actionLineStatistics", "actionMessages",  "actionConnect",
                                   "actionDisconnect",     "actionCopyTrace", "actionSelectAllTrace"};
    const QChar ellipsis(0x2026);
    MainWindow w(false);
    QList<QAction*> entries = w.findChild<QTableView*>(QStringLiteral("listTrace"))->actions();
    for (QAction* menu : w.menuBar()->actions())
        entries += menu->menu()->actions();
    QStringList faults;
    int opening = 0;
    for (QAction* a : entries)
    {
        if (a->isSeparator())
            continue;
        const QString text = a->text();
        const QString where = a->objectName() + ": " + text;
        if (opensWindow.contains(a->objectName()))
        {
            ++opening;
            if (!text.endsWith(ellipsis) || text.chopped(1).endsWith(QLatin1Char('.')) ||
                text.chopped(1).endsWith(QLatin1Char(' ')))
                faults << where + " opens a window: it ends with one ellipsis character";
        }
        else if (actsAtOnce.contains(a->objectName()))
        {
            if (text.endsWith(ellipsis) || text.endsWith(QLatin1Char('.')))
                faults << where + " acts at once: no ellipsis";
        }
        else
            faults << where + ": not known to open a window or to act at once";
    }
    QCOMPARE(opening, int(opensWindow.size()));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestTranslation::dialogKeys_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("result"); // how the dialog ends
    QTest::addColumn<bool>("saved"); // the options are written
    const int none = Qt::NoModifier;
    const int accepted = QDialog::Accepted;
    const int rejected = QDialog::Rejected;
    QTest::newRow("options: Enter is OK") << "options" << int(Qt::Key_Return) << none << accepted << true;
    QTest::newRow("options: Alt+O is OK")
        << "options" << int(Qt::Key_O) << int(Qt::AltModifier) << accepted << true;
    QTest::newRow("options: Escape is Cancel")
        << "options" << int(Qt::Key_Escape) << none << rejected << false;
    QTest::newRow("options: Alt+C is Cancel")
        << "options" << int(Qt::Key_C) << int(Qt::AltModifier) << rejected << false;
    QTest::newRow("about: Enter is Ok") << "about" << int(Qt::Key_Return) << none << accepted << false;
    QTest::newRow("about: Escape closes") << "about" << int(Qt::Key_Escape) << none << rejected << false;
    QTest::newRow("flasher: Enter is Cancel, not a synchronisation")
        << "flasher synchronization" << int(Qt::Key_Return) << none << rejected << false;
    QTest::newRow("flasher: Escape is Cancel")
        << "flasher synchronization" << int(Qt::Key_Escape) << none << rejected << false;
    QTest::newRow("OSI 2 address: Enter is Cancel, not the change")
        << "set OSI 2 address" << int(Qt::Key_Return) << none << rejected << false;
    QTest::newRow("OSI 2 address: Alt+O is OK")
        << "set OSI 2 address" << int(Qt::Key_O) << int(Qt::AltModifier) << accepted << false;
    QTest::newRow("OSI 2 address: Escape is Cancel")
        << "set OSI 2 address" << int(Qt::Key_Escape) << none << rejected << false;
    QTest::newRow("find device: Escape closes")
        << "find device" << int(Qt::Key_Escape) << none << rejected << false;
}

void TestTranslation::dialogKeys()
{
    // One key event, sent to the dialog's focus widget, ends the dialog as its buttons would: Enter
    // the default button (never the one that changes the device), Escape and Alt+C Cancel, Alt+O OK.
    QFETCH(QString, window);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, result);
    QFETCH(bool, saved);
    Opened o = FindOpener(window)();
    auto* dialog = qobject_cast<QDialog*>(o.window);
    QVERIFY(dialog);
    int ended = -1;
    connect(dialog, &QDialog::finished, this, [&ended](int r) { ended = r; });
    dialog->open();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus && focus->window() == dialog);
    QTest::keyClick(focus, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(ended, result);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(QSettings().contains(SettingsKeys::kInterfaceDevice), saved);
}

void TestTranslation::remoteControlKeys_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("keys"); // as QKeySequence writes them (portable, English)
    QTest::addColumn<QString>("command"); // what the key does; empty: nothing
    const QList<std::pair<const char*, const char*>> english{
        {"Alt+R", "red"},
        {"Alt+L", "yellow-red"},
        {"Alt+Y", "flashing yellow"},
        {"Alt+Shift+Y", "steady yellow"},
        {"Ctrl+Alt+Y", "yellow flasher"},
        {"Alt+G", "green"},
        {"Alt+O", "off"},
        {"Alt+E", "refresh"},
        {"R", ""},
        {"E", ""},
        {"Y", ""},
        {"Shift+Y", ""},
        {"Ctrl+Y", ""},
        {"G", ""},
        {"O", ""},
        {"F5", ""},
    };
    const QList<std::pair<const char*, const char*>> german{
        {"Alt+R", "red"},
        {"Alt+L", "yellow-red"},
        {"Alt+G", "flashing yellow"},
        {"Alt+Shift+G", "steady yellow"},
        {"Ctrl+Alt+G", "yellow flasher"},
        {"Alt+N", "green"},
        {"Alt+A", "off"},
        {"Alt+K", "refresh"},
        {"Alt+E", ""},
        {"Alt+Y", ""},
        {"R", ""},
        {"G", ""},
        {"Shift+G", ""},
        {"Ctrl+G", ""},
        {"N", ""},
        {"A", ""},
        {"F5", ""},
    };
    for (const auto& [keys, command] : english)
        QTest::newRow(qPrintable(QStringLiteral("en, ") + QLatin1String(keys)))
            << "en" << QString::fromLatin1(keys) << QString::fromLatin1(command);
    for (const auto& [keys, command] : german)
        QTest::newRow(qPrintable(QStringLiteral("de, ") + QLatin1String(keys)))
            << "de" << QString::fromLatin1(keys) << QString::fromLatin1(command);
}

void TestTranslation::remoteControlKeys()
{
    // With the controls live, a lamp command comes only from Alt with the language's letter (Shift
    // or Ctrl added for the yellow lamp's other two); a letter alone, Shift or Ctrl with a letter,
    // and F5 do nothing.
    QFETCH(QString, language);
    QFETCH(QString, keys);
    QFETCH(QString, command);
    UseLanguage(language);
    Opened o = OpenRemoteControl();
    auto* dialog = qobject_cast<ZELVisualDialog*>(o.window);
    QVERIFY(dialog);
    dialog->EnableControls(true);
    QStringList done;
    const QList<std::pair<QAbstractButton*, const char*>> buttons{
        {dialog->RedButton(), "red"},     {dialog->YellowRedButton(), "yellow-red"},
        {dialog->YellowButton(), "flashing yellow"}, {dialog->GreenButton(), "green"},
        {dialog->OffButton(), "off"},     {dialog->RefreshButton(), "refresh"}};
    for (const auto& [button, name] : buttons)
    {
        const QString what = QString::fromLatin1(name);
        connect(button, &QAbstractButton::clicked, this, [&done, what] { done << what; });
    }
    connect(dialog->YellowButton(), &CKeyModPushButton::clickedWithShift, this,
            [&done] { done << QStringLiteral("steady yellow"); });
    connect(dialog->YellowButton(), &CKeyModPushButton::clickedWithCtrl, this,
            [&done] { done << QStringLiteral("yellow flasher"); });
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus && focus->window() == dialog);
    const QKeySequence sequence = QKeySequence::fromString(keys, QKeySequence::PortableText);
    QCOMPARE(sequence.count(), 1);
    QTest::keyClick(focus, sequence[0].key(), sequence[0].keyboardModifiers());
    QTest::qWait(300); // a mnemonic animates its click for a moment before it clicks
    QCOMPARE(done, command.isEmpty() ? QStringList() : QStringList{command});
    QVERIFY(dialog->isVisible());
}

void TestTranslation::osi2FrameTypesAsTheStatisticsSayThem_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("frameType"); // as the device layer reports it
    QTest::addColumn<QString>("shown");
    QTest::newRow("en, Long") << "en" << "Long" << "Long";
    QTest::newRow("de, Long") << "de" << "Long" << "Lang";
    QTest::newRow("de, Short") << "de" << "Short" << "Kurz";
    QTest::newRow("de, Acknowledge") << "de" << "Acknowledge" << "Quittung";
}

void TestTranslation::osi2FrameTypesAsTheStatisticsSayThem()
{
    // The OSI 2 trace names a frame type with the word the line statistics use, in either language.
    QFETCH(QString, language);
    QFETCH(QString, frameType);
    QFETCH(QString, shown);
    UseLanguage(language);
    QSettings().setValue(SettingsKeys::kTraceEnabled, true);
    QSettings().setValue(SettingsKeys::kTraceLevel, SettingsKeys::kTraceLevelOsi2);
    MainWindow w(false);
    auto* controller = w.findChild<CTrafficLightController*>();
    emit controller->TraceOSI2(true, frameType, 0, 0, false, false, false, QStringLiteral("S1"), 1, 12, QString());
    QAbstractItemModel* model = w.findChild<QTableView*>(QStringLiteral("listTrace"))->model();
    QTRY_COMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 2).data().toString(), shown);
    // The same word as the statistics dock's row of that kind.
    bool inDock = false;
    for (QLabel* label : w.findChild<LineStatisticsDock*>()->findChildren<QLabel*>())
        inDock = inDock || label->text() == shown;
    QVERIFY(inDock);
}

void TestTranslation::countsInPluralForms_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("en, 1") << "en" << 1 << "Trace paused: 1 row waiting";
    QTest::newRow("en, 3") << "en" << 3 << "Trace paused: 3 rows waiting";
    QTest::newRow("de, 1") << "de" << 1 << "Mitschnitt angehalten: 1 Zeile wartet";
    QTest::newRow("de, 3") << "de" << 3 << "Mitschnitt angehalten: 3 Zeilen warten";
}

void TestTranslation::countsInPluralForms()
{
    // A text with a count says "1 row" and "3 rows" in English, never "row(s)"; German likewise.
    QFETCH(QString, language);
    QFETCH(int, count);
    QFETCH(QString, text);
    UseLanguage(language);
    const QString shown = QCoreApplication::translate("CTraceFeed", "Trace paused: %n row(s) waiting", nullptr, count);
    QCOMPARE(shown, text);
    QVERIFY(!shown.contains(QStringLiteral("(s)")));
}

QTEST_MAIN(TestTranslation)
#include "tst_translation.moc"
