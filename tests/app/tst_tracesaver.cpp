// Saving, copying and pausing the trace: CSV that a CSV parser reads back to the same cells, the hex
// dump of the raw level, failed saves that leave nothing, tab-separated copies of selected rows, and
// the pause with its waiting rows, order and row limit. Real widgets (offscreen), a real file system
// and Python's csv module as the independent reader.

#include "app/mainwindow.h"
#include "app/multicolumnlistmodel.h"
#include "app/tracefeed.h"
#include "app/tracesaver.h"
#include "device/control/trafficlightcontroller.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "tests/common/filesizelimit.h"
#include "tests/common/smalltmpfs.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <unistd.h>

using namespace SettingsKeys;

namespace
{
// Reads a CSV file with Python's csv module; the rows as lists of cells.
QList<QStringList> ReadCsvWithPython(const QString& path)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                 "    print(json.dumps(list(csv.reader(f, strict=True))))\n"),
                  path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {{QStringLiteral("python failed: ") + QString::fromUtf8(python.readAllStandardError())}};
    QList<QStringList> rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
    {
        QStringList cells;
        for (const QJsonValue& cell : row.toArray())
            cells << cell.toString();
        rows << cells;
    }
    return rows;
}

// Runs `trigger` while `onModal` is called for each modal widget that shows up (until it returns true).
void WithModal(const std::function<void()>& trigger, const std::function<bool(QWidget*)>& onModal)
{
    QTimer watcher;
    bool done = false;
    QObject::connect(&watcher, &QTimer::timeout,
                     [&]
                     {
                         if (QWidget* modal = QApplication::activeModalWidget(); modal && !done)
                             done = onModal(modal);
                     });
    watcher.start(20);
    trigger();
}

// The window and the parts a test looks at.
struct Window
{
    std::unique_ptr<MainWindow> w{new MainWindow(false)};
    QAction* action(const char* name) const { return w->findChild<QAction*>(QLatin1String(name)); }
    QTableView* trace() const { return w->findChild<QTableView*>(QStringLiteral("listTrace")); }
    QAbstractItemModel* model() const { return trace()->model(); }
    CTrafficLightController* controller() const { return w->findChild<CTrafficLightController*>(); }
    CTraceFeed* feed() const { return w->findChild<CTraceFeed*>(); }
    // The trace appends rows in batches on a timer; this appends the collected ones now.
    void flush() const { feed()->Flush(); }
    QStringList row(int r) const
    {
        QStringList fields;
        for (int c = 0; c < model()->columnCount(); ++c)
            fields << model()->index(r, c).data().toString();
        return fields;
    }
    QStringList dataColumn() const
    {
        QStringList cells;
        for (int r = 0; r < model()->rowCount(); ++r)
            cells << model()->index(r, model()->columnCount() - 1).data().toString();
        return cells;
    }
    // Saves through File > Save Trace, answering the file dialog with `path` and `filter`.
    void saveThroughDialog(const QString& path, const QString& filter = QString()) const
    {
        WithModal([&] { action("actionSaveTrace")->trigger(); },
                  [&](QWidget* modal)
                  {
                      auto* dialog = qobject_cast<QFileDialog*>(modal);
                      if (!dialog)
                          return false;
                      if (!filter.isEmpty())
                          dialog->selectNameFilter(filter);
                      dialog->selectFile(path);
                      // The widget dialog keeps a proposed name typed over an absent file's; type it.
                      if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                          edit->setText(path);
                      QMetaObject::invokeMethod(dialog, "accept");
                      return true;
                  });
    }
};

QStringList Numbers(int first, int last)
{
    QStringList n;
    for (int i = first; i <= last; ++i)
        n << QString::number(i);
    return n;
}
} // namespace

class TestTraceSaver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void csvReadsBackToTheSameCells_data();
    void csvReadsBackToTheSameCells();
    void saveTraceFromTheWindow();
    void hexDumpAtRawLevel();
    void failedSaveLeavesNothing_data();
    void failedSaveLeavesNothing();
    void saveKeepsTheOldFileWhenItFails();
    void fullDiskIsNoSave_data();
    void fullDiskIsNoSave();
    void fileSizeLimitIsNoSave();
    void fullDiskSaveFromTheWindowSaysSo_data();
    void fullDiskSaveFromTheWindowSaysSo();
    void copySelectedRows();
    void pauseKeepsOrderAndLimit_data();
    void pauseKeepsOrderAndLimit();
    void pauseSurvivesClearAndCountsInStatusBar();

private:
    QTemporaryDir m_config;
};

void TestTraceSaver::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
}

void TestTraceSaver::init()
{
    QSettings().clear();
}

void TestTraceSaver::csvReadsBackToTheSameCells_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::newRow("plain") << QStringList{"RX", "x", "Long", "00 0A"};
    QTest::newRow("comma") << QStringList{"TX", "x", "a,b", ",leading and trailing,"};
    QTest::newRow("quotes") << QStringList{"TX", "x", "say \"hi\"", "\""};
    QTest::newRow("line breaks") << QStringList{"RX", "x", "first\nsecond", "cr\r\nlf"};
    QTest::newRow("UTF-8") << QStringList{"RX", "x", "Prüfung €", "Ω"};
    QTest::newRow("empty cells") << QStringList{"RX", "x", "", ""};
}

void TestTraceSaver::csvReadsBackToTheSameCells()
{
    // A table whose cells hold commas, quotes, line breaks and non-ASCII text is written as CSV that
    // Python's csv module reads back to the same header and cells; the time stamp column carries the
    // full ISO 8601 date and time with milliseconds.
    QFETCH(QStringList, cells);
    CMultiColumnListModel model;
    model.Configure({"Direction", "Timestamp", "Frame, type", "Data \"hex\""}, {}, 0);
    model.AppendRow(QStringLiteral("rx"), cells);
    model.AppendRow(QStringLiteral("tx"), {"TX", "y", "second", "row"});
    const QDateTime first(QDate(2026, 12, 18), QTime(21, 50, 7, 42));
    const QDateTime second(QDate(2026, 12, 19), QTime(0, 0, 0, 5));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.csv"));
    QString error;
    QVERIFY2(CTraceSaver::WriteFile(path, CTraceSaver::Csv(model, {first, second}), &error),
             qPrintable(error));

    const QList<QStringList> rows = ReadCsvWithPython(path);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0), (QStringList{"Direction", "Timestamp", "Frame, type", "Data \"hex\""}));
    QStringList expected = cells;
    expected[1] = CTraceSaver::IsoTimestamp(first);
    QCOMPARE(rows.at(1), expected);
    QCOMPARE(rows.at(2), (QStringList{"TX", CTraceSaver::IsoTimestamp(second), "second", "row"}));
    QVERIFY(CTraceSaver::IsoTimestamp(first).startsWith(QStringLiteral("2026-12-18T21:50:07.042")));
    QVERIFY(QRegularExpression(QStringLiteral("^2026-12-19T00:00:00\\.005[+-]\\d\\d:\\d\\d$"))
                .match(CTraceSaver::IsoTimestamp(second))
                .hasMatch());
    // RFC 4180: every record ends with CRLF.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().endsWith("row\r\n"));
}

void TestTraceSaver::saveTraceFromTheWindow()
{
    // File > Save Trace writes the OSI 2 table through the file dialog: the header, one record per
    // row, and time stamps whose time of day is the table's.
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelOsi2);
    QSettings().setValue(kTraceLines, 3);
    Window t;
    for (int i = 0; i < 5; ++i)
        emit t.controller()->TraceOSI2(i % 2, "Long", 0, 10, true, false, true, "D, data", 3, i, "00 0A");
    t.flush();
    QCOMPARE(t.model()->rowCount(), 3);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("osi2"));
    t.saveThroughDialog(path);
    // Without a suffix the file gets the one of its format.
    const QList<QStringList> rows = ReadCsvWithPython(path + QStringLiteral(".csv"));
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(0).size(), 14);
    QCOMPARE(rows.at(0).at(2), QStringLiteral("Frametype"));
    for (int r = 0; r < 3; ++r)
    {
        QStringList shown = t.row(r);
        QCOMPARE(rows.at(r + 1).at(12), QString::number(r + 2)); // the latest three rows, in order
        QCOMPARE(rows.at(r + 1).at(10), QStringLiteral("D, data"));
        // The stamp is the row's own: same time of day as the table shows, with the date before it.
        QVERIFY2(rows.at(r + 1).at(1).contains(QLatin1Char('T') + shown.at(1)),
                 qPrintable(rows.at(r + 1).at(1)));
        shown[1] = rows.at(r + 1).at(1);
        QCOMPARE(rows.at(r + 1), shown);
    }
    QCOMPARE(t.feed()->Stamps().size(), 3);
}

void TestTraceSaver::hexDumpAtRawLevel()
{
    // At the raw serial level the hex dump is offered: one line per chunk with time and direction, a
    // long chunk wrapped at 16 bytes under its first line.
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelRaw);
    Window t;
    emit t.controller()->TraceAsync(false, QStringLiteral("10 49 01 4A 16"));
    emit t.controller()->TraceAsync(true, QStringLiteral("E5"));
    QStringList longChunk;
    for (int i = 0; i < 20; ++i)
        longChunk << QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
    emit t.controller()->TraceAsync(true, longChunk.join(QLatin1Char(' ')));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raw.txt"));
    t.saveThroughDialog(path, QStringLiteral("Hex dump (*.txt)"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    const QList<QDateTime>& stamps = t.feed()->Stamps();
    QCOMPARE(lines.at(0), CTraceSaver::IsoTimestamp(stamps.at(0)) + QStringLiteral("  TX  10 49 01 4A 16"));
    QCOMPARE(lines.at(1), CTraceSaver::IsoTimestamp(stamps.at(1)) + QStringLiteral("  RX  E5"));
    QCOMPARE(lines.at(2), CTraceSaver::IsoTimestamp(stamps.at(2)) + QStringLiteral("  RX  ") +
                              longChunk.mid(0, 16).join(QLatin1Char(' ')));
    const int indent = int(lines.at(2).indexOf(QStringLiteral("00 01")));
    QCOMPARE(lines.at(3), QString(indent, QLatin1Char(' ')) + longChunk.mid(16).join(QLatin1Char(' ')));
}

void TestTraceSaver::failedSaveLeavesNothing_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("read-only folder") << QStringLiteral("read-only");
    QTest::newRow("parent is a file") << QStringLiteral("file");
}

void TestTraceSaver::failedSaveLeavesNothing()
{
    // A save that cannot be written shows a warning naming the file and the system's reason, and leaves
    // no file, whole or partial, and no temporary file behind.
    QFETCH(QString, where);
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(folder));
    bool immutable = false;
    if (where == QLatin1String("read-only"))
    {
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // Permissions do not stop the super-user; the immutable attribute does.
        if (geteuid() == 0)
        {
            immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) == 0;
            if (!immutable)
                QSKIP("running as root without chattr: no folder is read-only");
        }
    }
    else
    {
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        folder = plain.fileName();
    }
    const QString path = folder + QStringLiteral("/trace.csv");
    CMultiColumnListModel model;
    model.Configure({"Direction", "Timestamp", "Data"}, {}, 0);
    model.AppendRow(QStringLiteral("rx"), {"RX", "12:00:00.000", "E5"});
    QWidget parent;
    QStringList seen;
    bool saved = true;
    WithModal([&] { saved = CTraceSaver::Save(&parent, path, CTraceSaver::Format::kCsv, model, {}); },
              [&](QWidget* modal)
              {
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  if (!box)
                      return false;
                  seen << box->windowTitle() << box->text();
                  box->button(QMessageBox::Ok)->click();
                  return true;
              });
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (immutable)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!saved);
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0), QStringLiteral("Save Trace failed"));
    QVERIFY2(seen.at(1).startsWith(QStringLiteral("The trace could not be saved to ") + path),
             qPrintable(seen.at(1)));
    // The reason is the system's, after the file name.
    QVERIFY2(seen.at(1).section(QLatin1Char('\n'), 1).trimmed().size() > 3, qPrintable(seen.at(1)));
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    QVERIFY(!QFile::exists(path));
}

void TestTraceSaver::saveKeepsTheOldFileWhenItFails()
{
    // Writing over an existing file replaces it whole; a write that fails leaves the old one as it was.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.csv"));
    QString error;
    QVERIFY(CTraceSaver::WriteFile(path, "old\r\n", &error));
    QVERIFY(CTraceSaver::WriteFile(path, "new\r\n", &error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("new\r\n"));
    file.close();
    // Writing into a name that is a folder fails before anything is renamed.
    const QString folderPath = dir.filePath(QStringLiteral("folder.csv"));
    QVERIFY(QDir().mkpath(folderPath));
    QVERIFY(!CTraceSaver::WriteFile(folderPath, "x", &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QFileInfo(folderPath).isDir());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"trace.csv"});
}

void TestTraceSaver::fullDiskIsNoSave_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("fillFirst");
    // Below the 16 KiB a buffered file keeps until it is committed: the case that used to say "saved".
    QTest::newRow("small save, disk already full") << 1000 << true;
    QTest::newRow("16 KiB save, disk already full") << 16384 << true;
    QTest::newRow("save larger than the room left") << 200000 << false;
}

void TestTraceSaver::fullDiskIsNoSave()
{
    // On a real, full file system a save fails with the system's reason, the old file stays as it
    // was and no temporary file is left; it never reports success over a file that is not there.
    QFETCH(int, bytes);
    QFETCH(bool, fillFirst);
    SmallTmpfs disk(64);
    if (!disk.ok())
        QSKIP(disk.SkipReason());
    const QString path = disk.filePath(QStringLiteral("trace.csv"));
    QString error;
    QVERIFY(CTraceSaver::WriteFile(path, "old\r\n", &error));
    if (fillFirst)
        QVERIFY(disk.Fill());
    QVERIFY(!CTraceSaver::WriteFile(path, QByteArray(bytes, 'a'), &error));
    QVERIFY2(!error.isEmpty(), "no reason given");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old\r\n"));
    QStringList left = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(QStringLiteral("filler"));
    QCOMPARE(left, QStringList{"trace.csv"});
}

void TestTraceSaver::fileSizeLimitIsNoSave()
{
    // A file size limit (ulimit -f) refuses the write with EFBIG: the save fails like on a full disk,
    // and the program lives on (SIGXFSZ is ignored).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.csv"));
    QString error;
    bool saved = true;
    {
        FileSizeLimit limit(4096);
        QVERIFY(limit.ok());
        saved = CTraceSaver::WriteFile(path, QByteArray(10000, 'a'), &error);
    }
    QVERIFY(!saved);
    QVERIFY2(!error.isEmpty(), "no reason given");
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestTraceSaver::fullDiskSaveFromTheWindowSaysSo_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("title");
    QTest::newRow("CSV") << QString() << "Save Trace failed";
    QTest::newRow("pcapng") << "pcapng capture (*.pcapng)" << "Save Trace";
}

void TestTraceSaver::fullDiskSaveFromTheWindowSaysSo()
{
    // File > Save Trace onto a full disk shows the warning with the system's reason, the status bar
    // does not say "Trace saved", and no file is left.
    QFETCH(QString, filter);
    QFETCH(QString, title);
    SmallTmpfs disk(64);
    if (!disk.ok())
        QSKIP(disk.SkipReason());
    QVERIFY(disk.Fill());
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelOsi2);
    Window t;
    emit t.controller()->TraceOSI2(true, "Short", 0, 0, false, false, false, "ANR2", 1, 0, "");
    t.flush();
    const QString path = disk.filePath(QStringLiteral("trace") + (filter.isEmpty() ? ".csv" : ".pcapng"));
    QStringList seen;
    WithModal([&] { t.action("actionSaveTrace")->trigger(); },
              [&](QWidget* modal)
              {
                  if (auto* dialog = qobject_cast<QFileDialog*>(modal))
                  {
                      if (!filter.isEmpty())
                          dialog->selectNameFilter(filter);
                      dialog->selectFile(path);
                      if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                          edit->setText(path);
                      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                      return false; // the warning comes next
                  }
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  if (!box || !seen.isEmpty())
                      return false;
                  seen << box->windowTitle() << box->text();
                  QMetaObject::invokeMethod(box->button(QMessageBox::Ok), "click", Qt::QueuedConnection);
                  return true;
              });
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0), title);
    QVERIFY2(seen.at(1).contains(path), qPrintable(seen.at(1)));
    const QLabel* status = t.w->findChild<QLabel*>(QStringLiteral("lblTraceStatus"));
    QVERIFY(status);
    QVERIFY2(!status->text().contains(QStringLiteral("saved")), qPrintable(status->text()));
    QVERIFY(!QFile::exists(path));
}

void TestTraceSaver::copySelectedRows()
{
    // Copy (context menu and Ctrl+C) puts the selected rows on the clipboard as tab-separated lines,
    // in table order, whatever the order of selection.
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelOsi7);
    Window t;
    t.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.w.get()));
    for (int i = 0; i < 4; ++i)
        emit t.controller()->TraceOSI7(i % 2, 9, "System", "Parameter request", i, 1, "02 FF 85");
    t.flush();
    QTableView* view = t.trace();
    QVERIFY(view->contextMenuPolicy() == Qt::ActionsContextMenu);
    QVERIFY(view->actions().contains(t.action("actionCopyTrace")));
    QItemSelectionModel* selection = view->selectionModel();
    selection->select(t.model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(t.model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    t.action("actionCopyTrace")->trigger();
    const QString expected = t.row(1).join(QLatin1Char('\t')) + QLatin1Char('\n') +
                             t.row(3).join(QLatin1Char('\t')) + QLatin1Char('\n');
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    const QStringList lines = expected.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).split(QLatin1Char('\t')).size(), 8);
    QCOMPARE(lines.at(0).split(QLatin1Char('\t')).at(5), QStringLiteral("1"));

    // Ctrl+C in the window does the same.
    selection->clearSelection();
    selection->select(t.model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    t.w->activateWindow();
    QTest::keyClick(t.w.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), t.row(0).join(QLatin1Char('\t')) + QLatin1Char('\n'));

    // Nothing selected copies nothing.
    selection->clearSelection();
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    t.action("actionCopyTrace")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

void TestTraceSaver::pauseKeepsOrderAndLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("before"); // rows in the table when the pause starts
    QTest::addColumn<int>("during"); // rows that arrive while paused
    QTest::addColumn<int>("waiting");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<QStringList>("after"); // the data column once resumed
    QTest::newRow("within the limit") << 10 << 2 << 3 << 3 << 0 << Numbers(0, 4);
    QTest::newRow("over the limit: the oldest waiting go") << 5 << 2 << 8 << 5 << 3 << Numbers(5, 9);
    QTest::newRow("exactly the limit") << 4 << 1 << 4 << 4 << 0 << Numbers(1, 4);
    QTest::newRow("no limit") << 0 << 3 << 40 << 40 << 0 << Numbers(0, 42);
}

void TestTraceSaver::pauseKeepsOrderAndLimit()
{
    // While paused the table keeps its rows and does not scroll; arriving rows wait up to the row limit
    // (the oldest waiting ones dropped beyond it) and are appended in order on resume, with their stamps.
    QFETCH(int, limit);
    QFETCH(int, before);
    QFETCH(int, during);
    QFETCH(int, waiting);
    QFETCH(int, dropped);
    QFETCH(QStringList, after);
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelRaw);
    QSettings().setValue(kTraceLines, limit);
    Window t;
    int n = 0;
    for (; n < before; ++n)
        emit t.controller()->TraceAsync(true, QString::number(n));
    t.flush();
    const QStringList shown = t.dataColumn();
    QAction* pause = t.action("actionPauseTrace");
    QVERIFY(pause->isCheckable());
    pause->trigger();
    QVERIFY(pause->isChecked());
    for (int i = 0; i < during; ++i, ++n)
        emit t.controller()->TraceAsync(false, QString::number(n));
    QCOMPARE(t.dataColumn(), shown);
    QCOMPARE(t.feed()->WaitingRows(), waiting);
    QCOMPARE(t.feed()->DroppedRows(), qint64(dropped));
    pause->trigger();
    QVERIFY(!pause->isChecked());
    QCOMPARE(t.dataColumn(), after);
    QCOMPARE(t.feed()->WaitingRows(), 0);
    QCOMPARE(t.feed()->Stamps().size(), t.model()->rowCount());
    for (int r = 1; r < t.feed()->Stamps().size(); ++r)
        QVERIFY(t.feed()->Stamps().at(r - 1) <= t.feed()->Stamps().at(r));
    // Rows flow straight into the table again.
    emit t.controller()->TraceAsync(true, QStringLiteral("next"));
    t.flush();
    QCOMPARE(t.dataColumn().constLast(), QStringLiteral("next"));
}

void TestTraceSaver::pauseSurvivesClearAndCountsInStatusBar()
{
    // The status bar says how many rows wait and how many were dropped, and on resume how many came
    // in; Clear Log while paused forgets the waiting rows and the pause stays.
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelRaw);
    QSettings().setValue(kTraceLines, 2);
    Window t;
    auto* bar = t.w->findChild<QLabel*>(QStringLiteral("lblTraceStatus"));
    QVERIFY(bar);
    t.action("actionPauseTrace")->trigger();
    QCOMPARE(t.action("actionPauseTrace")->text(), QStringLiteral("&Resume Trace"));
    for (int i = 0; i < 5; ++i)
        emit t.controller()->TraceAsync(true, QString::number(i));
    QCOMPARE(bar->text(),
             QStringLiteral("Trace paused: 2 row(s) waiting, 3 row(s) dropped over the row limit"));
    t.action("actionClearlog")->trigger();
    QCOMPARE(t.feed()->WaitingRows(), 0);
    QVERIFY(t.feed()->IsPaused());
    emit t.controller()->TraceAsync(true, QStringLiteral("a"));
    QCOMPARE(t.model()->rowCount(), 0);
    t.action("actionPauseTrace")->trigger();
    QCOMPARE(bar->text(), QStringLiteral("Trace resumed: 1 row(s) appended"));
    QCOMPARE(t.dataColumn(), QStringList{"a"});
    QCOMPARE(t.action("actionPauseTrace")->text(), QStringLiteral("&Pause Trace"));
}

QTEST_MAIN(TestTraceSaver)
#include "tst_tracesaver.moc"
