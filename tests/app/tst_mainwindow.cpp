// The main window with real widgets (offscreen): the first start, the form, connect and disconnect
// with their enable rules, the status bar, the trace view at each level and the stored geometry.
// The connection tests run against the simulated ZEL device on a pseudo-terminal.

#include "app/copy2clipboardlabel.h"
#include "app/mainwindow.h"
#include "app/mainstatusbar.h"
#include "app/messagesdock.h"
#include "app/tracefeed.h"
#include "device/control/trafficlightcontroller.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "sim/zelsimulator.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <memory>

using namespace SettingsKeys;

namespace
{
const QStringList kAllActions{
    "actionExit",       "actionOptions",   "actionAbout", "actionConnect",        "actionClearlog",
    "actionDisconnect", "actionZELVisual", "actionFSync", "actionSetOSI2Address", "actionUpgradeFirmware"};

// The window and the parts a test looks at.
struct Window
{
    std::unique_ptr<MainWindow> w{new MainWindow(false)};

    QAction* action(const char* name) const { return w->findChild<QAction*>(QLatin1String(name)); }
    QLabel* label(const char* name) const { return w->findChild<QLabel*>(QLatin1String(name)); }
    QTableView* trace() const { return w->findChild<QTableView*>(QStringLiteral("listTrace")); }
    QAbstractItemModel* model() const { return trace()->model(); }
    CTrafficLightController* controller() const { return w->findChild<CTrafficLightController*>(); }
    // The trace appends rows in batches on a timer; this appends the collected ones now.
    void flush() const { w->findChild<CTraceFeed*>()->Flush(); }
    QStringList enabledActions() const
    {
        QStringList names;
        for (const QString& name : kAllActions)
            if (w->findChild<QAction*>(name)->isEnabled())
                names << name;
        return names;
    }
    QStringList row(int r) const
    {
        QStringList fields;
        for (int c = 0; c < model()->columnCount(); ++c)
            fields << model()->index(r, c).data().toString();
        return fields;
    }
    bool showsPixmap(const char* resource) const
    {
        return label("lblConnection")->pixmap().toImage() == QPixmap(QLatin1String(resource)).toImage();
    }
};

QStringList Entries(const QList<QAction*>& actions)
{
    QStringList names;
    for (QAction* a : actions)
        names << (a->isSeparator() ? QStringLiteral("-")
                  : a->menu()      ? a->menu()->objectName()
                                   : a->objectName());
    return names;
}

// Runs `trigger` while a watcher closes the modal message box it opens; returns title and text.
QStringList MessageBoxOf(const std::function<void()>& trigger)
{
    QStringList seen;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout,
                     [&]
                     {
                         if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                         {
                             seen << box->windowTitle() << box->text();
                             if (!box->informativeText().isEmpty())
                                 seen << box->informativeText();
                             box->button(QMessageBox::Ok)->click();
                         }
                     });
    watcher.start(20);
    trigger();
    return seen;
}
} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void freshSettingsStore();
    void formActionsMenusToolBar();
    void deviceOpenFailedNamesTheDevice();
    void longDeviceNameFitsTheScreen();
    void positionOffEveryScreen_data();
    void positionOffEveryScreen();
    void statusBarVersionAndUid();
    void uidLabelCopiesIdentifier();
    void uidCopiedByKeyboard();
    void confirmationsReadableAt1280_data();
    void confirmationsReadableAt1280();
    void messagesDockLogsWhatHappened();
    void messagesDockIsCapped();
    void copyAtTheRowLimit();
    void traceMenuByKeyboard_data();
    void traceMenuByKeyboard();
    void traceRows_data();
    void traceRows();
    void traceRowLimit_data();
    void traceRowLimit();
    void clearLogKeepsColumns();
    void unknownTraceLevel();
    void traceViewFitsNewestRow();
    void traceRowsComeInBatches();
    void traceViewStaysWhereTheUserScrolled();
    void geometryStoredAndRestored();
    void connectAgainstSimulator();

private:
    QTemporaryDir m_config;
};

void TestMainWindow::initTestCase()
{
    // A settings store of the test's own; the window is the first to open it.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
}

void TestMainWindow::init()
{
    QSettings().clear();
}

void TestMainWindow::freshSettingsStore()
{
    // No stored keys: 400 x 400 at (200, 200), trace disabled without columns, only the always-on
    // actions and Connect enabled, the disconnected pixmap and empty version and UID labels.
    Window t;
    QCOMPARE(t.w->size(), QSize(400, 400));
    QCOMPARE(t.w->pos(), QPoint(200, 200));
    QVERIFY(!t.trace()->isEnabled());
    QCOMPARE(t.model()->columnCount(), 0);
    QCOMPARE(t.enabledActions(), (QStringList{"actionExit", "actionOptions", "actionAbout", "actionConnect",
                                              "actionClearlog", "actionZELVisual", "actionUpgradeFirmware"}));
    QVERIFY(!t.label("lblConnection")->pixmap().isNull());
    QVERIFY(t.showsPixmap(":/16x16/disconnected"));
    QVERIFY(t.label("lblVersion")->text().isEmpty());
    QVERIFY(t.label("lblUID")->text().isEmpty());
    // With the trace disabled no signal becomes a row.
    emit t.controller()->TraceAsync(true, QStringLiteral("E5"));
    emit t.controller()->TraceOSI7(true, 1, "a", "b", 1, 1, "00");
    t.flush();
    QCOMPARE(t.model()->rowCount(), 0);
}

void TestMainWindow::formActionsMenusToolBar()
{
    // The form's window properties, menus, tool bar and actions with their texts and icons.
    Window t;
    QCOMPARE(t.w->windowTitle(), QStringLiteral("Sarvik - Brannok GmbH"));
    QVERIFY(!t.w->windowIcon().isNull());
    QCOMPARE(Entries(t.w->menuBar()->actions()),
             (QStringList{"menuExit", "menuView", "menuTools", "menuHelp"}));
    QCOMPARE(t.w->findChild<QMenu*>("menuExit")->title(), QStringLiteral("&File"));
    QCOMPARE(Entries(t.w->findChild<QMenu*>("menuTools")->actions()),
             (QStringList{"actionConnect", "actionDisconnect", "actionFindDevice", "-", "actionZELVisual",
                          "actionFSync", "-", "actionSetOSI2Address", "actionUpgradeFirmware", "-",
                          "actionOptions"}));
    auto* toolBar = t.w->findChild<QToolBar*>("mainToolBar");
    QVERIFY(!toolBar->isMovable() && !toolBar->isFloatable());
    QCOMPARE(
        Entries(toolBar->actions()),
        (QStringList{"actionExit", "actionConnect", "actionDisconnect", "-", "actionZELVisual", "actionFSync",
                     "-", "actionClearlog", "actionOptions", "actionAbout", "-", "actionPauseTrace"}));
    QCOMPARE(t.action("actionExit")->text(), QStringLiteral("E&xit"));
    QCOMPARE(t.action("actionExit")->shortcut(), QKeySequence(QStringLiteral("Alt+X")));
    QCOMPARE(t.action("actionSetOSI2Address")->text(), QString::fromUtf8("Set &OSI 2 Address\u2026"));
    QCOMPARE(t.action("actionSetOSI2Address")->toolTip(),
             QStringLiteral("Change the OSI 2 Address of the connected ZEL"));
    QCOMPARE(t.action("actionFSync")->toolTip(), QStringLiteral("Synchronize Flashers"));
    for (const QString& name : kAllActions)
    {
        const QIcon icon = t.w->findChild<QAction*>(name)->icon();
        QVERIFY2(!icon.pixmap(24, 24).isNull(), qPrintable(name));
    }
}

void TestMainWindow::longDeviceNameFitsTheScreen()
{
    // A 200 KB device name in the settings: the warning naming it is no wider than the screen, and it
    // still shows the name's start and end.
    const QString name =
        QStringLiteral("/nonexistent/") + QString(200 * 1024, QLatin1Char('x')) + QStringLiteral("ttyEnd");
    QSettings().setValue(kInterfaceDevice, name);
    Window t;
    t.w->show();
    int width = -1;
    QString text;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout,
                     [&]
                     {
                         if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                             box && box->isVisible())
                         {
                             width = box->frameGeometry().width();
                             text = box->text();
                             box->button(QMessageBox::Ok)->click();
                         }
                     });
    watcher.start(50);
    t.action("actionConnect")->trigger();
    QVERIFY(width > 0);
    QVERIFY2(width <= t.w->screen()->availableGeometry().width(), qPrintable(QString::number(width)));
    QVERIFY(text.startsWith(QStringLiteral("The device /nonexistent/xxx")));
    QVERIFY(text.endsWith(QStringLiteral("ttyEnd could not be opened.")));
}

void TestMainWindow::positionOffEveryScreen_data()
{
    QTest::addColumn<QPoint>("stored");
    QTest::addColumn<bool>("kept");
    QTest::newRow("far off (99999999, -99999999)") << QPoint(99999999, -99999999) << false;
    QTest::newRow("left of every screen") << QPoint(-5000, 100) << false;
    QTest::newRow("below every screen") << QPoint(100, 20000) << false;
    QTest::newRow("on the screen") << QPoint(150, 120) << true;
}

void TestMainWindow::positionOffEveryScreen()
{
    // A stored position whose title bar would be on no screen is replaced by one on the primary
    // screen; one on a screen is kept.
    QFETCH(QPoint, stored);
    QFETCH(bool, kept);
    QSettings().setValue(kMainWindowPosition, stored);
    Window t;
    if (kept)
        QCOMPARE(t.w->pos(), stored);
    else
        QVERIFY2(QGuiApplication::primaryScreen()->availableGeometry().contains(t.w->pos()),
                 qPrintable(QStringLiteral("%1,%2").arg(t.w->pos().x()).arg(t.w->pos().y())));
}

void TestMainWindow::deviceOpenFailedNamesTheDevice()
{
    // A device that cannot be opened gives the warning naming it and saying why, and Connect stays
    // enabled.
    QSettings().setValue(kInterfaceDevice, QStringLiteral("/nonexistent/ttySarvik"));
    Window t;
    const QStringList box = MessageBoxOf([&] { t.action("actionConnect")->trigger(); });
    QCOMPARE(box, (QStringList{"Device open failed", "The device /nonexistent/ttySarvik could not be opened.",
                               "no such device (is the adapter plugged in, is the name right?)"}));
    QVERIFY(t.action("actionConnect")->isEnabled());
    QVERIFY(!t.action("actionDisconnect")->isEnabled());
    QVERIFY(!t.action("actionSetOSI2Address")->isEnabled());
}

void TestMainWindow::statusBarVersionAndUid()
{
    // Version and identifier reach the labels in their formats; link down empties both.
    Window t;
    emit t.controller()->VersionChanged(1, 2, 3, 4, 5, 6);
    QCOMPARE(t.label("lblVersion")->text(), QStringLiteral("SWV-4.5.6 / HWV-1.2.3 "));
    emit t.controller()->UIDChanged(QStringLiteral("01020304 - 05060708 - 090A0B0C"));
    QCOMPARE(t.label("lblUID")->text(), QStringLiteral("UID: 01020304 - 05060708 - 090A0B0C"));
    emit t.controller()->ConnectionChanged(true);
    QVERIFY(t.showsPixmap(":/16x16/connected"));
    emit t.controller()->ConnectionChanged(false);
    QVERIFY(t.showsPixmap(":/16x16/disconnected"));
    QVERIFY(t.label("lblVersion")->text().isEmpty());
    QVERIFY(t.label("lblUID")->text().isEmpty());
}

void TestMainWindow::uidLabelCopiesIdentifier()
{
    // A click on the UID label puts the bare identifier on the clipboard; an empty label copies nothing.
    Window t;
    t.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.w.get()));
    auto* uid = t.w->findChild<CCopy2ClipboardLabel*>();
    QVERIFY(uid);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(uid, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    emit t.controller()->UIDChanged(QStringLiteral("0A1B"));
    QTest::mouseClick(uid, Qt::RightButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("0A1B"));
    emit t.controller()->UIDChanged(QStringLiteral("01020304 - 05060708 - 090A0B0C"));
    QTest::mouseClick(uid, Qt::LeftButton);
    // "UID:" and the blanks go; the dashes between the groups stay.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("01020304-05060708-090A0B0C"));
    // It says beforehand that a click copies, and afterwards what it copied.
    QVERIFY(uid->toolTip().contains(QStringLiteral("click copies")));
    QCOMPARE(uid->Confirmation(), QStringLiteral("Copied to the clipboard: 01020304-05060708-090A0B0C"));
}

void TestMainWindow::uidCopiedByKeyboard()
{
    // Tab reaches the identifier once the device told it, and Ctrl+C there copies it.
    Window t;
    t.w->show();
    QVERIFY(QTest::qWaitForWindowActive(t.w.get()));
    auto* uid = t.w->findChild<CCopy2ClipboardLabel*>();
    QVERIFY(!uid->isVisible()); // no identifier: no field, no room taken
    emit t.controller()->UIDChanged(QStringLiteral("0A1B - 2C3D"));
    QVERIFY(uid->isVisible());
    QVERIFY(uid->focusPolicy() & Qt::TabFocus);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    uid->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(uid->hasFocus());
    QTest::keyClick(uid, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("0A1B-2C3D"));
    const QStringList log = t.w->findChild<MessagesDock*>()->Lines();
    QVERIFY(!log.isEmpty() && log.last().endsWith(QStringLiteral("Copied to the clipboard: 0A1B-2C3D")));
}

void TestMainWindow::confirmationsReadableAt1280_data()
{
    QTest::addColumn<bool>("linkUp"); // identifier, versions and port settings shown beside it
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("address stored by Find Device")
        << false << "lblConfirmation" << "OSI 2 address 42 at 19200 bit/s stored; Connect uses them.";
    QTest::newRow("options saved, disconnected")
        << false << "lblConfirmation"
        << "The new options are saved; the link was disconnected. Press Connect to use them.";
    QTest::newRow("address changed") << false << "lblConfirmation"
                                     << QString::fromUtf8("OSI 2 address changed to 42 \u2014 press Connect");
    QTest::newRow("no answer") << false << "lblLinkStatus"
                               << QString::fromUtf8("No answer from the device \u2014 check cable, rate and OSI 2 address");
    QTest::newRow("trace paused") << true << "lblTraceStatus"
                                  << "Trace paused: 12 rows waiting, 3 rows dropped over the row limit";
    QTest::newRow("trace saved while paused")
        << true << "lblConfirmation" << "Trace saved to /home/technician/sarvik-trace-20270103-021500.csv";
}

void TestMainWindow::confirmationsReadableAt1280()
{
    // At 1280 pixels each message gets the room its whole text needs, in the state it is shown in: a
    // confirmation beside the identifier, versions and port settings of a running link, or after a
    // disconnect; the trace's pause count does not overwrite a confirmation, it comes back after it.
    QFETCH(bool, linkUp);
    QFETCH(QString, field);
    QFETCH(QString, text);
    Window t;
    t.w->resize(1280, 800);
    t.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.w.get()));
    auto* bar = qobject_cast<MainStatusBar*>(t.w->statusBar());
    QVERIFY(bar);
    if (linkUp)
    {
        emit t.controller()->ConnectionChanged(true);
        emit t.controller()->VersionChanged(1, 2, 3, 4, 5, 6);
        emit t.controller()->UIDChanged(QStringLiteral("01020304 - 05060708 - 090A0B0C"));
        bar->SetLinkSettings(QStringLiteral("/dev/ttyUSB0, 9600 bit/s, OSI 2 address 1"), QString());
        bar->ShowTraceStatus(QStringLiteral("Trace paused: 2 rows waiting"), 0);
    }
    else if (field == QLatin1String("lblLinkStatus"))
        bar->SetLinkSettings(QStringLiteral("/dev/ttyUSB0, 9600 bit/s, OSI 2 address 1"), QString());
    if (field == QLatin1String("lblConfirmation"))
        bar->ShowConfirmation(text);
    else if (field == QLatin1String("lblLinkStatus"))
        bar->SetLinkStatus(text);
    else
        bar->ShowTraceStatus(text, 0);
    // A paused trace counts on while the confirmation is up.
    bar->ShowTraceStatus(QStringLiteral("Trace paused: 3 rows waiting"), 0);
    if (field == QLatin1String("lblTraceStatus"))
        bar->ShowTraceStatus(text, 0);
    QCoreApplication::processEvents();
    QLabel* label = t.label(qPrintable(field));
    QVERIFY(label && label->isVisible());
    QCOMPARE(label->text(), text);
    QVERIFY2(label->width() >= label->sizeHint().width(),
             qPrintable(QStringLiteral("%1 px, needs %2").arg(label->width()).arg(label->sizeHint().width())));
    for (const char* name : {"lblUID", "lblVersion", "lblLinkSettings"})
        if (t.label(name)->isVisible())
            QVERIFY2(t.label(name)->width() >= t.label(name)->sizeHint().width(), name);
    if (field == QLatin1String("lblConfirmation") && linkUp)
    {
        // Once the confirmation is gone, the pause's count is in view again.
        QVERIFY(!t.label("lblTraceStatus")->isVisible());
        bar->ShowConfirmation(QString());
        QVERIFY(t.label("lblTraceStatus")->isVisible());
        QCOMPARE(t.label("lblTraceStatus")->text(), QStringLiteral("Trace paused: 3 rows waiting"));
    }
}

void TestMainWindow::messagesDockLogsWhatHappened()
{
    // View > Messages lists every message with its time of day, newest last: a refused command, the
    // link coming up and going down, a confirmation, a warning box; the lines can be copied.
    Window t;
    auto* dock = t.w->findChild<MessagesDock*>();
    QVERIFY(dock);
    QAction* view = t.action("actionMessages");
    QVERIFY(view && t.w->findChild<QMenu*>("menuView")->actions().contains(view));
    emit t.controller()->CommandNotSent(QStringLiteral("Command not sent: the link is down"));
    emit t.controller()->ConnectionChanged(true);
    emit t.controller()->ConnectionChanged(false);
    QSettings().setValue(kInterfaceDevice, QStringLiteral("/nonexistent/ttyNone"));
    const QStringList box = MessageBoxOf([&] { t.action("actionConnect")->trigger(); });
    // Title, text and the reason the port did not open.
    QCOMPARE(box.size(), 3);
    const QStringList lines = dock->Lines();
    const QStringList expected{"Command not sent: the link is down", "Link up: the device answers", "Link down",
                               "Device open failed: " + box.at(1) + " " + box.at(2)};
    QCOMPARE(lines.size(), expected.size());
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
    for (int i = 0; i < lines.size(); ++i)
    {
        QVERIFY2(stamp.match(lines[i]).hasMatch(), qPrintable(lines[i]));
        QCOMPARE(lines[i].mid(10), expected[i]);
    }
    view->trigger();
    t.w->show();
    QVERIFY(QTest::qWaitForWindowActive(t.w.get()));
    QVERIFY(dock->isVisible());
    auto* text = dock->findChild<QPlainTextEdit*>("textMessages");
    text->setFocus();
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), lines.join(QChar(0x2029)).replace(QChar(0x2029), '\n'));
}

void TestMainWindow::messagesDockIsCapped()
{
    // The log keeps the newest kMaxMessages lines.
    MessagesDock dock;
    for (int i = 0; i < MessagesDock::kMaxMessages + 25; ++i)
        dock.AddAt(QTime(10, 0), QStringLiteral("message %1").arg(i));
    const QStringList lines = dock.Lines();
    QCOMPARE(lines.size(), MessagesDock::kMaxMessages);
    QCOMPARE(lines.first(), QStringLiteral("10:00:00  message 25"));
    QCOMPARE(lines.last(), QStringLiteral("10:00:00  message %1").arg(MessagesDock::kMaxMessages + 24));
}

void TestMainWindow::copyAtTheRowLimit()
{
    // At the row limit the oldest rows go while new ones come: Ctrl+C still copies the rows that were
    // selected, even once they have left the table.
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelRaw);
    QSettings().setValue(kTraceLines, 10);
    Window t;
    t.w->show();
    QVERIFY(QTest::qWaitForWindowActive(t.w.get()));
    for (int i = 0; i < 10; ++i)
        emit t.controller()->TraceAsync(true, QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    t.flush();
    t.trace()->setFocus();
    t.trace()->selectionModel()->setCurrentIndex(t.model()->index(1, 0), // "01"
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(t.trace(), Qt::Key_Down, Qt::ShiftModifier); // and "02", as a user extends it
    QCOMPARE(t.trace()->selectionModel()->selectedRows().size(), 2);
    for (int i = 10; i < 15; ++i)
        emit t.controller()->TraceAsync(true, QString::number(i));
    t.flush();
    QCOMPARE(t.row(0).at(2), QStringLiteral("05")); // the selected rows are gone from the table
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(t.trace(), Qt::Key_C, Qt::ControlModifier);
    const QStringList copied = QGuiApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(copied.size(), 2);
    QVERIFY2(copied[0].endsWith(QStringLiteral("\t01")), qPrintable(copied[0]));
    QVERIFY2(copied[1].endsWith(QStringLiteral("\t02")), qPrintable(copied[1]));
}

void TestMainWindow::traceMenuByKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

void TestMainWindow::traceMenuByKeyboard()
{
    // The Menu key and Shift+F10 on the trace open its context menu with Copy and Select All.
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelRaw);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Window t;
    t.w->show();
    QVERIFY(QTest::qWaitForWindowActive(t.w.get()));
    emit t.controller()->TraceAsync(true, QStringLiteral("10 49 01 4A 16"));
    t.flush();
    t.trace()->setFocus();
    QStringList entries;
    QTimer::singleShot(200,
                       [&]
                       {
                           if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                           {
                               entries = Entries(menu->actions());
                               menu->close();
                           }
                       });
    QTest::keyClick(t.trace(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(!entries.isEmpty());
    QCOMPARE(entries, (QStringList{"actionCopyTrace", "actionSelectAllTrace"}));
}

void TestMainWindow::traceRows_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("inbound");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("fields"); // after direction and time stamp

    const QStringList osi7{"Direction",      "Timestamp", "Length",     "Func. Group",
                           "Application ID", "Jobnumber", "Blockcount", "Data"};
    const QStringList osi2{"Direction", "Timestamp", "Frametype", "OSI3 Adr. ID", "Length",
                           "PRM",       "FCB",       "FCV",       "ACD",          "DFC",
                           "Function",  "Address",   "Checksum",  "Data"};
    const QStringList raw{"Direction", "Timestamp", "Data"};
    QTest::newRow("OSI 7 received") << kTraceLevelOsi7 << true << osi7
                                    << QStringList{"10", "Signal", "Command reply",
                                                   "7",  "1",      "05 03 37 01 6C 02"};
    QTest::newRow("OSI 7 sent") << kTraceLevelOsi7 << false << osi7
                                << QStringList{"10", "Signal", "Command reply",
                                               "7",  "1",      "05 03 37 01 6C 02"};
    QTest::newRow("OSI 2 received: ACD and DFC")
        << kTraceLevelOsi2 << true << osi2
        << QStringList{"Long", "0", "10", "0", "-", "-", "1", "0", "D", "3", "200", "00 0A"};
    QTest::newRow("OSI 2 sent: FCB and FCV")
        << kTraceLevelOsi2 << false << osi2
        << QStringList{"Long", "0", "10", "0", "1", "0", "-", "-", "D", "3", "200", "00 0A"};
    QTest::newRow("raw received") << kTraceLevelRaw << true << raw << QStringList{"E5"};
    QTest::newRow("raw sent") << kTraceLevelRaw << false << raw << QStringList{"10 49 01 4A 16"};
}

void TestMainWindow::traceRows()
{
    // Each level lists only its own signal, with direction, time stamp and its fields in order; the
    // OSI 2 control bits go to FCB/FCV when sent and to ACD/DFC when received.
    QFETCH(int, level);
    QFETCH(bool, inbound);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, fields);
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, level);
    Window t;
    QVERIFY(t.trace()->isEnabled());
    QStringList header;
    for (int c = 0; c < t.model()->columnCount(); ++c)
        header << t.model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(header, titles);

    CTrafficLightController* c = t.controller();
    const QTime before = QTime::currentTime();
    emit c->TraceOSI7(inbound, 10, "Signal", "Command reply", 7, 1, "05 03 37 01 6C 02");
    emit c->TraceOSI2(inbound, "Long", 0, 10, false, true, false, "D", 3, 200, "00 0A");
    emit c->TraceAsync(inbound, inbound ? QStringLiteral("E5") : QStringLiteral("10 49 01 4A 16"));
    t.flush();
    QCOMPARE(t.model()->rowCount(), 1);
    const QStringList row = t.row(0);
    QCOMPARE(row.at(0), inbound ? QStringLiteral("RX") : QStringLiteral("TX"));
    QVERIFY2(
        QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$")).match(row.at(1)).hasMatch(),
        qPrintable(row.at(1)));
    const QTime stamp = QTime::fromString(row.at(1), QStringLiteral("hh:mm:ss.zzz"));
    QVERIFY(qAbs(before.msecsTo(stamp)) < 60000);
    QCOMPARE(row.mid(2), fields);
    QCOMPARE(
        t.model()->index(0, 0).data(Qt::DecorationRole).value<QPixmap>().toImage(),
        QPixmap(inbound ? QStringLiteral(":/16x16/receive") : QStringLiteral(":/16x16/transmit")).toImage());
}

void TestMainWindow::traceRowLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<int>("rows");
    QTest::newRow("100: the 101st removes the oldest") << 100 << 101 << 100;
    QTest::newRow("0: no limit") << 0 << 150 << 150;
    QTest::newRow("negative: always empty") << -3 << 10 << 0;
}

void TestMainWindow::traceRowLimit()
{
    // trace/lines bounds the table to the latest rows; 0 keeps all; a negative value keeps none.
    QFETCH(int, limit);
    QFETCH(int, emitted);
    QFETCH(int, rows);
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelRaw);
    QSettings().setValue(kTraceLines, limit);
    Window t;
    for (int i = 0; i < emitted; ++i)
        emit t.controller()->TraceAsync(i % 2, QString::number(i));
    t.flush();
    QCOMPARE(t.model()->rowCount(), rows);
    if (rows > 0)
    {
        QCOMPARE(t.row(0).at(2), QString::number(emitted - rows));
        QCOMPARE(t.row(rows - 1).at(2), QString::number(emitted - 1));
    }
}

void TestMainWindow::clearLogKeepsColumns()
{
    // Clear Log empties the table and keeps the level's columns and its signal.
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelOsi7);
    Window t;
    for (int i = 0; i < 3; ++i)
        emit t.controller()->TraceOSI7(true, 9, "System", "Parameter request", i, 1, "02 FF 85");
    t.flush();
    QCOMPARE(t.model()->rowCount(), 3);
    t.action("actionClearlog")->trigger();
    QCOMPARE(t.model()->rowCount(), 0);
    QCOMPARE(t.model()->columnCount(), 8);
    emit t.controller()->TraceOSI7(true, 9, "System", "Parameter request", 4, 1, "02 FF 85");
    t.flush();
    QCOMPARE(t.model()->rowCount(), 1);
}

void TestMainWindow::unknownTraceLevel()
{
    // Level 3 with tracing enabled: no columns, no trace connection, the table's enabled state untouched.
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, 3);
    Window t;
    QCOMPARE(t.model()->columnCount(), 0);
    QVERIFY(t.trace()->isEnabled()); // as the form left it
    emit t.controller()->TraceAsync(true, QStringLiteral("E5"));
    emit t.controller()->TraceOSI2(true, "Short", 0, 0, false, false, false, "ANR2", 1, 0, "");
    emit t.controller()->TraceOSI7(true, 1, "a", "b", 1, 1, "00");
    t.flush();
    QCOMPARE(t.model()->rowCount(), 0);
}

void TestMainWindow::traceViewFitsNewestRow()
{
    // After every row the newest row is in view, each column is at least as wide as its contents,
    // the last column reaches the right edge, and a reset (Clear Log) starts the widths afresh.
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelOsi2);
    QSettings().setValue(kTraceLines, 0);
    Window t;
    t.w->resize(1200, 400);
    t.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.w.get()));
    QTableView* view = t.trace();
    QAbstractItemView* itemView = view; // the measuring operations are public here
    for (int i = 0; i < 60; ++i)
    {
        const QString function =
            i == 30 ? QStringLiteral("Invalid Function ! (a much longer text)") : QStringLiteral("D");
        const QString data = i == 45 ? QStringLiteral("00 0A 04 ").repeated(40) : QStringLiteral("00 0A 04");
        emit t.controller()->TraceOSI2(i % 2, "Long", 0, 10, true, false, true, function, 3, i, data);
        t.flush();
        QCoreApplication::processEvents();
        const QModelIndex newest = t.model()->index(t.model()->rowCount() - 1, 0);
        QVERIFY2(view->viewport()->rect().contains(view->visualRect(newest)), qPrintable(QString::number(i)));
    }
    const int columns = t.model()->columnCount();
    for (int c = 0; c < columns; ++c)
        QVERIFY2(view->columnWidth(c) >= itemView->sizeHintForColumn(c), qPrintable(QString::number(c)));
    for (int r = 0; r < t.model()->rowCount(); ++r)
        QCOMPARE(view->rowHeight(r), itemView->sizeHintForRow(r));
    QHeaderView* header = view->horizontalHeader();
    QVERIFY(header->stretchLastSection());
    QVERIFY(header->sectionViewportPosition(columns - 1) + header->sectionSize(columns - 1) >=
            view->viewport()->width());

    // Clear Log: the columns start again from their titles and the last one fills the free width.
    const int functionColumn = 10;
    const int wide = view->columnWidth(functionColumn);
    t.action("actionClearlog")->trigger();
    for (int i = 0; i < 3; ++i)
        emit t.controller()->TraceOSI2(true, "Short", 0, 0, false, false, false, "ANR2", 1, i, "");
    t.flush();
    QCoreApplication::processEvents();
    QVERIFY(view->columnWidth(functionColumn) < wide);
    QVERIFY(view->columnWidth(functionColumn) >= header->sectionSizeHint(functionColumn));
    QVERIFY(view->columnWidth(functionColumn) >= itemView->sizeHintForColumn(functionColumn));
    QCOMPARE(header->sectionViewportPosition(columns - 1) + header->sectionSize(columns - 1),
             view->viewport()->width());
}

void TestMainWindow::traceRowsComeInBatches()
{
    // Rows that arrive together reach the table in one insertion, on the batch timer, not one by one.
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelRaw);
    QSettings().setValue(kTraceLines, 0);
    Window t;
    QSignalSpy inserted(t.model(), &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 30; ++i)
        emit t.controller()->TraceAsync(i % 2, QString::number(i));
    QCOMPARE(t.model()->rowCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(t.model()->rowCount(), 30, 10000);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(t.row(29).at(2), QStringLiteral("29"));
}

void TestMainWindow::traceViewStaysWhereTheUserScrolled()
{
    // At the bottom the view follows the newest row; scrolled up it keeps showing the same rows while
    // the row limit removes rows at the top; back at the bottom it follows again.
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelRaw);
    QSettings().setValue(kTraceLines, 100);
    Window t;
    t.w->resize(800, 400);
    t.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.w.get()));
    QTableView* view = t.trace();
    int n = 0;
    const auto batch = [&](int rows)
    {
        for (int i = 0; i < rows; ++i, ++n)
            emit t.controller()->TraceAsync(n % 2, QStringLiteral("row %1").arg(n));
        t.flush();
        QCoreApplication::processEvents();
    };
    const auto newestVisible = [&]
    {
        const QModelIndex newest = t.model()->index(t.model()->rowCount() - 1, 0);
        return view->viewport()->rect().contains(view->visualRect(newest));
    };
    const auto topText = [&] { return t.model()->index(view->rowAt(0), 2).data().toString(); };
    for (int i = 0; i < 15; ++i)
    {
        batch(10);
        QVERIFY2(newestVisible(), qPrintable(QString::number(i)));
    }
    QCOMPARE(t.model()->rowCount(), 100);

    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    const QString top = topText();
    for (int i = 0; i < 3; ++i)
    {
        batch(7);
        QCOMPARE(topText(), top);
        QVERIFY(!newestVisible());
    }

    view->scrollToBottom();
    QCoreApplication::processEvents();
    batch(5);
    QVERIFY(newestVisible());
    QCOMPARE(t.row(99).at(2), QStringLiteral("row %1").arg(n - 1));
}

void TestMainWindow::geometryStoredAndRestored()
{
    // Closing stores size and position; the next window opens with them.
    {
        Window t;
        t.w->resize(520, 310);
        t.w->move(40, 70);
        QVERIFY(t.w->close());
        QCOMPARE(QSettings().value(kMainWindowSize).toSize(), QSize(520, 310));
        QCOMPARE(QSettings().value(kMainWindowPosition).toPoint(), t.w->pos());
    }
    const QPoint stored = QSettings().value(kMainWindowPosition).toPoint();
    Window again;
    QCOMPARE(again.w->size(), QSize(520, 310));
    QCOMPARE(again.w->pos(), stored);
}

void TestMainWindow::connectAgainstSimulator()
{
    // Connect brings the link up against the device: enable rules before and after link up, version
    // and identifier in the status bar, traffic in the OSI 2 trace; a link drop clears the labels
    // and keeps Disconnect; Disconnect returns to the first state.
    ZelSimConfig cfg;
    cfg.product = 1;
    cfg.hardwareMinor = 2;
    cfg.hardwareRevision = 3;
    cfg.softwareMajor = 4;
    cfg.softwareMinor = 5;
    cfg.softwareRelease = 6;
    ZelSimulator sim(cfg);
    QVERIFY(sim.Start());
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelOsi2);
    Window t;

    t.action("actionConnect")->trigger();
    // The link cannot be up yet: its answers are still to be delivered by the event loop.
    QCOMPARE(t.enabledActions(),
             (QStringList{"actionExit", "actionOptions", "actionAbout", "actionClearlog", "actionDisconnect",
                          "actionZELVisual", "actionSetOSI2Address", "actionUpgradeFirmware"}));
    QTRY_VERIFY_WITH_TIMEOUT(t.action("actionFSync")->isEnabled(), 10000);
    QVERIFY(t.action("actionUpgradeFirmware")->isEnabled());
    QVERIFY(t.showsPixmap(":/16x16/connected"));
    QTRY_COMPARE_WITH_TIMEOUT(t.label("lblVersion")->text(), QStringLiteral("SWV-4.5.6 / HWV-1.2.3 "), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(t.label("lblUID")->text(),
                              QStringLiteral("UID: 5A454C00 - 00021020 - 30405060"), 10000);

    // The trace starts with the status request sent and its answer.
    QVERIFY(t.model()->rowCount() >= 2);
    const QStringList first = t.row(0);
    QCOMPARE(first.at(0), QStringLiteral("TX"));
    QCOMPARE(first.at(2), QStringLiteral("Short"));
    QCOMPARE(first.at(10), QStringLiteral("RQS"));
    QCOMPARE(t.row(1).at(0), QStringLiteral("RX"));

    // A defect list without entries makes the controller ask for the actual value once more.
    const auto actualValueRequests = [](const ZelSimSnapshot& s)
    {
        int n = 0;
        for (const ZelSimBytes& tg : s.telegrams)
            n += tg.size() >= 9 && tg[2] == 4 && tg[3] == 21 && tg[8] == 55;
        return n;
    };
    QVERIFY(sim.WaitFor([&](const ZelSimSnapshot& s) { return actualValueRequests(s) >= 2; },
                        std::chrono::seconds(10)));

    sim.SetSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(!t.action("actionFSync")->isEnabled(), 10000);
    // Offered without the link: a device waiting in its flasher is resumed from the upgrade window.
    QVERIFY(t.action("actionUpgradeFirmware")->isEnabled());
    QVERIFY(t.showsPixmap(":/16x16/disconnected"));
    QVERIFY(t.label("lblVersion")->text().isEmpty());
    QVERIFY(t.label("lblUID")->text().isEmpty());
    QVERIFY(t.action("actionDisconnect")->isEnabled());
    QVERIFY(t.action("actionSetOSI2Address")->isEnabled());

    t.action("actionDisconnect")->trigger();
    QCOMPARE(t.enabledActions(), (QStringList{"actionExit", "actionOptions", "actionAbout", "actionConnect",
                                              "actionClearlog", "actionZELVisual", "actionUpgradeFirmware"}));
    QVERIFY(t.showsPixmap(":/16x16/disconnected"));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
