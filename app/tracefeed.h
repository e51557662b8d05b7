#pragma once
// CTraceFeed carries the trace rows from the main window's trace slots into the table model. Rows
// are collected and appended in batches, at most every kBatchIntervalMs: a busy line then costs one
// insertion, one measuring and one repaint per batch instead of per row, and the table lags the line
// by no more than that interval. It keeps the full time stamp (date and time) of every row in the
// table beside the model, for saving, and it pauses: while paused no row reaches the table (it
// neither grows nor scrolls, the link runs on), the rows that arrive wait here up to the table's row
// limit, the oldest waiting ones giving way and counted as dropped, and on resume they are appended
// in their order.
//
// Threads: GUI thread only (the trace signals reach the window queued). Nothing is guarded.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class CMultiColumnListModel;

class CTraceFeed : public QObject
{
    Q_OBJECT
public:
    // With a row limit of 0 (no limit) at most this many rows wait while paused.
    static constexpr int kMaxWaitingRows = 100000;
    // The longest a row waits for its batch; a few repaints a second at most.
    static constexpr int kBatchIntervalMs = 500;

    explicit CTraceFeed(CMultiColumnListModel* model, QObject* parent = nullptr);

    // A row for the table, stamped with the moment it was built; it reaches the table with its batch.
    void Append(const QString& key, const QStringList& fields, const QDateTime& stamp);
    // Appends the rows collected so far now (before saving or copying, and on the batch timer).
    void Flush();
    // Pauses, or resumes and appends the waiting rows.
    void SetPaused(bool paused);
    bool IsPaused() const { return m_paused; }
    // Asked before each batch: may a full table take it as changed contents of its rows (the view
    // shows the newest row and nothing is selected)? Then the view repaints its cells only instead
    // of laying the whole table out again.
    void SetShiftInPlace(std::function<bool()> allowed) { m_shiftInPlace = std::move(allowed); }
    // Forgets the waiting rows and the drop count (Clear Log, a new trace level).
    void Discard();

    // One stamp per row of the table, in row order.
    const QList<QDateTime>& Stamps() const { return m_stamps; }
    int WaitingRows() const { return int(m_waiting.size()); }
    // Rows collected for the next batch.
    int PendingRows() const { return int(m_pending.size()); }
    qint64 DroppedRows() const { return m_dropped; }

signals:
    // A batch is about to change the table (the fitter notes where the view stands).
    void BatchAboutToBeAppended();
    // `appended` rows came in at the end and the row limit took `removed` from the top (the fitter
    // measures the new rows and scrolls).
    void BatchAppended(int appended, int removed);
    // Status-bar text about the pause; timeout 0 keeps it until the next one.
    void StatusMessage(const QString& text, int timeoutMs);

private:
    struct Row
    {
        QString key;
        QStringList fields;
        QDateTime stamp;
    };
    void AppendToTable(std::deque<Row>& rows);
    int WaitingLimit() const;
    void ReportWaiting();

    CMultiColumnListModel* m_model;
    QList<QDateTime> m_stamps;     // parallel to the model's rows
    QList<QDateTime> m_nextStamps; // stamps of the rows being inserted
    bool m_paused = false;
    std::deque<Row> m_pending; // the next batch
    QTimer* m_batchTimer;
    std::function<bool()> m_shiftInPlace;
    std::deque<Row> m_waiting;
    qint64 m_dropped = 0;
};
