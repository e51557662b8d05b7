#include "app/tracefeed.h"

#include "app/multicolumnlistmodel.h"

namespace
{
constexpr int kResumeMessageMs = 10000;
} // namespace

CTraceFeed::CTraceFeed(CMultiColumnListModel* model, QObject* parent) : QObject(parent), m_model(model)
{
    // The stamps follow the model's own changes: the row limit removes rows at the top, Clear Log
    // and a new level reset it.
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last)
            {
                for (int row = first; row <= last; ++row)
                    m_stamps.insert(row, m_nextStamp.isValid() ? m_nextStamp : QDateTime::currentDateTime());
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
        AppendToTable({key, fields, stamp});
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

void CTraceFeed::AppendToTable(const Row& row)
{
    m_nextStamp = row.stamp;
    m_model->AppendRow(row.key, row.fields);
    m_nextStamp = QDateTime();
    emit RowAppended();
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
    m_paused = paused;
    if (paused)
    {
        ReportWaiting();
        return;
    }
    const int appended = int(m_waiting.size());
    const qint64 dropped = m_dropped;
    while (!m_waiting.empty())
    {
        AppendToTable(m_waiting.front());
        m_waiting.pop_front();
    }
    m_dropped = 0;
    QString text = tr("Trace resumed: %n row(s) appended", nullptr, appended);
    if (dropped > 0)
        text += tr(", %n row(s) dropped over the row limit", nullptr, int(dropped));
    emit StatusMessage(text, kResumeMessageMs);
}

void CTraceFeed::Discard()
{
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
