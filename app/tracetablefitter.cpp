#include "app/tracetablefitter.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>

CTraceTableFitter::CTraceTableFitter(QTableView* view) : QObject(view), m_view(view)
{
    // Fitting is done here, row by row; the header must not re-measure the whole table itself.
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
}

void CTraceTableFitter::RowAppended()
{
    QAbstractItemModel* model = m_view->model();
    const int row = model->rowCount() - 1;
    const int columns = model->columnCount();
    m_view->scrollToBottom();
    if (row < 0)
        return;

    const int grid = m_view->showGrid() ? 1 : 0;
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
        m_view->setRowHeight(row, height);
}
