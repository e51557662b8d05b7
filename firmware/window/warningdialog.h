#pragma once
// CWarningDialog: a warning with one OK button and the box "Don't show this message in future".
// Created for one modal run; the caller stores ShowAgain() in the warning's settings key.
//
// Threads: GUI thread only.

#include <QDialog>
#include <QString>

namespace Ui
{
class WarnDialog;
}

class CWarningDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CWarningDialog(QWidget* parent = nullptr);
    ~CWarningDialog() override;

    // Puts the text into the dialog and fits its size to it.
    void SetText(const QString& text);
    // True while "Don't show this message in future" is not ticked.
    bool ShowAgain() const;

private:
    Ui::WarnDialog* m_ui;
};
