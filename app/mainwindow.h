#pragma once
// MainWindow: the application's only window. It owns the controller (the whole TLS stack),
// offers the user commands as actions, shows link state, device version and unique identifier in the
// status bar and hosts the trace table.
//
// Threads: GUI thread only. The controller emits from the port's reader thread and its timer
// threads; the automatic connection type queues those emissions, so every slot runs here and
// nothing needs a lock. Settings are read through m_settings at the moment of use.

#include <QDateTime>
#include <QMainWindow>
#include <QMap>
#include <QPixmap>
#include <QSettings>
#include <QString>

#include <memory>
#include <vector>

namespace Ui
{
class MainWindow;
}
class CCaptureFeatures;
class CCopy2ClipboardLabel;
class MainStatusBar;
class MessagesDock;
class CFirmwareUpgrade;
class CMultiColumnListModel;
class CPortReturnWatch;
class CTraceTableFitter;
class CTraceTableKeys;
class CTraceFeed;
class LineStatisticsDock;
class CTrafficLightController;
class FlasherSyncDialog;
class QLabel;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // allowRawHex: the command line allows firmware upgrades from raw hex files.
    explicit MainWindow(bool allowRawHex, QWidget* parent = nullptr);
    ~MainWindow() override;

protected:
    // Stores the geometry, closes the port and ends all device traffic before the window goes.
    void closeEvent(QCloseEvent* event) override;

private slots:
    // The about box with the program version.
    void About();
    // Runs the options dialog; after OK the trace is rebuilt and the link disconnected.
    void Options();
    void SlaveConnect();
    void SlaveDisconnect();
    void ClearLog();
    // Runs the flasher synchronisation dialog; its buttons follow the link state while it runs.
    void FlasherSyncDialogOpen();
    // Soft synchronisation with the stored cycle count, hard with 0 cycles; both close the dialog.
    void FlasherSyncSoft();
    void FlasherSyncHard();
    // Asks for a new OSI 2 address and sends it; one second later DisconnectAfterOSI2AddressChange.
    void SetOSI2Address();
    // Disconnects, empties the trace and stores the new address for the next Connect.
    void DisconnectAfterOSI2AddressChange();
    // Shows the firmware upgrade dialog.
    void UpgradeFirmware();
    // Opens the remote-control dialog (not modal); its action stays disabled while it is shown.
    void ZELDialogOpen();
    // The remote-control dialog was closed: it can be opened again.
    void ZELDialogClosed(int nResult);
    // Raw serial trace row.
    void ShowTrace(bool bInbound, QString qstrData);
    // OSI 2 trace row.
    void ShowTrace(bool bInbound, QString qstrFrameType, int nOSI3AddressID, int nLength, bool bPRM,
                   bool bFCBorACD, bool bFCVorDFC, QString qstrFunction, int nAddress, int nChecksum,
                   QString qstrData);
    // OSI 7 trace row.
    void ShowTrace(bool bInbound, int nLength, QString qstrFG, QString qstrAppID, int nJobNumber,
                   int nBlockCount, QString qstrData);
    // Link state icon, and the actions that need the link.
    void ConnectionChanged(bool bConnected);
    void SetZELVersion(int nHWVMajor, int nHWVMinor, int nHWVRevision, int nSWVMajor, int nSWVMinor,
                       int nSWVRelease);
    void SetUID(QString qstrUID);
    // Tools -> Find Device…: the scan dialog, only while the link's port is closed.
    void FindDevice();
    // File > Save Trace: the table as CSV, or at the raw serial level also as a hex dump.
    void SaveTrace();
    // Tool-bar toggle: the table stops taking rows; they wait and come in on resume.
    void PauseTrace(bool bPaused);
    // The trace's status-bar text; timeout 0 keeps it until the next.
    void ShowTraceStatus(const QString& text, int timeoutMs);
    // A capture opened from File > Open Capture takes the table: the live trace stops listening.
    void StartOfflineView();
    // The port hung up under the link: released, said so, and watched for its return.
    void PortLost();
    // The lost port is there again: connect as Connect does, without a message box.
    void RetryLostPort(const QString& device);

private:
    // Chooses the trace level's signal and columns from the settings; empties the trace.
    void SetUpTrace();
    // Time stamp, key and scrolling common to the three trace levels; `fields` follow the time stamp.
    void AppendTraceRow(bool bInbound, const QStringList& row, const QDateTime& stamp);
    // Soft (nCycles from the settings) or hard (0) synchronisation.
    void SendFlasherSync(bool bSoft);
    // A device name as messages and the status bar show it: its middle elided beyond a `share` of
    // the screen's width (half unless told).
    QString Shown(const QString& name, int share = 2) const;
    // Moves the window onto the primary screen when its title bar is on none.
    void KeepOnScreen();
    // Shows for a few seconds why a command was not sent.
    void ShowCommandNotSent(const QString& qstrMessage);
    // A warning box whose text also goes to the message log.
    void Warn(const QString& qstrTitle, const QString& qstrText);
    // Opens the port and starts the link; bQuiet: no message box when the port cannot be opened.
    bool OpenAndConnect(bool bQuiet);
    // A capture from `path` is shown (empty: the live trace): title, link icon and Connect say so.
    void ShowOffline(const QString& path);

    Ui::MainWindow* m_ui;
    MainStatusBar* m_statusBar = nullptr;
    MessagesDock* m_messages = nullptr;
    QSettings m_settings;
    CTrafficLightController* m_controller = nullptr; // deleted by the close handler
    // Handed on to the firmware upgrade, which offers raw S-record files only when it is set.
    bool m_allowRawHex;
    CFirmwareUpgrade* m_firmwareUpgrade = nullptr; // deleted by the close handler
    QMap<QString, QPixmap> m_directionIcons;       // "rx", "tx"
    CMultiColumnListModel* m_traceModel = nullptr;
    CTraceTableFitter* m_traceFitter = nullptr;
    // Ctrl+C across trimming, the Menu key, the table's accessible name.
    CTraceTableKeys* m_traceKeys = nullptr;
    CTraceFeed* m_traceFeed = nullptr;
    LineStatisticsDock* m_statisticsDock = nullptr;
    FlasherSyncDialog* m_flasherDialog = nullptr; // only while FlasherSyncDialogOpen runs it
    int m_pendingOsi2Address = -1;                // the address of the last accepted change
    bool m_linkUp = false; // the last reported link state, for the message log
    CPortReturnWatch* m_portReturn = nullptr; // watches while a lost port is waited for
    QString m_liveTitle;                 // the window title while the live trace is shown
    // Record to File, Open Capture, Save Trace as pcapng and the capture shown in the table.
    CCaptureFeatures* m_captures = nullptr;
    // Between a successful Connect and the next Disconnect: a link-down report then means that a
    // whole series of requests went unanswered.
    bool m_linkWanted = false;
};
