// The sarvik executable's command line: --help lists the options and --version prints the project's
// version (both without a display); anything else unknown ends the process with the parser's message,
// a hint to --help and status 1 before a window exists; SIGTERM and SIGHUP end it through the window's
// close, as a user's Quit does.

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

class TestEntry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void unknownOptions_data();
    void unknownOptions();
    void helpListsTheOptions_data();
    void helpListsTheOptions();
    void versionIsTheProjects();
    void endSignalClosesTheWindow_data();
    void endSignalClosesTheWindow();

private:
    QProcessEnvironment Environment() const;
    QTemporaryDir m_config;
};

void TestEntry::initTestCase()
{
    QVERIFY(m_config.isValid());
}

QProcessEnvironment TestEntry::Environment() const
{
    // A settings store of the test's own and no real display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

void TestEntry::unknownOptions_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("message");
    QTest::newRow("typo") << "--allow-raw-hexx"
                          << "Unknown option 'allow-raw-hexx'.";
    QTest::newRow("short letter") << "-x"
                                  << "Unknown option 'x'.";
}

void TestEntry::unknownOptions()
{
    // An unknown option gives the parser's message and one line that points to --help, exit status 1.
    QFETCH(QString, option);
    QFETCH(QString, message);
    QProcess sarvik;
    sarvik.setProcessEnvironment(Environment());
    sarvik.start(QStringLiteral(SARVIK_EXECUTABLE), {option});
    QVERIFY(sarvik.waitForFinished(30000));
    QCOMPARE(sarvik.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sarvik.exitCode(), 1);
    // (Qt may warn first, e.g. of a missing XDG_RUNTIME_DIR.)
    const QString err = QString::fromLocal8Bit(sarvik.readAllStandardError());
    QVERIFY2(err.endsWith("sarvik: " + message + "\nTry 'sarvik --help' for more information.\n"),
             qPrintable(err));
    QVERIFY(sarvik.readAllStandardOutput().isEmpty());
}

void TestEntry::helpListsTheOptions_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("display");
    QTest::newRow("--help") << "--help" << true;
    QTest::newRow("-h") << "-h" << true;
    QTest::newRow("--help, no display at all") << "--help" << false;
}

void TestEntry::helpListsTheOptions()
{
    // --help prints the usage with every option of the program on stdout and exits 0, with or without a
    // display.
    QFETCH(QString, option);
    QFETCH(bool, display);
    QProcessEnvironment env = Environment();
    if (!display)
    {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    QProcess sarvik;
    sarvik.setProcessEnvironment(env);
    sarvik.start(QStringLiteral(SARVIK_EXECUTABLE), {option});
    QVERIFY(sarvik.waitForFinished(30000));
    QCOMPARE(sarvik.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(sarvik.readAllStandardOutput());
    QVERIFY2(out.startsWith("Usage: "), qPrintable(out));
    for (const char* line :
         {"--allow-raw-hex", "Allow firmware upgrade from raw HEX files", "-h, --help", "--version"})
        QVERIFY2(out.contains(QLatin1String(line)), line);
}

void TestEntry::versionIsTheProjects()
{
    // --version prints "sarvik VERSION", the project's version the tools print too, and exits 0.
    QProcessEnvironment env = Environment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    QProcess sarvik;
    sarvik.setProcessEnvironment(env);
    sarvik.start(QStringLiteral(SARVIK_EXECUTABLE), {"--version"});
    QVERIFY(sarvik.waitForFinished(30000));
    QCOMPARE(sarvik.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(sarvik.readAllStandardOutput()), QString("sarvik " SARVIK_VERSION "\n"));
}

void TestEntry::endSignalClosesTheWindow_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM (logout, shutdown)") << int(SIGTERM);
    QTest::newRow("SIGHUP (session closed)") << int(SIGHUP);
}

void TestEntry::endSignalClosesTheWindow()
{
    // With no upgrade running, the signal closes the window (which stores its geometry) and the
    // program exits normally with status 0, instead of being killed by it.
    QFETCH(int, signal);
    const QString store = m_config.filePath(QStringLiteral("Brannok GmbH/Sarvik.conf"));
    QFile::remove(store);
    QProcess sarvik;
    sarvik.setProcessEnvironment(Environment());
    sarvik.start(QStringLiteral(SARVIK_EXECUTABLE), {});
    QVERIFY(sarvik.waitForStarted(30000));
    QTest::qWait(1500); // the window up and the handlers in place
    ::kill(static_cast<pid_t>(sarvik.processId()), signal);
    QVERIFY(sarvik.waitForFinished(30000));
    QCOMPARE(sarvik.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sarvik.exitCode(), 0);
    QVERIFY(QSettings(store, QSettings::IniFormat).contains(QStringLiteral("mainwindow/size")));
}

QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry.moc"
