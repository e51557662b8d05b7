#include "device/control/zelvisualdialog.h"

#include "ui_zelvisualdialog.h"

ZELVisualDialog::ZELVisualDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ZELVisualDialog)
{
    ui->setupUi(this);
}

ZELVisualDialog::~ZELVisualDialog()
{
    delete ui;
}

void ZELVisualDialog::EnableControls(bool bEnable)
{
    ui->pbRED->setEnabled(bEnable);
    ui->pbGRN->setEnabled(bEnable);
    ui->pbYEL->setEnabled(bEnable);
    ui->pbYELRED->setEnabled(bEnable);
    ui->pbOFF->setEnabled(bEnable);
    ui->pbRefresh->setEnabled(bEnable);
    ui->hsIntensity->setEnabled(bEnable);
    ui->lblLumDim->setEnabled(bEnable);
    ui->lblLumFull->setEnabled(bEnable);
}

QPushButton* ZELVisualDialog::RedButton() const
{
    return ui->pbRED;
}

QPushButton* ZELVisualDialog::YellowRedButton() const
{
    return ui->pbYELRED;
}

CKeyModPushButton* ZELVisualDialog::YellowButton() const
{
    return ui->pbYEL;
}

QPushButton* ZELVisualDialog::GreenButton() const
{
    return ui->pbGRN;
}

QPushButton* ZELVisualDialog::OffButton() const
{
    return ui->pbOFF;
}

QPushButton* ZELVisualDialog::RefreshButton() const
{
    return ui->pbRefresh;
}

QLCDNumber* ZELVisualDialog::RedMeter() const
{
    return ui->lcdRED;
}

QLCDNumber* ZELVisualDialog::YellowMeter() const
{
    return ui->lcdYEL;
}

QLCDNumber* ZELVisualDialog::GreenMeter() const
{
    return ui->lcdGRN;
}

QSlider* ZELVisualDialog::IntensitySlider() const
{
    return ui->hsIntensity;
}

QLabel* ZELVisualDialog::IntensityBulb() const
{
    return ui->lblIntensityActValue;
}
