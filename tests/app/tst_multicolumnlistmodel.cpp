// The trace model: flat-table structure, roles, row limit, reset by Configure and Clear.

#include "app/multicolumnlistmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace
{
// Two solid-colour pixmaps, green for "rx" and blue for "tx", so that a test can tell from a row's
// icon which key the row was appended with. This is a function, not a constant like kTitles,
// because a QPixmap needs the application object, which exists only once main has started.
QMap<QString, QPixmap> Icons()
{
    QPixmap rx(16, 16);
    rx.fill(Qt::green);
    QPixmap tx(16, 16);
    tx.fill(Qt::blue);
    return {{QStringLiteral("rx"), rx}, {QStringLiteral("tx"), tx}};
}

// The number of titles sets the number of columns: three here, so column 2 is the last one, which
// the model aligns differently.
const QStringList kTitles{QStringLiteral("Direction"), QStringLiteral("Timestamp"), QStringLiteral("Data")};

// The number n marks which append a row came from: Row(7) gives "RX", "t7", "row 7". The first
// field stays "RX" even for rows appended with the key "tx", so the icon has to come from the key
// and not from the text.
QStringList Row(int n)
{
    return {QStringLiteral("RX"), QStringLiteral("t%1").arg(n), QStringLiteral("row %1").arg(n)};
}
} // namespace

// Each test builds and configures a model of its own, so no rows, limits or icons carry over from
// one test to the next. QtTest calls a slot ending in _data first and then runs the slot of the
// same name once per row it added.
class TestMultiColumnListModel : public QObject
{
    Q_OBJECT
private slots:
    void flatTableStructure();
    void dataRoles();
    void headerRoles();
    void rowLimit_data();
    void rowLimit();
    void rowsOfAnotherWidth();
    void clearKeepsColumns();
    void configureReplacesEverything();
    void appendRowsInOneInsertion_data();
    void appendRowsInOneInsertion();
    void shiftInKeepsTheRows();
};

void TestMultiColumnListModel::flatTableStructure()
{
    // Only the root has rows and columns; indexes outside the table are invalid; parents are the root.
    CMultiColumnListModel model;
    // The tester checks the model's structure whenever the model signals a change and reports a
    // violation as a test failure. It is attached before Configure so that it sees the reset and
    // the insertions too.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.Configure(kTitles, Icons(), 0);
    for (int i = 0; i < 3; ++i)
        model.AppendRow(QStringLiteral("rx"), Row(i));
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 3);
    QVERIFY(model.hasChildren());
    // A cell from the middle of the table serves as a parent below: asked for its own rows,
    // columns or children it must report none.
    const QModelIndex cell = model.index(1, 2);
    QVERIFY(cell.isValid());
    QCOMPARE(model.rowCount(cell), 0);
    QCOMPARE(model.columnCount(cell), 0);
    QVERIFY(!model.hasChildren(cell));
    QVERIFY(!model.parent(cell).isValid());
    // Valid rows and columns run from 0 to 2, so 3 is the first value past either end and -1 the
    // last one before the start.
    QVERIFY(!model.index(3, 0).isValid());
    QVERIFY(!model.index(0, 3).isValid());
    QVERIFY(!model.index(-1, 0).isValid());
    // Row 0, column 0 exists under the root, but under a cell it must be invalid, or a view would
    // take the table for a tree.
    QVERIFY(!model.index(0, 0, cell).isValid());
}

void TestMultiColumnListModel::dataRoles()
{
    // Display text per field, the key's icon in column 0 only, centred cells and a left-aligned last column.
    CMultiColumnListModel model;
    const QMap<QString, QPixmap> icons = Icons();
    model.Configure(kTitles, icons, 0);
    // One key with an icon and one without; the numbers 7 and 8 differ from the row positions 0
    // and 1, so a model that returned its own row number would fail.
    model.AppendRow(QStringLiteral("tx"), Row(7));
    model.AppendRow(QStringLiteral("other"), Row(8));
    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("row 7"));
    // QPixmap has no equality operator, so icons are compared as images throughout this class.
    QCOMPARE(model.data(model.index(0, 0), Qt::DecorationRole).value<QPixmap>().toImage(),
             icons.value(QStringLiteral("tx")).toImage());
    QVERIFY(!model.data(model.index(0, 1), Qt::DecorationRole).isValid());
    QVERIFY(!model.data(model.index(1, 0), Qt::DecorationRole).isValid()); // key without an icon
    QCOMPARE(model.data(model.index(0, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QCOMPARE(model.data(model.index(0, 1), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QCOMPARE(model.data(model.index(0, 2), Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignLeft | Qt::AlignVCenter));
    // A role the model does not serve gives an invalid variant, which lets a view fall back to its
    // default.
    QVERIFY(!model.data(model.index(0, 2), Qt::ToolTipRole).isValid());
    QVERIFY(!model.data(QModelIndex()).isValid());
}

void TestMultiColumnListModel::headerRoles()
{
    // Horizontal titles; only the last section is left-aligned; nothing vertical or beyond the columns.
    CMultiColumnListModel model;
    model.Configure(kTitles, Icons(), 0);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Timestamp"));
    // Unlike the cells, which return centring explicitly, a header section before the last returns
    // no alignment and leaves it to the header view.
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).isValid());
    QCOMPARE(model.headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignLeft | Qt::AlignVCenter));
    QVERIFY(!model.headerData(3, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
}

// firstRowNumber is the number carried by the row left at the top, which is appended minus rows:
// 250 appended with a limit of 100 leaves rows 150 to 249.
void TestMultiColumnListModel::rowLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("firstRowNumber"); // -1: no rows
    QTest::newRow("limit 100, 100 rows") << 100 << 100 << 100 << 0;
    QTest::newRow("limit 100, 101st removes the oldest") << 100 << 101 << 100 << 1;
    QTest::newRow("limit 100, 250 rows keep the latest") << 100 << 250 << 100 << 150;
    QTest::newRow("limit 0 keeps every row") << 0 << 250 << 250 << 0;
    QTest::newRow("negative limit keeps nothing") << -1 << 5 << 0 << -1;
    // Three appends leave one row; rows 0 and 1 have gone and "row 2" is both the oldest and the
    // newest.
    QTest::newRow("limit 1") << 1 << 3 << 1 << 2;
}

void TestMultiColumnListModel::rowLimit()
{
    // With a positive limit the table holds the latest rows only; 0 keeps all, a negative limit none.
    QFETCH(int, limit);
    QFETCH(int, appended);
    QFETCH(int, rows);
    QFETCH(int, firstRowNumber);
    CMultiColumnListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.Configure(kTitles, Icons(), limit);
    // Overwritten on each append, because a plain QModelIndex is not kept up to date when rows are
    // removed above it.
    QModelIndex last;
    for (int i = 0; i < appended; ++i)
    {
        // Even rows get "rx" and odd rows "tx". If a removal dropped a row's text but not its key,
        // the icons would no longer match the texts.
        last = model.AppendRow(i % 2 ? QStringLiteral("tx") : QStringLiteral("rx"), Row(i));
        // The limit has to hold after each append, not just at the end. Zero and negative limits
        // skip this check, since they give no upper bound to compare with.
        QVERIFY(limit <= 0 || model.rowCount() <= limit);
    }
    QCOMPARE(model.rowCount(), rows);
    // Under a negative limit the appended row is not kept, so AppendRow returns an invalid index
    // and there is no row to read below.
    if (firstRowNumber < 0)
    {
        QVERIFY(!last.isValid());
        return;
    }
    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("row %1").arg(firstRowNumber));
    // The returned index is column 0 of the newest row, and keys stay with their rows.
    QCOMPARE(last, model.index(rows - 1, 0));
    QCOMPARE(model.data(model.index(rows - 1, 2)).toString(), QStringLiteral("row %1").arg(appended - 1));
    // The newest row's number is appended - 1: after 101 appends it is 100, even, so "rx"; after
    // 250 it is 249, odd, so "tx".
    const bool newestIsTx = (appended - 1) % 2;
    QCOMPARE(model.data(last, Qt::DecorationRole).value<QPixmap>().toImage(),
             Icons().value(newestIsTx ? QStringLiteral("tx") : QStringLiteral("rx")).toImage());
}

void TestMultiColumnListModel::rowsOfAnotherWidth()
{
    // A row with fewer fields shows empty cells; extra fields are not shown.
    CMultiColumnListModel model;
    model.Configure(kTitles, Icons(), 0);
    model.AppendRow(QStringLiteral("rx"), {QStringLiteral("RX")});
    model.AppendRow(QStringLiteral("rx"), Row(1) << QStringLiteral("extra"));
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("RX"));
    // toString() turns an invalid variant into an empty string as well, so this fixes what is
    // shown and not how the model represents the absent field.
    QCOMPARE(model.data(model.index(0, 2)).toString(), QString());
    QCOMPARE(model.columnCount(), 3);
    QVERIFY(!model.index(1, 3).isValid());
}

void TestMultiColumnListModel::clearKeepsColumns()
{
    // Clear empties the rows inside a reset and keeps titles, icons and limit.
    CMultiColumnListModel model;
    model.Configure(kTitles, Icons(), 2);
    model.AppendRow(QStringLiteral("rx"), Row(0));
    // Created after Configure, whose own reset would otherwise be counted.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.Clear();
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 3);
    QCOMPARE(model.RowLimit(), 2);
    // Three appends against the limit of 2 show that the limit is still enforced after Clear, not
    // merely reported by RowLimit(). The decoration check after them does the same for the icons.
    for (int i = 0; i < 3; ++i)
        model.AppendRow(QStringLiteral("tx"), Row(i));
    QCOMPARE(model.rowCount(), 2);
    QVERIFY(model.data(model.index(0, 0), Qt::DecorationRole).isValid());
}

void TestMultiColumnListModel::configureReplacesEverything()
{
    // Configure replaces titles, icons and limit and drops the rows inside a reset.
    CMultiColumnListModel model;
    model.Configure(kTitles, Icons(), 0);
    model.AppendRow(QStringLiteral("rx"), Row(0));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.Configure({QStringLiteral("A")}, {}, 5);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(model.RowLimit(), 5);
    // "rx" had an icon in the first configuration. Finding none now shows that the icon map was
    // replaced and not merged.
    model.AppendRow(QStringLiteral("rx"), Row(1));
    QVERIFY(!model.data(model.index(0, 0), Qt::DecorationRole).isValid());
    // With one title, column 0 is also the last column, and the left alignment of the last column
    // wins over centring.
    QCOMPARE(model.data(model.index(0, 0), Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignLeft | Qt::AlignVCenter));
}

// removed is before + batch - limit when that is positive: 8 + 5 - 10 = 3. With limit 4, 2 + 7 - 4
// = 5, so both old rows go and the first three of the batch with them.
void TestMultiColumnListModel::appendRowsInOneInsertion_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("batch");
    QTest::addColumn<int>("removed");
    QTest::newRow("no limit") << 0 << 3 << 5 << 0;
    QTest::newRow("within the limit") << 10 << 3 << 5 << 0;
    QTest::newRow("over the limit: the oldest go in one removal") << 10 << 8 << 5 << 3;
    QTest::newRow("batch larger than the limit") << 4 << 2 << 7 << 5;
    QTest::newRow("negative limit keeps nothing") << -1 << 0 << 3 << 3;
}

void TestMultiColumnListModel::appendRowsInOneInsertion()
{
    // A batch is one insertion (and at most one removal at the top); the table ends with the same
    // rows as after appending them one by one.
    QFETCH(int, limit);
    QFETCH(int, before);
    QFETCH(int, batch);
    QFETCH(int, removed);
    CMultiColumnListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    CMultiColumnListModel oneByOne;
    model.Configure(kTitles, Icons(), limit);
    oneByOne.Configure(kTitles, Icons(), limit);
    // The numbering runs on from the earlier rows into the batch, so that no two rows carry the
    // same text.
    int n = 0;
    for (; n < before; ++n)
    {
        model.AppendRow(QStringLiteral("rx"), Row(n));
        oneByOne.AppendRow(QStringLiteral("rx"), Row(n));
    }
    // Parallel lists: the key at a position belongs to the row at the same position.
    QList<QString> keys;
    QList<QStringList> rows;
    for (int i = 0; i < batch; ++i, ++n)
    {
        keys << QStringLiteral("tx");
        rows << Row(n);
        oneByOne.AppendRow(QStringLiteral("tx"), Row(n));
    }
    // The spies start after the table is prefilled and therefore count the signals of the batch
    // alone.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QCOMPARE(model.AppendRows(keys, rows), removed);
    // This holds for the negative limit too: the three rows are inserted once and then removed
    // once.
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(removals.size(), removed > 0 ? 1 : 0);
    QCOMPARE(model.rowCount(), oneByOne.rowCount());
    for (int r = 0; r < model.rowCount(); ++r)
        QCOMPARE(model.index(r, 2).data().toString(), oneByOne.index(r, 2).data().toString());
    // The earlier rows have the key "rx" and the batch has "tx", so the last row must show the
    // "tx" icon. A negative limit leaves no row to look at.
    if (model.rowCount() > 0)
        QCOMPARE(model.index(model.rowCount() - 1, 0).data(Qt::DecorationRole).value<QPixmap>().toImage(),
                 Icons().value(QStringLiteral("tx")).toImage());
}

void TestMultiColumnListModel::shiftInKeepsTheRows()
{
    // A full table takes a batch as changed contents: the oldest go, the new come at the end, no row
    // is inserted or removed; a table that is not full, or a batch over the limit, is refused.
    CMultiColumnListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.Configure(kTitles, Icons(), 4);
    for (int n = 0; n < 3; ++n)
        model.AppendRow(QStringLiteral("rx"), Row(n));
    // Three of four rows are filled, so the call returns false and must leave the table as it was.
    // The append that follows fills it.
    QVERIFY(!model.ShiftIn({QStringLiteral("tx")}, {Row(9)}));
    QCOMPARE(model.rowCount(), 3);
    model.AppendRow(QStringLiteral("rx"), Row(3));

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(model.ShiftIn({QStringLiteral("tx"), QStringLiteral("tx")}, {Row(4), Row(5)}));
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(removals.size(), 0);
    QCOMPARE(changed.size(), 1);
    // One dataChanged spans the table from its first cell to its last, because shifting gives
    // every row new contents.
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), model.index(0, 0));
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), model.index(3, 2));
    QStringList data;
    for (int r = 0; r < model.rowCount(); ++r)
        data << model.index(r, 2).data().toString();
    // Rows 0 to 3 were present; taking in 4 and 5 pushes out 0 and 1.
    QCOMPARE(data, (QStringList{"row 2", "row 3", "row 4", "row 5"}));
    QCOMPARE(model.index(3, 0).data(Qt::DecorationRole).value<QPixmap>().toImage(),
             Icons().value(QStringLiteral("tx")).toImage());
    // Table row 1 now holds "row 3", which was appended with "rx": keys move up together with
    // their texts.
    QCOMPARE(model.index(1, 0).data(Qt::DecorationRole).value<QPixmap>().toImage(),
             Icons().value(QStringLiteral("rx")).toImage());
    // Five rows cannot fit into a table limited to four.
    QVERIFY(!model.ShiftIn(QList<QString>(5, QStringLiteral("tx")), QList<QStringList>(5, Row(7))));
    QCOMPARE(model.rowCount(), 4);
}

QTEST_MAIN(TestMultiColumnListModel)
#include "tst_multicolumnlistmodel.moc"
