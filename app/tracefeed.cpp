#include "app/tracefeed.h"

#include "app/multicolumnlistmodel.h"

namespace
{
constexpr int kResumeMessageMs = 10000;
} // namespace

CTraceFeed::CTraceFeed(CMultiColumnListModel* model, QObject* parent)
    : QObject(parent), m_model(model), m_batchTimer(new QTimer(this))
{
    m_batchTimer->setSingleShot(true);
    m_batchTimer->setInterval(kBatchIntervalMs);
    connect(m_batchTimer, &QTimer::timeout, this, &CTraceFeed::Flush);
    // The stamps follow the model's own changes: the row limit removes rows at the top, Clear Log
    // and a new level reset it.
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last)
            {
                for (int row = first; row <= last; ++row)
                {
                    const int batchRow = row - first;
                    m_stamps.insert(row, batchRow < m_nextStamps.size() ? m_nextStamps.at(batchRow)
                                                                        : QDateTime::currentDateTime());
                }
            });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last)
            { m_stamps.remove(first, std::min<qsizetype>(last - first + 1, m_stamps.size() - first)); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { m_stamps.clear(); });
}

void CTraceFeed::Append(const QString& key, const QStringList& fields, const QDateTime& stamp)
{
    if (!m_paused)
    {
        m_pending.push_back({key, fields, stamp});
        if (!m_batchTimer->isActive())
            m_batchTimer->start();
        return;
    }
    m_waiting.push_back({key, fields, stamp});
    // The table would keep only its latest rows anyway; the oldest waiting row gives way.
    const std::size_t limit = std::size_t(WaitingLimit());
    while (m_waiting.size() > limit)
    {
        m_waiting.pop_front();
        ++m_dropped;
    }
    ReportWaiting();
}

void CTraceFeed::Flush()
{
    m_batchTimer->stop();
    AppendToTable(m_pending);
}

void CTraceFeed::AppendToTable(std::deque<Row>& rows)
{
    if (rows.empty())
        return;
    // Rows the limit would remove at once never enter the table (a negative limit keeps none).
    const int limit = m_model->RowLimit();
    const std::size_t keep = limit == 0 ? rows.size() : std::size_t(std::max(limit, 0));
    while (rows.size() > keep)
        rows.pop_front();
    QList<QString> keys;
    QList<QStringList> fields;
    keys.reserve(qsizetype(rows.size()));
    fields.reserve(qsizetype(rows.size()));
    m_nextStamps.reserve(qsizetype(rows.size()));
    for (Row& row : rows)
    {
        keys.append(std::move(row.key));
        fields.append(std::move(row.fields));
        m_nextStamps.append(row.stamp);
    }
    const int appended = int(rows.size());
    rows.clear();
    if (appended == 0)
    {
        m_nextStamps.clear();
        return;
    }
    emit BatchAboutToBeAppended();
    int removed = 0;
    if (m_shiftInPlace && m_shiftInPlace() && m_model->ShiftIn(keys, fields))
    {
        // No row was inserted or removed: the stamps shift with the contents.
        m_stamps.remove(0, std::min<qsizetype>(appended, m_stamps.size()));
        m_stamps.append(m_nextStamps);
        removed = appended;
    }
    else
    {
        removed = m_model->AppendRows(keys, fields);
    }
    m_nextStamps.clear();
    emit BatchAppended(appended, removed);
}

int CTraceFeed::WaitingLimit() const
{
    const int limit = m_model->RowLimit();
    if (limit == 0)
        return kMaxWaitingRows;
    return limit > 0 ? limit : 0; // a negative limit keeps no row in the table either
}

void CTraceFeed::SetPaused(bool paused)
{
    if (paused == m_paused)
        return;
    if (paused)
    {
        // What came in before the pause is shown; only later rows wait.
        Flush();
        m_paused = true;
        ReportWaiting();
        return;
    }
    m_paused = false;
    const int appended = int(m_waiting.size());
    const qint64 dropped = m_dropped;
    AppendToTable(m_waiting);
    m_dropped = 0;
    QString text = tr("Trace resumed: %n row(s) appended", nullptr, appended);
    if (dropped > 0)
        text += tr(", %n row(s) dropped over the row limit", nullptr, int(dropped));
    emit StatusMessage(text, kResumeMessageMs);
}

void CTraceFeed::Discard()
{
    m_batchTimer->stop();
    m_pending.clear();
    m_waiting.clear();
    m_dropped = 0;
    if (m_paused)
        ReportWaiting();
}

void CTraceFeed::ReportWaiting()
{
    QString text = tr("Trace paused: %n row(s) waiting", nullptr, int(m_waiting.size()));
    if (m_dropped > 0)
        text += tr(", %n row(s) dropped over the row limit", nullptr, int(m_dropped));
    emit StatusMessage(text, 0);
}
