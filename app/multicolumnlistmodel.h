#pragma once
// CMultiColumnListModel: the flat table behind the trace view. A list of column titles, the rows as
// lists of texts (oldest first) with an icon key per row, and an optional row limit.
//
// Threads: GUI thread only; the trace signals reach it queued. Nothing is guarded.

#include <QAbstractItemModel>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QStringList>

class CMultiColumnListModel : public QAbstractItemModel
{
public:
    explicit CMultiColumnListModel(QObject* parent = nullptr);
    ~CMultiColumnListModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Replaces titles, icons and limit (0 = unlimited) and drops every row, inside a model reset.
    void Configure(const QStringList& columnTitles, const QMap<QString, QPixmap>& icons, int rowLimit);
    // Appends a row shown with the icon of `key`; with a positive limit exceeded, the oldest row goes
    // (a negative limit therefore keeps the table empty). Returns column 0 of the last row.
    QModelIndex AppendRow(const QString& key, const QStringList& fields);
    // Appends the rows in one insertion (keys parallel to rows), then removes what the limit leaves
    // over from the top in one removal. Returns the number of rows removed.
    int AppendRows(const QList<QString>& keys, const QList<QStringList>& rows);
    // For a table at its (positive) row limit: the oldest rows.size() rows go and the new ones come
    // at the end as changed contents of the same rows, so no row is inserted or removed and a view
    // only repaints its cells. False, and nothing changes, when the table is not full or the batch
    // is larger than the limit.
    bool ShiftIn(const QList<QString>& keys, const QList<QStringList>& rows);
    // Drops every row inside a model reset; titles, icons and limit stay.
    void Clear();

    int RowLimit() const { return m_rowLimit; }

private:
    QStringList m_columnTitles;
    QMap<QString, QPixmap> m_icons;
    // QList gives removeFirst in constant time, so a full table costs no more per row than an empty one.
    QList<QStringList> m_rows;
    QList<QString> m_rowKeys; // parallel to m_rows
    int m_rowLimit = 0;
};
