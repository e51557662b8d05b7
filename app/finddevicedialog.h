#pragma once
// FindDeviceDialog (Tools -> Find Device…): scans the configured port for the OSI 2 address, and
// optionally the rate, that the controller answers at, and stores a found station's address and
// rate in the settings for Connect. The scan is CStationScanner's (Request Status of Link to each
// address, nothing else), on a port of its own; the main window offers the dialog only while the
// link's port is closed.
//
// Threads: GUI thread. The scanner reports from its scan thread; those reports are queued to the
// dialog (FindDeviceScanner in the .cpp), so every member is touched on the GUI thread only. The
// destructor, Stop and closing the dialog end the scan (within one response time-out) and wait for
// its thread, so no report arrives for a dialog that is gone.

#include <QDialog>
#include <QSettings>

#include <memory>

namespace Ui
{
class FindDeviceDialog;
}
class FindDeviceScanner;

class FindDeviceDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FindDeviceDialog(QWidget* parent = nullptr);
    ~FindDeviceDialog() override;

    // The station stored by the last Use (-1 and 0 before one).
    int ChosenAddress() const { return m_chosenAddress; }
    int ChosenBaudRate() const { return m_chosenBaudRate; }

protected:
    // Enter on the station list takes the selected station (as a double-click does).
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    // Ends a running scan, then closes the dialog.
    void done(int result) override;

private slots:
    void StartScan();
    void StopScan();
    // Stores the selected station (address/osi2, interface/baudrate) and closes the dialog.
    void UseSelected();
    void UpdateDuration();

private:
    friend class FindDeviceScanner;
    void ScanProgress(int done, int total);
    void StationFound(int address, int baudRate, int answerMs);
    void ScanFinished(int outcome);
    // Enables the controls for a scan running or not.
    void SetScanning(bool scanning);
    // The rates the next scan tries, in bits per second.
    QList<int> Rates() const;

    Ui::FindDeviceDialog* m_ui;
    QSettings m_settings;
    std::unique_ptr<FindDeviceScanner> m_scanner;
    int m_timeoutMs;
    int m_chosenAddress = -1;
    int m_chosenBaudRate = 0;
    int m_scan = 0; // number of the latest scan started; reports of others are dropped
};
