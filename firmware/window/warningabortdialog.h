#pragma once
// CWarningAbortDialog: a warning with Continue (accepted) and Abort (rejected, also the window's close
// button and Escape), and the box "Don't show this message in future". Created for one modal run.
//
// Threads: GUI thread only.

#include <QDialog>
#include <QString>

namespace Ui
{
class WarnAbortDialog;
}

class CWarningAbortDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CWarningAbortDialog(QWidget* parent = nullptr);
    ~CWarningAbortDialog() override;

    // Puts the text into the dialog and fits its size to it.
    void SetText(const QString& text);
    // True while "Don't show this message in future" is not ticked.
    bool ShowAgain() const;
    // A warning that is always shown offers no box to hide it.
    void SetShowAgainOffered(bool offered);

protected:
    // Abort takes the focus on every showing, so Enter aborts (with the box hidden, Continue would be
    // the first to take it and become Enter's button).
    void showEvent(QShowEvent* event) override;

private:
    Ui::WarnAbortDialog* m_ui;
};
