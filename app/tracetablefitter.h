#pragma once
// CTraceTableFitter keeps the trace table sized to its contents at a cost per row that does not
// depend on the row count: only the newest row is measured, a column is widened when that row needs
// more room (columns never shrink while rows come in), and the row gets its own height. A model reset
// (new columns, Clear Log) starts the columns again from their titles. The last column stays
// stretched over the free width of the view.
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

    // Scrolls to the newest row and fits the table to the row that was just appended at the end.
    void RowAppended();

private:
    void FitColumnsToTitles();

    QTableView* m_view;
};
