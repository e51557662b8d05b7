#pragma once
// MainWindow: the application's only window. It owns the controller bridge (the whole TLS stack),
// offers the user commands as actions, shows link state, device version and unique identifier in the
// status bar and hosts the trace table.
//
// Threads: GUI thread only. The controller emits from the port's reader thread and its timer
// threads; the automatic connection type queues those emissions, so every slot runs here and
// nothing needs a lock. Settings are read through m_settings at the moment of use.

#include <QMainWindow>
#include <QMap>
#include <QPixmap>
#include <QSettings>
#include <QString>

namespace Ui
{
class MainWindow;
}
class CCopy2ClipboardLabel;
class CMultiColumnListModel;
class CTraceTableFitter;
class CTraceFeed;
class LineStatisticsDock;
class CTrafficLightController;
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
    void SlaveConnect();
    void SlaveDisconnect();
    void ClearLog();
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
    // File > Save Trace: the table as CSV, or at the raw serial level also as a hex dump.
    void SaveTrace();
    // The selected trace rows to the clipboard, tab-separated.
    void CopyTrace();
    // Tool-bar toggle: the table stops taking rows; they wait and come in on resume.
    void PauseTrace(bool bPaused);

private:
    // Chooses the trace level's signal and columns from the settings; empties the trace.
    void SetUpTrace();
    // Time stamp, key and scrolling common to the three trace levels; `fields` follow the time stamp.
    void AppendTraceRow(bool bInbound, const QStringList& fields);

    Ui::MainWindow* m_ui;
    QPixmap m_connectedPixmap;
    QPixmap m_disconnectedPixmap;
    QLabel* m_connectionLabel = nullptr;
    QLabel* m_versionLabel = nullptr;
    CCopy2ClipboardLabel* m_uidLabel = nullptr;
    QSettings m_settings;
    CTrafficLightController* m_controller = nullptr; // deleted by the close handler
    // Not read yet: the firmware upgrade object, created here with it, offers raw S-record files
    // only when the command line allows them.
    [[maybe_unused]] bool m_allowRawHex;
    QMap<QString, QPixmap> m_directionIcons; // "rx", "tx"
    CMultiColumnListModel* m_traceModel = nullptr;
    CTraceTableFitter* m_traceFitter = nullptr;
    CTraceFeed* m_traceFeed = nullptr;
    LineStatisticsDock* m_statisticsDock = nullptr;
    QString m_traceSaveDirectory; // where the last trace was saved
};
