#pragma once
// CZELDeviceBridge: the TLS stack as a Qt object, without widgets. It is the device layer (CZELDevice,
// and through it the FT1.2 link and the serial port) and turns the device's upward operations into
// signals: the three trace levels, link up and down, and the values decoded from received telegrams
// (function groups 4 "Signal" and 254 "System"). On link-up it sends the address assignment
// (address/assign) and queues the cyclic requests. It also holds the ZEL product table. The window's
// controller (CTrafficLightController) adds the remote-control dialog; a program without widgets
// (sarvik-fw flash) uses this class alone.
//
// Threads: OnTraceAsync, OnTraceOSI2, OnTraceOSI7, LinkStateChanged, OnPortLost and OnTelegram (with the
// decoders) run on whichever thread the device layer is on: the port's reader thread for everything
// received, the two timer threads for polls, repetitions and time-outs, the caller's thread for
// Connect and Disconnect. The device calls them after leaving its locks, so a receiver connected
// directly (the link-down report of Connect and Disconnect) may close the port or call back into the
// device. They touch no member of this object; they only emit signals and call QueueRequest (device
// lock). Receivers live in the object's thread, so the automatic connection type queues every
// emission made on another thread. A capture sink attached with SetCaptureSink (CZELDevice) is called
// directly on those same device threads, beside the trace signals, never queued: the sink must not
// touch GUI objects (the recorder only queues the packet). Slots, OpenDevice and the destructor run on the
// object's thread, and so does every use of the QSettings handle.

#include "device/bridge/zelproduct.h"
#include "device/zeldevice.h"

#include <QObject>
#include <QSettings>
#include <QString>

class CZELDeviceBridge : public QObject, public CZELDevice
{
    Q_OBJECT
public:
    explicit CZELDeviceBridge(QObject* parent = nullptr);
    ~CZELDeviceBridge() override;

    // Opens the port for the link at a rate in bits per second; false when it cannot be opened.
    bool OpenDevice(const QString& deviceName, int nBaudRate);
    // What went wrong last on the port (a network port's open, line settings, lost connection), in
    // the user's language.
    std::string Problem() const override;
    // The product whose code equals `code` (the hardware major version), or null.
    static const ZEL_PRODUCT* FindProductByCode(unsigned code);
    // "00 0A FF": two upper-case digits per byte, single blanks, nothing at either end.
    static QString FormatHexBytes(const ByteVector& bytes);
    // The OSI 2 trace's frame type of a trace kind: "Long", "Short", "Acknowledge"; empty for others.
    static QString FrameTypeText(int kind);
    // Tells the user (CommandNotSent) when a builder refused its command: the command slots' results,
    // and those of the window's calls such as the flasher synchronisation.
    void ReportRefusal(bool bAccepted);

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
    // The port hung up (reader thread): PortLost.
    void OnPortLost() override;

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
    // A command was refused by the device layer (link down, or a request still waiting to go out);
    // the text says so to the user.
    // (Also: a sent setpoint the device did not act on, CTrafficLightController.)
    void CommandNotSent(QString qstrMessage);
    // The port went away under the link (adapter unplugged, the other side closed); it stays open,
    // reading nothing, until Close.
    void PortLost();

public slots:
    // Connected to ConnectionChanged. Link up: the address assignment (address/assign), then the cyclic
    // requests for actual value, intensity, defects, versions and identifier. A subclass that shows the
    // link adds to it and calls this one.
    virtual void OnLinkChange(bool bLinkIsUp);
    void SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures);

protected:
    QSettings m_settings;

private:
    // Function group 4 "Signal": images, defects, intensity, current meters of our DE channel.
    void DecodeSignalTelegram(const ByteVector& userData);
    // Function group 254 "System": versions (and product) and the unique identifier.
    void DecodeSystemTelegram(const ByteVector& userData);
};
