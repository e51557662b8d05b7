#pragma once
// FlasherSyncDialog: asks for a soft or a hard flasher synchronisation. The main window connects the
// two buttons to its own slots and enables them with the link state. GUI thread only.

#include <QDialog>

namespace Ui
{
class FlasherSyncDialog;
}
class QPushButton;

class FlasherSyncDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FlasherSyncDialog(QWidget* parent = nullptr);
    ~FlasherSyncDialog() override;

    QPushButton* SoftSyncButton() const;
    QPushButton* HardSyncButton() const;

private:
    Ui::FlasherSyncDialog* m_ui;
};
