#pragma once
// CTraceTableFitter keeps the trace table sized to its contents at a cost per batch of rows that does
// not depend on the row count: only the rows of the batch are measured, a column is widened when one
// of them needs more room (columns never shrink while rows come in), and each new row gets its own
// height. A model reset (new columns, Clear Log) starts the columns again from their titles. The last
// column stays stretched over the free width of the view.
//
// It also decides where the view stands after a batch: at the newest row when it was at the bottom
// before, else on the rows the user scrolled to, even while the row limit removes rows at the top.
//
// Threads: GUI thread only (it works on the view). Nothing is guarded.

#include <QObject>

class QTableView;

class CTraceTableFitter : public QObject
{
    Q_OBJECT
public:
    // Fits `view` from now on; the view must already have the model it will keep.
    explicit CTraceTableFitter(QTableView* view);

    // Before a batch changes the model: notes whether the view shows the newest row, and which row
    // is at its top.
    void BatchAboutToBeAppended();
    // After the batch: `appended` rows at the end are measured; `removed` rows went at the top.
    void BatchAppended(int appended, int removed);
    // Scrolls to the newest row and fits the table to the row that was just appended at the end.
    void RowAppended();
    // Whether the view follows the newest row (it was at the bottom before the last batch).
    bool FollowsNewest() const { return m_followNewest; }

private:
    void FitColumnsToTitles();
    bool AtBottom() const;

    QTableView* m_view;
    bool m_followNewest = true;
    int m_topRow = -1; // the row at the top of the view before the batch
};
