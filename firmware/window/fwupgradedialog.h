#pragma once
// FWUpgradeDialog: the firmware upgrade window, in which the user loads a firmware file, sees the
// versions of the file and of the connected device, starts programming and follows its progress.
// CFirmwareUpgrade owns it, reaches its widgets by their object names and decides what they show;
// the dialog itself only refuses to close while the upgrade holds it open.
//
// Threads: GUI thread only.

#include <QDialog>

namespace Ui
{
class FWUpgradeDialog;
}

class FWUpgradeDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FWUpgradeDialog(QWidget* parent = nullptr);
    ~FWUpgradeDialog() override;

    // While false, Close, Escape and the window's close button do nothing.
    void SetClosable(bool closable) { m_closable = closable; }
    bool IsClosable() const { return m_closable; }

public slots:
    // Passes on to QDialog::reject only while closable.
    void reject() override;

private:
    Ui::FWUpgradeDialog* m_ui;
    bool m_closable = true;
};
