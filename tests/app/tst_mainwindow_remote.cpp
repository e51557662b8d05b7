// The main window's part in the remote control (offscreen, real widgets): Tools -> ZEL Remote Control
// opens the controller's dialog without a modal loop and is offered again once it closes; a command
// that the device layer refused is reported in the status bar, readable beside the status widgets.

#include "app/mainwindow.h"
#include "device/control/trafficlightcontroller.h"
#include "device/control/zelvisualdialog.h"
#include "settings/appidentity.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestMainWindowRemote : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void remoteControlOpensAndCloses_data();
    void remoteControlOpensAndCloses();
    void refusedCommandInStatusBar();

private:
    QTemporaryDir m_config;
};

void TestMainWindowRemote::initTestCase()
{
    // A settings store of the test's own.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kTestApplicationName));
}

void TestMainWindowRemote::remoteControlOpensAndCloses_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Close button") << "close";
    QTest::newRow("Escape") << "escape";
}

void TestMainWindowRemote::remoteControlOpensAndCloses()
{
    // The action opens the dialog as a child of the window and is disabled while it is shown; the
    // window stays usable (no modal loop); closing the dialog enables the action again, twice over.
    QFETCH(QString, how);
    MainWindow w(false);
    w.show();
    QAction* action = w.findChild<QAction*>(QStringLiteral("actionZELVisual"));
    auto* dialog = w.findChild<ZELVisualDialog*>();
    QVERIFY(action && dialog);
    QCOMPARE(dialog->parentWidget(), &w);
    for (int round = 0; round < 2; ++round)
    {
        QVERIFY(action->isEnabled());
        QVERIFY(!dialog->isVisible());
        action->trigger(); // returns: no modal loop runs inside
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        QVERIFY(!action->isEnabled());
        if (how == QLatin1String("close"))
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbClose")), Qt::LeftButton);
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QVERIFY(action->isEnabled());
    }
}

void TestMainWindowRemote::refusedCommandInStatusBar()
{
    // A command refused with the link down shows its reason in the status bar, wide enough to be
    // read beside the identifier, and goes again after a few seconds.
    MainWindow w(false);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* c = w.findChild<CTrafficLightController*>();
    auto* status = w.findChild<QLabel*>(QStringLiteral("lblCommandStatus"));
    QVERIFY(c && status);
    QVERIFY(status->text().isEmpty());
    c->SetRedSetpoint();
    QCOMPARE(status->text(), QStringLiteral("Command not sent: there is no link to the device"));
    QTRY_VERIFY(status->isVisible() &&
                status->width() >= status->fontMetrics().horizontalAdvance(status->text()));
    QTRY_VERIFY_WITH_TIMEOUT(status->text().isEmpty(), 10000);
}

QTEST_MAIN(TestMainWindowRemote)
#include "tst_mainwindow_remote.moc"
