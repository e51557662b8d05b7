// The sarvik executable's command line: anything but its one switch (a help request included) ends
// the process with the parser's message and status 1 before a window exists; SIGTERM and SIGHUP end
// it through the window's close, as a user's Quit does.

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
    QTest::newRow("help") << "--help"
                          << "Unknown option 'help'.";
    QTest::newRow("short help") << "-h"
                                << "Unknown option 'h'.";
    QTest::newRow("version") << "--version"
                             << "Unknown option 'version'.";
    QTest::newRow("typo") << "--allow-raw-hexx"
                          << "Unknown option 'allow-raw-hexx'.";
}

void TestEntry::unknownOptions()
{
    // An option other than allow-raw-hex gives the parser's message on stderr and exit status 1.
    QFETCH(QString, option);
    QFETCH(QString, message);
    QProcess sarvik;
    sarvik.setProcessEnvironment(Environment());
    sarvik.start(QStringLiteral(SARVIK_EXECUTABLE), {option});
    QVERIFY(sarvik.waitForFinished(30000));
    QCOMPARE(sarvik.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sarvik.exitCode(), 1);
    QVERIFY2(QString::fromLocal8Bit(sarvik.readAllStandardError()).contains(message), qPrintable(message));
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
