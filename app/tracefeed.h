#pragma once
// CTraceFeed carries the trace rows from the main window's trace slots into the table model. It keeps
// the full time stamp (date and time) of every row in the table beside the model, for saving, and
// it pauses: while paused no row reaches the table (it neither grows nor scrolls, the link runs on),
// the rows that arrive wait here up to the table's row limit, the oldest waiting ones giving way and
// counted as dropped, and on resume they are appended in their order.
//
// Threads: GUI thread only (the trace signals reach the window queued). Nothing is guarded.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>

class CMultiColumnListModel;

class CTraceFeed : public QObject
{
    Q_OBJECT
public:
    // With a row limit of 0 (no limit) at most this many rows wait while paused.
    static constexpr int kMaxWaitingRows = 100000;

    explicit CTraceFeed(CMultiColumnListModel* model, QObject* parent = nullptr);

    // A row for the table, stamped with the moment it was built.
    void Append(const QString& key, const QStringList& fields, const QDateTime& stamp);
    // Pauses, or resumes and appends the waiting rows.
    void SetPaused(bool paused);
    bool IsPaused() const { return m_paused; }
    // Forgets the waiting rows and the drop count (Clear Log, a new trace level).
    void Discard();

    // One stamp per row of the table, in row order.
    const QList<QDateTime>& Stamps() const { return m_stamps; }
    int WaitingRows() const { return int(m_waiting.size()); }
    qint64 DroppedRows() const { return m_dropped; }

signals:
    // A row was appended to the table (the fitter scrolls to it and measures it).
    void RowAppended();
    // Status-bar text about the pause; timeout 0 keeps it until the next one.
    void StatusMessage(const QString& text, int timeoutMs);

private:
    struct Row
    {
        QString key;
        QStringList fields;
        QDateTime stamp;
    };
    void AppendToTable(const Row& row);
    int WaitingLimit() const;
    void ReportWaiting();

    CMultiColumnListModel* m_model;
    QList<QDateTime> m_stamps; // parallel to the model's rows
    QDateTime m_nextStamp;     // stamp of the row being inserted
    bool m_paused = false;
    std::deque<Row> m_waiting;
    qint64 m_dropped = 0;
};
