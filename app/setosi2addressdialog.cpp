#include "app/setosi2addressdialog.h"

#include "ui_setosi2addressdialog.h"

#include <QPushButton>

SetOSI2AddressDialog::SetOSI2AddressDialog(QWidget* parent)
    : QDialog(parent), m_ui(new Ui::SetOSI2AddressDialog)
{
    m_ui->setupUi(this);
    // OK resets the device under a new address: Enter must not do that, Cancel is the default.
    QPushButton* ok = m_ui->buttonBox->button(QDialogButtonBox::Ok);
    QPushButton* cancel = m_ui->buttonBox->button(QDialogButtonBox::Cancel);
    ok->setText(tr("&OK"));
    cancel->setText(tr("&Cancel"));
    ok->setAutoDefault(false);
    ok->setDefault(false);
    cancel->setDefault(true);
    m_ui->lblOSI2SetAddress->setBuddy(m_ui->spinOSI2Address);
}

SetOSI2AddressDialog::~SetOSI2AddressDialog()
{
    delete m_ui;
}

void SetOSI2AddressDialog::SetAddress(int nAddress)
{
    m_ui->spinOSI2Address->setValue(nAddress);
}

int SetOSI2AddressDialog::Address() const
{
    return m_ui->spinOSI2Address->value();
}
