#pragma once
// SetOSI2AddressDialog: warns that the device will be readdressed and asks for its new OSI 2 address
// (1 to 199, limited by the spin box). GUI thread only.

#include <QDialog>

namespace Ui
{
class SetOSI2AddressDialog;
}

class SetOSI2AddressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SetOSI2AddressDialog(QWidget* parent = nullptr);
    ~SetOSI2AddressDialog() override;

    // Shows `nAddress`, limited to the spin box's range.
    void SetAddress(int nAddress);
    int Address() const;

private:
    Ui::SetOSI2AddressDialog* m_ui;
};
