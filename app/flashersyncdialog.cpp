#include "app/flashersyncdialog.h"

#include "ui_flashersyncdialog.h"

FlasherSyncDialog::FlasherSyncDialog(QWidget* parent) : QDialog(parent), m_ui(new Ui::FlasherSyncDialog)
{
    m_ui->setupUi(this);
}

FlasherSyncDialog::~FlasherSyncDialog()
{
    delete m_ui;
}

QPushButton* FlasherSyncDialog::SoftSyncButton() const
{
    return m_ui->pbSoftSync;
}

QPushButton* FlasherSyncDialog::HardSyncButton() const
{
    return m_ui->pbHardSync;
}
