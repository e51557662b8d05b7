#include "app/tracetablefitter.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>

CTraceTableFitter::CTraceTableFitter(QTableView* view) : QObject(view), m_view(view)
{
    // Fitting is done here, batch by batch; the header must not re-measure the whole table itself.
    m_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    connect(m_view->model(), &QAbstractItemModel::modelReset, this, &CTraceTableFitter::FitColumnsToTitles);
    FitColumnsToTitles();
}

void CTraceTableFitter::FitColumnsToTitles()
{
    QHeaderView* header = m_view->horizontalHeader();
    const int columns = m_view->model()->columnCount();
    // The header re-computes the stretch only when stretching is switched on, so a last section
    // widened for a long row would otherwise keep its width after the reset.
    const bool stretch = header->stretchLastSection();
    header->setStretchLastSection(false);
    for (int column = 0; column < columns; ++column)
        header->resizeSection(column, header->sectionSizeHint(column));
    header->setStretchLastSection(stretch);
    m_followNewest = true;
}

bool CTraceTableFitter::AtBottom() const
{
    const QScrollBar* bar = m_view->verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void CTraceTableFitter::BatchAboutToBeAppended()
{
    m_followNewest = AtBottom();
    m_topRow = m_followNewest ? -1 : m_view->rowAt(0);
}

void CTraceTableFitter::RowAppended()
{
    BatchAboutToBeAppended();
    BatchAppended(1, 0);
}

void CTraceTableFitter::BatchAppended(int appended, int removed)
{
    QAbstractItemModel* model = m_view->model();
    const int rows = model->rowCount();
    const int columns = model->columnCount();
    const int grid = m_view->showGrid() ? 1 : 0;
    for (int row = std::max(0, rows - appended); row < rows; ++row)
    {
        int height = 0;
        for (int column = 0; column < columns; ++column)
        {
            const QSize hint = m_view->sizeHintForIndex(model->index(row, column));
            height = std::max(height, hint.height() + grid);
            // The stretched last section fills the free width; it is widened only for a row that needs more.
            if (hint.width() + grid > m_view->columnWidth(column))
                m_view->setColumnWidth(column, hint.width() + grid);
        }
        if (height > 0 && height != m_view->rowHeight(row))
        {
            // New rows are born with the header's default height: when a row needs another one, the
            // next rows most likely do too, so they get it without a resize (each resize re-lays the
            // whole table out and repaints it with its scroll bars).
            QHeaderView* rowHeader = m_view->verticalHeader();
            if (rowHeader->sectionSize(row) == rowHeader->defaultSectionSize())
                rowHeader->setDefaultSectionSize(height);
            m_view->setRowHeight(row, height);
        }
    }

    if (m_followNewest)
    {
        m_view->scrollToBottom();
        return;
    }
    // The rows the user looks at moved up by the rows removed at the top; follow them.
    if (m_topRow >= 0 && removed > 0)
    {
        const int top = std::max(0, m_topRow - removed);
        if (top < rows)
            m_view->scrollTo(model->index(top, 0), QAbstractItemView::PositionAtTop);
    }
}
