// CPortReturnWatch with a plain file standing for the port's device node: the port is reported back
// only once the node has been there for a whole interval, again while the watch goes on, and never
// after Stop or once the settings name another port.

#include "app/portreturnwatch.h"
#include "settings/settingskeys.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace SettingsKeys;

class TestPortReturnWatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void backOnceThereForAWholeInterval();
    void reportedAgainUntilStopped();
    void anotherPortInTheSettingsEndsTheWatch();

private:
    QString NodePath() const { return m_dir.filePath(QStringLiteral("ttyGone")); }
    bool MakeNode() const
    {
        QFile node(NodePath());
        return node.open(QIODevice::WriteOnly);
    }

    QTemporaryDir m_config;
    QTemporaryDir m_dir;
};

void TestPortReturnWatch::initTestCase()
{
    // A settings store of the test's own.
    QVERIFY(m_config.isValid() && m_dir.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Brannok GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Sarvik-test"));
}

void TestPortReturnWatch::init()
{
    QSettings().clear();
    QFile::remove(NodePath());
    QSettings().setValue(kInterfaceDevice, NodePath());
}

void TestPortReturnWatch::backOnceThereForAWholeInterval()
{
    // Nothing while the node is missing; once it appears, Back names the port no sooner than a whole
    // interval (one second) later.
    CPortReturnWatch watch;
    QSignalSpy back(&watch, &CPortReturnWatch::Back);
    watch.Watch(NodePath());
    QTest::qWait(1500);
    QCOMPARE(back.count(), 0);
    QElapsedTimer since;
    QVERIFY(MakeNode());
    since.start();
    QVERIFY(back.wait(5000));
    QVERIFY2(since.elapsed() >= 900, qPrintable(QString::number(since.elapsed())));
    QCOMPARE(back.count(), 1);
    QCOMPARE(back.first().first().toString(), NodePath());
}

void TestPortReturnWatch::reportedAgainUntilStopped()
{
    // A port that could not be opened when reported is reported again while the watch goes on; Stop
    // ends it.
    QVERIFY(MakeNode());
    CPortReturnWatch watch;
    QSignalSpy back(&watch, &CPortReturnWatch::Back);
    watch.Watch(NodePath());
    QVERIFY(back.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(back.count() >= 2, 6000);
    watch.Stop();
    const int seen = back.count();
    QTest::qWait(2500);
    QCOMPARE(back.count(), seen);
}

void TestPortReturnWatch::anotherPortInTheSettingsEndsTheWatch()
{
    // The settings now name another port: the lost one is not reported when it comes back.
    CPortReturnWatch watch;
    QSignalSpy back(&watch, &CPortReturnWatch::Back);
    watch.Watch(NodePath());
    QSettings().setValue(kInterfaceDevice, QStringLiteral("/dev/ttyOther"));
    QVERIFY(MakeNode());
    QTest::qWait(3000);
    QCOMPARE(back.count(), 0);
}

QTEST_GUILESS_MAIN(TestPortReturnWatch)
#include "tst_portreturnwatch.moc"
