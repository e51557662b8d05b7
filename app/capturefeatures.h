#pragma once
// CCaptureFeatures: the main window's captures. File > Record to File (a recorder fed by the
// device's capture sink, its status-bar field, a stop on a failing disk said once), File > Open
// Capture (read in the background with progress and Cancel, then shown in the trace table at the
// trace level: the offline view), and Save Trace as pcapng (the shown capture's packets, or the
// telegrams since the table was last emptied). The window keeps the live trace; it hands this class
// its table, model and feed, and is told through OfflineViewStarting when a capture is about to
// take the table.
//
// Threads: GUI thread only. The recorder reports a failing disk from its own thread through a
// queued call; the loader's thread is joined before its result is taken; the tee is entered by the
// device's threads and guards itself.

#include "app/captureloader.h"
#include "capture/capturepacket.h"

#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSettings>
#include <QString>

#include <memory>
#include <vector>

class CCaptureRecorder;
class CCaptureTee;
class CMultiColumnListModel;
class CTraceFeed;
class CTrafficLightController;
class QAction;
class QLabel;
class QMainWindow;
class QProgressDialog;
class QTableView;
class QTimer;

class CCaptureFeatures : public QObject
{
    Q_OBJECT
public:
    // What of the window the captures work with; all owned by the window, which outlives this.
    struct Window
    {
        QMainWindow* window = nullptr; // parent of dialogs and messages; its status bar
        CTrafficLightController* controller = nullptr;
        CMultiColumnListModel* model = nullptr;
        CTraceFeed* feed = nullptr;
        QTableView* view = nullptr;
        QAction* recordAction = nullptr;
        QAction* openAction = nullptr;
        QMap<QString, QPixmap> icons; // "rx", "tx"
    };

    explicit CCaptureFeatures(const Window& window, QObject* parent = nullptr);
    ~CCaptureFeatures() override; // stops the recording and the load

    // A capture is shown in the table (not the live trace).
    bool ShowsCapture() const { return !m_capturePath.isEmpty(); }
    // The table was emptied (Clear Log): the telegrams kept for saving and the capture's packets go.
    void Forget();
    // The live trace takes the table again (trace set-up): a running load is cancelled too.
    void BackToLiveTrace();
    // Writes the trace as pcapng; a failure is shown as a warning and gives false.
    bool SaveAsPcapng(const QString& path);
    // Ends a recording (the window closes).
    void StopRecording();
    // Where the last capture was saved, opened or recorded ("" before the first).
    QString LastDirectory() const { return m_directory; }
    void SetLastDirectory(const QString& directory) { m_directory = directory; }

signals:
    // A text for the trace's status-bar field; timeout 0 keeps it until the next.
    void StatusMessage(const QString& text, int timeoutMs);
    // A capture is about to take the table: the window stops its live trace and resumes a paused one.
    void OfflineViewStarting();
    // A capture has taken the table (the window says it is offline, with the file's path).
    void OfflineViewShown(const QString& path);

private slots:
    // File > Record to File...: asks for the first file and starts the recorder; while it records,
    // the same action (Stop Recording) stops it.
    void RecordToFile();
    // The recorder stopped on a write error (queued from its thread): says so; the link goes on.
    void RecordingFailed(const QString& qstrMessage);
    // The status-bar field of the recording: file, packets, size (once a second).
    void UpdateRecordingStatus();
    // File > Open Capture...: starts reading a capture in the background.
    void OpenCapture();
    void LoadProgress(qint64 done, qint64 total);
    void LoadFinished();
    // Appends the next slice of the loaded rows; the last one says what the table shows.
    void AppendSlice();

private:
    // The line as it is configured now, for a capture's interface block.
    CaptureInterface CurrentInterface() const;
    // Says how a recording ended: packets and file, or the failure.
    void ShowRecordingEnd(const std::string& error, std::uint64_t packets, const std::string& file);
    void CloseProgress();
    // Says how much of the capture the table shows, and warns of a damaged tail.
    void ReportShown();

    Window m_w;
    QSettings m_settings;
    QString m_directory;
    // The device's capture sink: keeps the telegrams for Save Trace, feeds the recorder.
    std::shared_ptr<CCaptureTee> m_tee;
    std::shared_ptr<CCaptureRecorder> m_recorder; // while recording
    QLabel* m_recordingLabel = nullptr;
    QTimer* m_recordingTimer = nullptr;
    CCaptureLoader* m_loader = nullptr;
    QPointer<QProgressDialog> m_progress;
    // The loaded capture while its rows go into the table a slice per turn of the event loop (ten
    // thousand rows at once would stop the window for seconds); its rows emptied as they go in.
    CaptureLoad m_shown;
    int m_nextRow = 0;
    QTimer* m_sliceTimer = nullptr;
    // The capture shown in the table (empty: the live trace), its packets and lines.
    QString m_capturePath;
    std::vector<CapturePacket> m_capturePackets;
    std::vector<CaptureInterface> m_captureInterfaces;
};
