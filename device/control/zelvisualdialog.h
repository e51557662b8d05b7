#pragma once
// ZELVisualDialog: the remote control of the device's signal heads, built from
// forms/zelvisualdialog.ui. One button per lamp (red, yellow-red, yellow, green) that sets the lamp
// and shows its actual state as an icon, all off, the current meters of red, yellow and green with
// their refresh, and the intensity switch with a bulb showing the device's intensity.
//
// It holds no logic beyond enabling its controls: the controller (CTrafficLightController) creates and owns
// it, wires its buttons to the device commands and drives its icons, meters and bulb through the accessors.
//
// Threads: GUI thread only.

#include <QDialog>
#include <QTime>

namespace Ui
{
class ZELVisualDialog;
}
class CKeyModPushButton;
class QLabel;
class QLCDNumber;
class QPushButton;
class QSlider;

class ZELVisualDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ZELVisualDialog(QWidget* parent = nullptr);
    ~ZELVisualDialog() override;

    // The form's widgets, for the controller that drives them.
    QPushButton* RedButton() const;
    QPushButton* YellowRedButton() const;
    CKeyModPushButton* YellowButton() const;
    QPushButton* GreenButton() const;
    QPushButton* OffButton() const;
    QPushButton* RefreshButton() const;
    QLCDNumber* RedMeter() const;
    QLCDNumber* YellowMeter() const;
    QLCDNumber* GreenMeter() const;
    QSlider* IntensitySlider() const;
    QLabel* IntensityBulb() const;

    // Shows a lamp current on its meter and in the meter's accessible name (with its unit).
    void ShowCurrent(QLCDNumber* meter, const QString& lamp, double dMilliAmps);
    // The meters were just read: the notice says when.
    void ShowCurrentsRead();
    // The line left of Close: link down, or when the currents were last read.
    QLabel* Notice() const;

public slots:
    // The command controls (lamps, OFF, Refresh, the slider and its two labels) follow the link.
    void EnableControls(bool bEnable);

private:
    void UpdateNotice();

    Ui::ZELVisualDialog* ui;
    QLabel* m_notice = nullptr;
    bool m_linkUp = false;
    QTime m_currentsRead; // invalid until the first current report
};
