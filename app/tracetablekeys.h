#pragma once
// CTraceTableKeys: the trace table's keyboard and clipboard. Copy puts the rows that were selected
// on the clipboard, tab-separated, even after trimming at the row limit took them out of the table
// (the view drops a removed row's selection without the user asking); the Menu key and Shift+F10
// open the table's context menu at the current row, as a right click does; the table is named for
// screen readers.
//
// The model's signals are connected at construction, before the view connects its selection model
// to the same model: the copy of what was selected must be taken before the view gives it up.
//
// Threads: GUI thread only.

#include <QObject>
#include <QString>

class CMultiColumnListModel;
class QTableView;

class CTraceTableKeys : public QObject
{
    Q_OBJECT
public:
    // Watches `model` (the table's, before the view has it); `view` is the trace table.
    CTraceTableKeys(CMultiColumnListModel* model, QTableView* view, QObject* parent = nullptr);

    // Follows the view's selection: called once the view has its model (and its selection model).
    void FollowSelection();

public slots:
    // The rows selected last, to the clipboard; nothing when none were.
    void Copy();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The texts of the selected rows, kept for Copy while trimming takes rows away.
    void RememberSelectedRows();

    CMultiColumnListModel* m_model;
    QTableView* m_view;
    QString m_selectedText;  // the selected rows as Copy puts them on the clipboard
    bool m_trimming = false; // rows are being removed at the row limit
};
