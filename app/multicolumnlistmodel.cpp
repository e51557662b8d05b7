/*
 * Serves a flat table to Qt views: every item sits directly under the root, so an index carries
 * just a row and a column. m_rows and m_rowKeys run in parallel, and each change alters both
 * between the same pair of begin and end calls or before one dataChanged. New rows come in at the
 * end and the row limit takes old ones from the top, either as an insertion plus a removal or, in
 * a full table, by shifting contents under unchanged row numbers.
 */
#include "app/multicolumnlistmodel.h"

#include <algorithm>

CMultiColumnListModel::CMultiColumnListModel(QObject* parent) : QAbstractItemModel(parent) {}

CMultiColumnListModel::~CMultiColumnListModel() = default;

QModelIndex CMultiColumnListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= m_rows.size() || column >= m_columnTitles.size())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex CMultiColumnListModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int CMultiColumnListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CMultiColumnListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columnTitles.size());
}

bool CMultiColumnListModel::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid();
}

QVariant CMultiColumnListModel::data(const QModelIndex& index, int role) const
{
    // A plain index kept across a removal can point past the last row, so the row is checked again
    // here.
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const int lastColumn = int(m_columnTitles.size()) - 1;
    switch (role)
    {
    case Qt::DisplayRole:
    {
        // Rows queued before a trace set-up may carry more or fewer fields than the columns.
        const QStringList& fields = m_rows.at(index.row());
        return index.column() < fields.size() ? fields.at(index.column()) : QString();
    }
    case Qt::DecorationRole:
    {
        if (index.column() != 0)
            return QVariant();
        // constFind adds nothing to the map; a row whose key has no icon, such as an empty key,
        // gets an empty variant.
        const auto icon = m_icons.constFind(m_rowKeys.at(index.row()));
        return icon == m_icons.constEnd() ? QVariant() : QVariant(*icon);
    }
    case Qt::TextAlignmentRole:
        return index.column() == lastColumn ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter);
    default:
        return QVariant();
    }
}

QVariant CMultiColumnListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columnTitles.size())
        return QVariant();
    if (role == Qt::DisplayRole)
        return m_columnTitles.at(section);
    if (role == Qt::TextAlignmentRole && section == m_columnTitles.size() - 1)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return QVariant();
}

void CMultiColumnListModel::Configure(const QStringList& columnTitles, const QMap<QString, QPixmap>& icons,
                                      int rowLimit)
{
    // A reset rather than row signals, because the number of columns can change too.
    beginResetModel();
    m_columnTitles = columnTitles;
    m_icons = icons;
    m_rowLimit = rowLimit;
    m_rows.clear();
    m_rowKeys.clear();
    endResetModel();
}

QModelIndex CMultiColumnListModel::AppendRow(const QString& key, const QStringList& fields)
{
    const int row = int(m_rows.size());
    beginInsertRows(QModelIndex(), row, row);
    m_rows.append(fields);
    m_rowKeys.append(key);
    endInsertRows();

    if (m_rowLimit != 0 && m_rows.size() > m_rowLimit)
    {
        beginRemoveRows(QModelIndex(), 0, 0);
        m_rows.removeFirst();
        m_rowKeys.removeFirst();
        endRemoveRows();
    }
    // Computed after the removal: with a full table of 100 the row went in at 100 but now stands
    // at 99. When nothing is left, row -1 gives an invalid index.
    return index(int(m_rows.size()) - 1, 0);
}

int CMultiColumnListModel::AppendRows(const QList<QString>& keys, const QList<QStringList>& rows)
{
    if (rows.isEmpty())
        return 0;
    const int first = int(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    m_rows.append(rows);
    m_rowKeys.append(keys);
    m_rowKeys.resize(m_rows.size()); // a short key list leaves rows without an icon
    endInsertRows();

    if (m_rowLimit == 0 || m_rows.size() <= m_rowLimit)
        return 0;
    // With limit 100, 98 rows plus 5 make 103, so over is 3 and rows 0 to 2 go. A negative limit
    // counts as 0 here, so over never exceeds the rows present.
    const int over = int(m_rows.size()) - std::max(m_rowLimit, 0);
    beginRemoveRows(QModelIndex(), 0, over - 1);
    m_rows.remove(0, over);
    m_rowKeys.remove(0, over);
    endRemoveRows();
    return over;
}

bool CMultiColumnListModel::ShiftIn(const QList<QString>& keys, const QList<QStringList>& rows)
{
    const qsizetype count = rows.size();
    if (m_rowLimit <= 0 || m_rows.size() != m_rowLimit || count == 0 || count > m_rows.size())
        return false;
    m_rows.remove(0, count);
    m_rowKeys.remove(0, count);
    m_rows.append(rows);
    m_rowKeys.append(keys);
    m_rowKeys.resize(m_rows.size());
    // Every row now shows other contents: with 1000 rows and 20 new ones, old row 20 is row 0.
    // Selections and persistent indexes keep their row numbers, not their texts.
    emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, int(m_columnTitles.size()) - 1));
    return true;
}

void CMultiColumnListModel::Clear()
{
    beginResetModel();
    m_rows.clear();
    m_rowKeys.clear();
    endResetModel();
}
