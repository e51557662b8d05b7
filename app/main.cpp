// Sarvik's entry point: application identity, the one command-line switch, the optional style sheet
// beside the executable, the main window, the event loop.

#include "app/mainwindow.h"
#include "settings/appidentity.h"
#include "translations/translation.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>

#include <csignal>

namespace
{
constexpr char kStyleSheetFile[] = "sarvik.qss";
constexpr char kAllowRawHexOption[] = "allow-raw-hex";
} // namespace

int main(int argc, char* argv[])
{
    // A file size limit (ulimit -f) would end the program by SIGXFSZ at the first write past it;
    // ignored, the write fails with EFBIG and is reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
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
    window.show();
    return app.exec();
}
