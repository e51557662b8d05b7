// Sarvik's entry point: application identity, the command line (the raw-hex switch, --help and
// --version), the optional style sheet beside the executable, the main window, the event loop, and the
// end by a signal: SIGTERM (logout, shutdown) and SIGHUP (a closed session) let an upgrade end its
// command on the line and store the device left in its flasher, which the next start offers to resume.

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

#include <csignal>
#include <cstdio>
#include <optional>

namespace
{
constexpr char kStyleSheetFile[] = "sarvik.qss";
constexpr char kAllowRawHexOption[] = "allow-raw-hex";

// The options of the command line, on a parser that has not read it yet.
struct Options
{
    QCommandLineOption allowRawHex{
        QString::fromLatin1(kAllowRawHexOption),
        QCoreApplication::translate("main", "Allow firmware upgrade from raw HEX files")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QCoreApplication::translate("main", "Show this help and exit")};
    QCommandLineOption version{QStringLiteral("version"),
                               QCoreApplication::translate("main", "Show the version and exit")};

    void AddTo(QCommandLineParser& parser) const
    {
        parser.setApplicationDescription(QCoreApplication::translate(
            "main", "Sarvik connects this PC over a serial line to a ZEL traffic-light controller (TLS)."));
        parser.addOption(allowRawHex);
        parser.addOption(help);
        parser.addOption(version);
    }
};

// The application's identity and language, before anything reads the settings or a text.
void SetIdentity(QCoreApplication& app)
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(AppIdentity::kOrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(AppIdentity::kVersion));
    SarvikTranslation::InstallChosen(app);
}

// Reads the command line: the exit status when the run ends here (help, version, wrong usage).
std::optional<int> ParseOrExit(QCommandLineParser& parser, const Options& options,
                               const QStringList& arguments)
{
    options.AddTo(parser);
    if (!parser.parse(arguments))
    {
        std::fprintf(
            stderr, "sarvik: %s\n%s\n", qPrintable(parser.errorText()),
            qPrintable(QCoreApplication::translate("main", "Try 'sarvik --help' for more information.")));
        return 1;
    }
    if (parser.isSet(options.help))
    {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(options.version))
    {
        std::printf("sarvik %s\n", AppIdentity::kVersion);
        return 0;
    }
    return std::nullopt;
}

// True when the arguments ask only for text (help or version), which needs no display.
bool AsksForText(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
    {
        const QByteArray arg(argv[i]);
        if (arg == "--help" || arg == "-h" || arg == "--version")
            return true;
    }
    return false;
}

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
    // A file size limit (ulimit -f) would end the program by SIGXFSZ at the first write past it;
    // ignored, the write fails with EFBIG and is reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // Help and version are answered without a window system: on a terminal with no display too.
    if (AsksForText(argc, argv))
    {
        QCoreApplication app(argc, argv);
        SetIdentity(app);
        QCommandLineParser parser;
        const Options options;
        return ParseOrExit(parser, options, app.arguments()).value_or(0);
    }

    QApplication app(argc, argv);
    // The identity first: the language is a setting, and the parser's texts are translated too.
    SetIdentity(app);

    // The toolkit's own options (style, style sheet, platform) are gone from arguments() already.
    QCommandLineParser parser;
    const Options options;
    if (const auto status = ParseOrExit(parser, options, app.arguments()))
        return *status;

    // A style sheet given with the toolkit's own -stylesheet option wins over the file.
    if (app.styleSheet().isEmpty())
    {
        QFile file(
            QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kStyleSheetFile)));
        if (file.open(QIODevice::ReadOnly))
            app.setStyleSheet(QString::fromUtf8(file.readAll()));
    }

    MainWindow window(parser.isSet(options.allowRawHex));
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
