#pragma once
// CTrafficLightController: the TLS stack as a Qt object. It is the device layer (CZELDevice, and
// through it the FT1.2 link and the serial port) and turns the device's upward operations into
// signals: the three trace levels, link up and down, and the values decoded from received telegrams
// (function groups 4 "Signal" and 254 "System"). It also holds the ZEL product table, and owns the
// remote-control dialog: its buttons call the command slots, and the display slots show on it what
// the device reports (lamp icons with the blinking of flashing yellow, defects, meters, intensity).
//
// Threads: OnTraceAsync, OnTraceOSI2, OnTraceOSI7, LinkStateChanged and OnTelegram (with the
// decoders) run on whichever thread the device layer is on: the port's reader thread for everything
// received, the two timer threads for polls, repetitions and time-outs, the GUI thread for Connect
// and Disconnect. The device calls them after leaving its locks, so a receiver connected directly
// (on the GUI thread: the link-down report of Connect and Disconnect) may close the port or call
// back into the device. They touch no member of this object and no GUI object; they only emit
// signals and call QueueRequest (device lock). Receivers live in the GUI thread, so the automatic connection
// type queues every emission made on another thread. Slots, OpenDevice and the destructor run on the
// GUI thread. The QSettings handle, the dialog and the display members (current image, display
// state, defect flags, blink timer and phase) are used by slots only, hence only on the GUI thread.

#include "device/zeldevice.h"
#include "device/zelproduct.h"

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>

class QAbstractButton;
class QTimer;
class ZELVisualDialog;

class CTrafficLightController : public QObject, public CZELDevice
{
    Q_OBJECT
public:
    explicit CTrafficLightController(QObject* parent = nullptr);
    ~CTrafficLightController() override;

    // Opens the port for the link at a rate in bits per second; false when it cannot be opened.
    bool OpenDevice(const QString& deviceName, int nBaudRate);
    // The product whose code equals `code` (the hardware major version), or null.
    static const ZEL_PRODUCT* FindProductByCode(unsigned code);
    // "00 0A FF": two upper-case digits per byte, single blanks, nothing at either end.
    static QString FormatHexBytes(const ByteVector& bytes);
    // Shows the remote-control dialog without a modal loop.
    void ShowDialog();
    // The remote-control dialog (null only once its parent has deleted it).
    ZELVisualDialog* Dialog() const;

    // Device layer upward operations, turned into signals.
    void OnTraceAsync(int layer, int direction, const ByteVector& bytes) override;
    void OnTraceOSI2(int layer, int direction, int kind, unsigned firstByte, unsigned secondByte, bool bPRM,
                     bool bFCBorACD, bool bFCVorDFC, const std::string& function, unsigned address,
                     unsigned checksum, const ByteVector& userData) override;
    void OnTraceOSI7(int layer, int direction, int length, const std::string& functionGroup,
                     const std::string& applicationId, int jobNumber, int blockCount,
                     const ByteVector& data) override;
    void LinkStateChanged(bool bLinkUp) override;
    void OnTelegram(const ByteVector& userData) override;

signals:
    void TraceAsync(bool bInbound, QString qstrData);
    void TraceOSI2(bool bInbound, QString qstrFrameType, int nOSI3AddressID, int nLength, bool bPRM,
                   bool bFCBorACD, bool bFCVorDFC, QString qstrFunction, int nAddress, int nChecksum,
                   QString qstrData);
    void TraceOSI7(bool bInbound, int nLength, QString qstrFG, QString qstrAppID, int nJobNumber,
                   int nBlockCount, QString qstrData);
    void ConnectionChanged(bool bConncted);
    void ActualValueChanged(int nTLSImageCode, bool bOn, bool bBlink);
    void DefectValueChanged(int nTLSImageCode, bool bImageIsOk);
    void LuminosityChanged(bool bFull);
    void CurrentDraineChanged(int nTLSImageCode, double dMilliAmps);
    void VersionChanged(int nHWVMajor, int nHWVMinor, int nHWVRevision, int nSWVMajor, int nSWVMinor,
                        int nSWVRelease);
    void DeviceChanged(const ZEL_PRODUCT* dev);
    void UIDChanged(QString qstrUID);
    // A command slot's command was refused by the device layer (link down, or a request still
    // waiting to go out); the text says so to the user.
    void CommandNotSent(QString qstrMessage);

public slots:
    // Link up: the address assignment (address/assign), then the cyclic requests for actual value,
    // intensity, defects, versions and identifier. Link down: all lamps off, blinking stopped.
    void OnLinkChange(bool bLinkIsUp);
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
    void SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures);

public:
    // Tells the user (CommandNotSent) when a builder refused its command: the command slots' results,
    // and those of the window's calls such as the flasher synchronisation.
    void ReportRefusal(bool bAccepted);

private:
    // Function group 4 "Signal": images, defects, intensity, current meters of our DE channel.
    void DecodeSignalTelegram(const ByteVector& userData);
    // Function group 254 "System": versions (and product) and the unique identifier.
    void DecodeSystemTelegram(const ByteVector& userData);

    bool DefectFlag(int nTLSImageCode) const;
    // The dialog's button of an image code (61 and 108 share yellow), null for other codes.
    QAbstractButton* LampButton(int nTLSImageCode) const;
    void ShowAllLampsOff();
    // The yellow lamp as the blinking shows it: lit or dark, the defective icon while yellow is.
    void ShowYellowPhase(bool bLit);

    QPointer<ZELVisualDialog> m_dialog; // the parent widget may delete it first
    QSettings m_settings;
    int m_currentImage = 0; // image code of the last actual value shown, 0 when none
    int m_displayState = 0; // 0 off, 1 on, 2 flashing
    bool m_defectRed = false;
    bool m_defectYellow = false;
    bool m_defectGreen = false;
    bool m_defectYellowRed = false;
    QTimer* m_blinkTimer = nullptr; // single shot, child of this object
    bool m_blinkPhase = false;      // the flashing yellow is shown lit
};
