/*
 * Each selection change is turned into text straight away, and Copy only hands that stored text to
 * the clipboard without reading the table. A flag raised from the model's rowsAboutToBeRemoved
 * until its rowsRemoved keeps the deselection this causes from replacing the text. Keys arrive
 * through an event filter on the view.
 */
#include "app/tracetablekeys.h"

#include "app/multicolumnlistmodel.h"
#include "app/tracesaver.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QTableView>

#include <algorithm>

CTraceTableKeys::CTraceTableKeys(CMultiColumnListModel* model, QTableView* view, QObject* parent)
    : QObject(parent), m_model(model), m_view(view)
{
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { m_trimming = true; });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] { m_trimming = false; });
    // A reset clears the selection model without selectionChanged, so the old text has to be
    // dropped here.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { m_selectedText.clear(); });
    m_view->installEventFilter(this);
    m_view->setAccessibleName(tr("Trace"));
}

void CTraceTableKeys::FollowSelection()
{
    // Bound to the current selection model object; setting another model on the view replaces that
    // object and needs a new call.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CTraceTableKeys::RememberSelectedRows);
}

void CTraceTableKeys::RememberSelectedRows()
{
    // Rows trimmed at the row limit leave the selection without the user asking: what was selected
    // is still what Ctrl+C copies.
    if (m_trimming)
        return;
    QList<int> rows;
    // selectedRows() gives only rows selected across every column, so single selected cells add
    // nothing.
    if (QItemSelectionModel* selection = m_view->selectionModel())
        for (const QModelIndex& index : selection->selectedRows())
            rows << index.row();
    std::sort(rows.begin(), rows.end());
    m_selectedText = rows.isEmpty() ? QString() : CTraceSaver::TabSeparated(*m_model, rows);
}

void CTraceTableKeys::Copy()
{
    if (m_selectedText.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_selectedText);
}

bool CTraceTableKeys::eventFilter(QObject* watched, QEvent* event)
{
    // The Menu key and Shift+F10 open the trace's context menu at the current row, as a right click does.
    if (watched == m_view && event->type() == QEvent::KeyPress)
    {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool menuKey = key->key() == Qt::Key_Menu ||
                             (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
        if (menuKey)
        {
            // With no current index the rectangle is empty and its bottom left is (0, -1), outside
            // the viewport, so the menu opens at the top left, as for a row scrolled out of view.
            QPoint at = m_view->visualRect(m_view->currentIndex()).bottomLeft();
            if (!m_view->viewport()->rect().contains(at))
                at = m_view->viewport()->rect().topLeft();
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, m_view->viewport()->mapToGlobal(at));
            // sendEvent() delivers before returning, so the event can live on the stack.
            QCoreApplication::sendEvent(m_view->viewport(), &menu);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
