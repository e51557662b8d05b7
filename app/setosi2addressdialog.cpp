#include "app/setosi2addressdialog.h"

#include "ui_setosi2addressdialog.h"

SetOSI2AddressDialog::SetOSI2AddressDialog(QWidget* parent)
    : QDialog(parent), m_ui(new Ui::SetOSI2AddressDialog)
{
    m_ui->setupUi(this);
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
