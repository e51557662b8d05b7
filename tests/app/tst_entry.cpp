// The sarvik executable's command line: anything but its one switch (a help request included) ends
// the process with the parser's message and status 1 before a window exists.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestEntry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void unknownOptions_data();
    void unknownOptions();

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

QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry.moc"
