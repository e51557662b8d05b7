#pragma once
// CTrafficLightController: the window's controller. It is the TLS stack as a Qt object
// (CZELDeviceBridge: the device layer, its upward operations as signals, the address assignment and
// cyclic requests on link-up, the product table) and owns the remote-control dialog: its buttons call
// the command slots, and the display slots show on it what the device reports (lamp icons with the
// blinking of flashing yellow, defects, meters, intensity).
//
// Threads: as CZELDeviceBridge; its receivers, and so the slots here, live in the GUI thread. The
// dialog and the display members (current image, display state, defect flags, blink timer and phase)
// are used by slots only, hence only on the GUI thread.

#include "device/bridge/zeldevicebridge.h"

#include <QPointer>

class QAbstractButton;
class QTimer;
class ZELVisualDialog;

class CTrafficLightController : public CZELDeviceBridge
{
    Q_OBJECT
public:
    explicit CTrafficLightController(QObject* parent = nullptr);
    ~CTrafficLightController() override;

    // Shows the remote-control dialog without a modal loop.
    void ShowDialog();
    // The remote-control dialog (null only once its parent has deleted it).
    ZELVisualDialog* Dialog() const;

public slots:
    // Link down: all lamps off, blinking stopped; then the base class's part (the requests on link-up).
    void OnLinkChange(bool bLinkIsUp) override;
    // The lamp commands of the dialog's buttons; flashing yellow carries flasher/cycleperiod.
    void SetRedSetpoint();
    void SetGreenSetpoint();
    void SetYellowSetpoint();
    void SetYellowSteadySetpoint();
    void SetYellowFlasherSetpoint();
    void SetYellowRedSetpoint();
    void SetOffSetpoint();
    // Shows a reported actual value: one lamp lit, yellow blinking when flashing.
    void SetActualValue(int nTLSImageCode, bool bOn, bool bBlink);
    // Shows a defect report of one image (several per defect list).
    void SetDefectValue(int nTLSImageCode, bool bImageIsOk);
    // Slider position 1 sends full intensity, anything else dim.
    void SetIntensity(int nIntensity);
    // Shows the reported intensity on the bulb and the slider, without sending it back.
    void SetGUIIntensity(bool bFull);
    void RefreshCurrentMeters();
    // Shows a reported current drain on the meter of red, yellow or green.
    void SetGUICurrentDrain(int nTLSImageCode, double dMilliAmps);
    // Next phase of the blinking yellow lamp.
    void UpdateBlinkCycle();

private:
    // Sends a setpoint command: its refusal is reported at once, and a sent one whose image the
    // device does not report within a few seconds through CommandNotSent as well.
    void SendSetpoint(int nTLSImageCode, int nState);
    bool DefectFlag(int nTLSImageCode) const;
    // The dialog's button of an image code (61 and 108 share yellow), null for other codes.
    QAbstractButton* LampButton(int nTLSImageCode) const;
    void ShowAllLampsOff();
    // The yellow lamp as the blinking shows it: lit or dark, the defective icon while yellow is.
    void ShowYellowPhase(bool bLit);
    // Sets one lamp's icon (one of its three) and remembers which it shows.
    void ShowLampIcon(int nTLSImageCode, const char* icon);
    // Each lamp button's accessible name: its colour and what it shows (off, on, flashing, defective).
    void DescribeLamps();
    static QString LampName(int nTLSImageCode);

    QPointer<ZELVisualDialog> m_dialog; // the parent widget may delete it first
    int m_currentImage = 0;             // image code of the last actual value shown, 0 when none
    int m_displayState = 0;             // 0 off, 1 on, 2 flashing
    bool m_defectRed = false;
    bool m_defectYellow = false;
    bool m_defectGreen = false;
    bool m_defectYellowRed = false;
    QTimer* m_blinkTimer = nullptr;       // single shot, child of this object
    QTimer* m_actualValueTimer = nullptr; // single shot: a setpoint sent, not reported yet
    int m_expectedImage = 0;              // the image and state of that setpoint
    bool m_expectedOn = false;
    bool m_blinkPhase = false;        // the flashing yellow is shown lit
    const char* m_shownIcons[4] = {}; // per row of the lamp table (red, yellow, green, yellow-red)
};
