// sarvik_screenshots: runs Sarvik's main window against a device (scripts/screenshots.sh starts the
// simulated one), drives it as a user would and saves a PNG of each window: the main window with the
// trace, the Line Statistics dock, the remote control, the options and the other dialogs of the
// menus, and the firmware upgrade dialog in the middle of an upload. A window that this build does not
// have (its action does nothing or is missing) is skipped with a note, so the script works while
// windows are still being added.
//
// Threads: GUI thread only. Everything is driven from one polling timer, whose ticks keep running
// inside the modal loops the dialogs open.
//
// Usage: sarvik_screenshots --out DIR [--firmware PACKAGE.fwp] (settings from the usual store, so
// XDG_CONFIG_HOME chooses a private one)

#include "app/mainwindow.h"
#include "settings/appidentity.h"
#include "translations/translation.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <vector>

namespace
{
struct Step
{
    const char* name;
    std::function<bool()> ready; // polled until true or the time-out
    int timeoutMs;
    std::function<void()> act; // run once ready
    bool optional = true;      // a time-out skips it; otherwise the run ends
};

void Note(const QString& text)
{
    std::fprintf(stderr, "screenshots: %s\n", qPrintable(text));
}

QWidget* VisibleTopLevel(const QString& objectName)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (w->objectName() == objectName || w->inherits(qPrintable(objectName))))
            return w;
    return nullptr;
}

QWidget* Modal(const char* objectName = nullptr)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !objectName)
        return modal;
    return modal->objectName() == QLatin1String(objectName) ? modal : nullptr;
}

void Later(const std::function<void()>& fn)
{
    QTimer::singleShot(0, qApp, fn);
}

void Click(QWidget* parent, const char* name)
{
    // The dialog may be gone when the click comes round (a warning deletes itself once answered).
    if (auto* button = parent ? parent->findChild<QAbstractButton*>(QLatin1String(name)) : nullptr)
        Later(
            [button = QPointer<QAbstractButton>(button)]
            {
                if (button)
                    button->click();
            });
}

void Reject(QWidget* w)
{
    if (auto* dialog = qobject_cast<QDialog*>(w))
        Later(
            [dialog = QPointer<QDialog>(dialog)]
            {
                if (dialog)
                    dialog->reject();
            });
    else if (w)
        w->close();
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(AppIdentity::kOrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
    // The language as the program chooses it: LANG=de_DE.UTF-8 takes the German screenshots.
    SarvikTranslation::InstallChosen(app);

    QCommandLineParser parser;
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("folder for the PNGs"),
                                       QStringLiteral("DIR"));
    const QCommandLineOption firmwareOption(QStringLiteral("firmware"), QStringLiteral("package to upload"),
                                            QStringLiteral("FILE"));
    parser.addOption(outOption);
    parser.addOption(firmwareOption);
    parser.process(app);
    const QDir out(parser.value(outOption).isEmpty() ? QStringLiteral(".") : parser.value(outOption));
    const QString firmware = parser.value(firmwareOption);

    MainWindow window(true);
    window.show();
    const auto action = [&window](const char* name)
    { return window.findChild<QAction*>(QLatin1String(name)); };
    int saved = 0;
    const auto save = [&](QWidget* w, const QString& name)
    {
        if (!w)
            return;
        const QString path = out.filePath(name + QStringLiteral(".png"));
        if (w->grab().save(path))
        {
            ++saved;
            Note(QStringLiteral("saved %1 (%2 x %3)").arg(path).arg(w->width()).arg(w->height()));
        }
        else
        {
            Note(QStringLiteral("could not write %1").arg(path));
        }
    };
    const auto trigger = [&](const char* name)
    {
        QAction* a = action(name);
        if (!a || !a->isEnabled())
        {
            Note(QStringLiteral("%1 is %2").arg(QLatin1String(name), a ? "disabled" : "missing"));
            return;
        }
        Later([a] { a->trigger(); });
    };
    QElapsedTimer stepClock;
    const auto after = [&stepClock](int ms)
    { return [&stepClock, ms] { return stepClock.elapsed() >= ms; }; };
    const auto always = [] { return true; };
    const auto nothing = [] {};

    // A modal dialog from the menus: open it, let it settle, save it, cancel it.
    std::vector<Step> steps;
    QWidget* dialog = nullptr;
    const auto modalShot = [&](const char* actionName, const char* file)
    {
        steps.push_back({actionName, always, 0, [&, actionName] { trigger(actionName); }});
        steps.push_back({file, [&] { return (dialog = Modal()) != nullptr; }, 3000, nothing});
        steps.push_back({file, after(600), 1000,
                         [&, file]
                         {
                             save(dialog, QLatin1String(file));
                             Reject(dialog);
                         }});
        steps.push_back({file, [] { return Modal() == nullptr; }, 3000, nothing});
    };

    steps.push_back({"window shown", after(800), 2000, nothing});
    // Finding the device needs the port, so it comes before Connect.
    QAction* find = nullptr;
    for (QAction* a : window.findChildren<QAction*>())
        if (a->objectName().startsWith(QLatin1String("actionFind")))
            find = a;
    if (find)
    {
        steps.push_back({"find device", always, 0, [&] { Later([find] { find->trigger(); }); }});
        steps.push_back({"find device", [&] { return (dialog = Modal()) != nullptr; }, 3000,
                         [&] { Click(dialog, "pbStart"); }});
        // Saved while the scan runs, once the simulated device has answered.
        steps.push_back(
            {"find device",
             [&]
             {
                 auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("listStations"));
                 return stepClock.elapsed() > 2500 && list && list->model() && list->model()->rowCount() > 0;
             },
             8000,
             [&]
             {
                 save(dialog, QStringLiteral("finddevice"));
                 Click(dialog, "pbStop");
             }});
        steps.push_back({"find device", after(1500), 3000, [&] { Reject(dialog); }});
        steps.push_back({"find device", [] { return Modal() == nullptr; }, 5000, nothing});
    }
    else
    {
        Note(QStringLiteral("no find-device action in this build"));
    }
    steps.push_back({"connect", always, 0, [&] { trigger("actionConnect"); }});
    steps.push_back({"link up",
                     [&]
                     {
                         auto* version = window.findChild<QLabel*>(QStringLiteral("lblVersion"));
                         return action("actionFSync")->isEnabled() && version && !version->text().isEmpty();
                     },
                     15000, nothing, false});
    steps.push_back({"main window", after(2500), 3000, [&] { save(&window, QStringLiteral("mainwindow")); }});
    // Paused, the table stands still and the status bar counts the rows that wait.
    steps.push_back({"pause", always, 0, [&] { trigger("actionPauseTrace"); }});
    steps.push_back({"pause", after(2000), 3000,
                     [&]
                     {
                         save(&window, QStringLiteral("tracepaused"));
                         trigger("actionPauseTrace");
                     }});
    modalShot("actionSaveTrace", "savetrace");
    steps.push_back({"line statistics", always, 0, [&] { trigger("actionLineStatistics"); }});
    steps.push_back({"line statistics", after(8000), 9000,
                     [&]
                     {
                         save(&window, QStringLiteral("linestatistics"));
                         trigger("actionLineStatistics");
                     }});

    steps.push_back({"remote control", always, 0, [&] { trigger("actionZELVisual"); }});
    steps.push_back({"remote control",
                     [&] { return (dialog = VisibleTopLevel(QStringLiteral("ZELVisualDialog"))) != nullptr; },
                     3000, [&] { Click(dialog, "pbGRN"); }});
    // Green on, and the current meters read, before the picture.
    steps.push_back({"remote control", after(1500), 2000, [&] { Click(dialog, "pbRefresh"); }});
    steps.push_back({"remote control", after(2500), 3000,
                     [&]
                     {
                         save(dialog, QStringLiteral("remotecontrol"));
                         Reject(dialog);
                     }});

    modalShot("actionOptions", "options");
    // The Firmware page, with the signatures' policy and the trusted-keys folder.
    steps.push_back({"options-firmware", always, 0, [&] { trigger("actionOptions"); }});
    steps.push_back({"options-firmware", [&] { return (dialog = Modal()) != nullptr; }, 3000,
                     [&]
                     {
                         if (auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabWidge")))
                             tabs->setCurrentWidget(dialog->findChild<QWidget*>(QStringLiteral("tab")));
                     }});
    steps.push_back({"options-firmware", after(600), 1000,
                     [&]
                     {
                         save(dialog, QLatin1String("options-firmware"));
                         Reject(dialog);
                     }});
    steps.push_back({"options-firmware", [] { return Modal() == nullptr; }, 3000, nothing});
    modalShot("actionFSync", "flashersync");
    modalShot("actionSetOSI2Address", "osi2address");
    modalShot("actionAbout", "about");

    // The upgrade: load the package, start programming, answer the warnings, and save the dialog once
    // the progress bar is well under way.
    QWidget* upgrade = nullptr;
    bool warned = false;
    steps.push_back({"upgrade", always, 0, [&] { trigger("actionUpgradeFirmware"); }});
    steps.push_back(
        {"upgrade", [&] { return (upgrade = VisibleTopLevel(QStringLiteral("FWUpgradeDialog"))) != nullptr; },
         3000, [&] { Click(upgrade, "pbLoad"); }});
    steps.push_back({"upgrade", [&] { return !firmware.isEmpty() && qobject_cast<QFileDialog*>(Modal()); },
                     3000,
                     [&]
                     {
                         auto* files = qobject_cast<QFileDialog*>(Modal());
                         files->selectFile(firmware);
                         if (auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                             edit->setText(firmware);
                         Later([files] { QMetaObject::invokeMethod(files, "accept"); });
                     }});
    steps.push_back({"upgrade",
                     [&]
                     {
                         auto* prog = upgrade ? upgrade->findChild<QAbstractButton*>(QStringLiteral("pbProg"))
                                              : nullptr;
                         // A warning about the loaded file (an outdated version) is answered first.
                         if (QWidget* warning = Modal(); warning && warning != upgrade)
                         {
                             Click(warning, "btContinue");
                             Click(warning, "btOk");
                             return false;
                         }
                         return prog && prog->isEnabled();
                     },
                     5000, [&] { Click(upgrade, "pbProg"); }});
    steps.push_back({"upgrade",
                     [&]
                     {
                         if (QWidget* warning = Modal(); warning && warning != upgrade)
                         {
                             if (!warned)
                                 save(warning, QStringLiteral("warning"));
                             warned = true;
                             Click(warning, "btContinue");
                             Click(warning, "btOk");
                             return false;
                         }
                         auto* bar = upgrade ? upgrade->findChild<QProgressBar*>(QStringLiteral("pbarProg"))
                                             : nullptr;
                         return bar && bar->maximum() > bar->minimum() &&
                                bar->value() - bar->minimum() >= (bar->maximum() - bar->minimum()) * 3 / 10;
                     },
                     60000, [&] { save(upgrade, QStringLiteral("fwupgrade")); }});

    std::size_t current = 0;
    stepClock.start();
    QTimer ticker;
    ticker.setInterval(100);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&]
                     {
                         while (current < steps.size())
                         {
                             Step& step = steps[current];
                             if (step.ready())
                             {
                                 step.act();
                             }
                             else if (stepClock.elapsed() < step.timeoutMs)
                             {
                                 return;
                             }
                             else
                             {
                                 Note(QStringLiteral("skipped: %1").arg(QLatin1String(step.name)));
                                 if (!step.optional)
                                 {
                                     current = steps.size();
                                     break;
                                 }
                                 // The rest of a skipped window's steps go with it.
                                 const char* name = step.name;
                                 while (current + 1 < steps.size() &&
                                        qstrcmp(steps[current + 1].name, name) == 0)
                                     ++current;
                                 if (QWidget* stray = Modal(); stray && stray != upgrade)
                                     Reject(stray);
                             }
                             ++current;
                             stepClock.restart();
                             return;
                         }
                         ticker.stop();
                         Note(QStringLiteral("%1 screenshot(s) saved").arg(saved));
                         // Quits from inside any modal loop still running (the upgrade dialog cannot close
                         // while it programs).
                         QCoreApplication::exit(saved > 0 ? 0 : 1);
                     });
    ticker.start();
    const int status = app.exec();
    // The window's destructor ends the device threads; the upgrade may still be writing.
    return status;
}
