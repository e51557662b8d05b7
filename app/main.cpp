// Sarvik's entry point: application identity, the one command-line switch, the optional style sheet
// beside the executable, the main window, the event loop, and the end by a signal: SIGTERM (logout,
// shutdown) and SIGHUP (a closed session) let an upgrade end its command on the line and store the
// device left in its flasher, which the next start offers to resume.

#include "app/mainwindow.h"
#include "firmware/window/firmwareupgrade.h"
#include "settings/appidentity.h"
#include "translations/translation.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/eventfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <memory>

namespace
{
constexpr char kStyleSheetFile[] = "sarvik.qss";
constexpr char kAllowRawHexOption[] = "allow-raw-hex";

// Written by the signal handler, read on the GUI thread (an eventfd: a write is all a handler may do).
int g_signalFd = -1;

extern "C" void OnEndSignal(int)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalFd, &one, sizeof one);
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    // The identity first: the language is a setting, and the parser's texts are translated too.
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(AppIdentity::kOrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
    SarvikTranslation::InstallChosen(app);

    // No help or version option: a help request is an unknown option (message, status 1).
    QCommandLineParser parser;
    const QCommandLineOption allowRawHex(
        QString::fromLatin1(kAllowRawHexOption),
        QCoreApplication::translate("main", "Allow firmware upgrade from raw HEX files"));
    parser.addOption(allowRawHex);
    parser.process(app);

    // A style sheet given with the toolkit's own -stylesheet option wins over the file.
    if (app.styleSheet().isEmpty())
    {
        QFile file(
            QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kStyleSheetFile)));
        if (file.open(QIODevice::ReadOnly))
            app.setStyleSheet(QString::fromUtf8(file.readAll()));
    }

    MainWindow window(parser.isSet(allowRawHex));
    CFirmwareUpgrade* upgrade = window.findChild<CFirmwareUpgrade*>();

    // The first signal ends the program once the upgrade is at a safe point; a second one at once.
    g_signalFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::unique_ptr<QSocketNotifier> notifier;
    if (g_signalFd >= 0)
    {
        notifier = std::make_unique<QSocketNotifier>(g_signalFd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &app,
                         [&window, upgrade = QPointer<CFirmwareUpgrade>(upgrade), received = 0]() mutable
                         {
                             std::uint64_t count = 0;
                             if (::read(g_signalFd, &count, sizeof count) != sizeof count)
                                 return;
                             const bool first = received == 0;
                             received += static_cast<int>(count);
                             // The window's close deletes the upgrade object: the pointer knows.
                             if (received > 1 && upgrade)
                                 upgrade->EndForSignalAtOnce();
                             if (!first)
                                 return;
                             if (upgrade)
                                 upgrade->EndForSignal([&window] { window.close(); });
                             else
                                 window.close();
                         });
        struct sigaction action
        {
        };
        action.sa_handler = OnEndSignal;
        sigemptyset(&action.sa_mask);
        for (const int number : {SIGTERM, SIGHUP})
            sigaction(number, &action, nullptr);
    }

    window.show();
    if (upgrade)
        QTimer::singleShot(0, upgrade, &CFirmwareUpgrade::OfferResume);
    return app.exec();
}
