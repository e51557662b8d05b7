#include "firmware/window/fwupgradedialog.h"

#include "ui_fwupgradedialog.h"

FWUpgradeDialog::FWUpgradeDialog(QWidget* parent) : QDialog(parent), m_ui(new Ui::FWUpgradeDialog)
{
    m_ui->setupUi(this);
}

FWUpgradeDialog::~FWUpgradeDialog()
{
    delete m_ui;
}

void FWUpgradeDialog::reject()
{
    // The Close button, Escape and the window's close button all end here; an ignored reject also
    // makes QDialog ignore the close event.
    if (m_closable)
        QDialog::reject();
}
