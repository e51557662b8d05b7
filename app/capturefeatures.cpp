/*
 * Ties the window's record and open actions, its status bar and its trace table to a tee that sees
 * the device's packets, a recorder that exists only while recording, and a loader that reads a
 * file off the GUI thread. A recording runs from RecordToFile to StopRecording, whether the action
 * or a write error ends it. An opened capture runs from OpenCapture to LoadFinished, which moves
 * the result into m_shown, then through AppendSlice until ReportShown. A non-empty m_capturePath
 * means the table belongs to a capture, and it decides what SaveAsPcapng writes.
 */
#include "app/capturefeatures.h"

#include "app/captureloader.h"
#include "app/capturetee.h"
#include "app/frametypetext.h"
#include "app/multicolumnlistmodel.h"
#include "app/tracefeed.h"
#include "app/tracesaver.h"
#include "capture/capturerecorder.h"
#include "capture/pcapngwriter.h"
#include "device/control/trafficlightcontroller.h"
#include "settings/settingskeys.h"
#include "trace/tracerowformatter.h"
#include "transport/deviceport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace
{
// How often the recording's status-bar field is brought up to date.
constexpr int kRecordingStatusMs = 1000;
// Steps of the progress bar (per mille of the file).
constexpr int kProgressSteps = 1000;
// Rows appended to the table per turn of the event loop.
constexpr int kRowsPerSlice = 500;
// A small file is read before the progress dialog would show.
constexpr int kProgressDelayMs = 300;
// The recorder's messages begin with this; the window's own texts say it already.
constexpr char kRecorderLead[] = "Recording stopped: ";

// Turns "Recording stopped: disk full" into "disk full"; a message without the lead comes back
// unchanged.
QString WithoutLead(const QString& message)
{
    const QString lead = QString::fromLatin1(kRecorderLead);
    return message.startsWith(lead) ? message.mid(lead.size()) : message;
}
} // namespace

CCaptureFeatures::CCaptureFeatures(const Window& window, QObject* parent) : QObject(parent), m_w(window)
{
    m_tee = std::make_shared<CCaptureTee>();
    // The tee stays attached to the controller from here on; starting and stopping a recording
    // only changes the recorder behind it.
    m_w.controller->SetCaptureSink(m_tee);
    connect(m_w.recordAction, &QAction::triggered, this, &CCaptureFeatures::RecordToFile);
    connect(m_w.openAction, &QAction::triggered, this, &CCaptureFeatures::OpenCapture);
    m_recordingLabel = new QLabel;
    m_recordingLabel->setObjectName(QStringLiteral("lblRecording"));
    // An explicit minimum replaces the label's size hint, so a long path is cut off and cannot
    // force the window wider.
    m_recordingLabel->setMinimumWidth(1);
    // The status bar becomes the label's parent and deletes it.
    m_w.window->statusBar()->addWidget(m_recordingLabel);
    m_recordingTimer = new QTimer(this);
    m_recordingTimer->setInterval(kRecordingStatusMs);
    connect(m_recordingTimer, &QTimer::timeout, this, &CCaptureFeatures::UpdateRecordingStatus);
    m_loader = new CCaptureLoader(this);
    connect(m_loader, &CCaptureLoader::Progress, this, &CCaptureFeatures::LoadProgress);
    connect(m_loader, &CCaptureLoader::Finished, this, &CCaptureFeatures::LoadFinished);
    m_sliceTimer = new QTimer(this);
    // An interval of 0 fires once the pending events are handled, so painting and input get their
    // turn between two slices.
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, &CCaptureFeatures::AppendSlice);
}

CCaptureFeatures::~CCaptureFeatures()
{
    // Joins the recorder's thread: no error report can be queued after this. The tee stays with the
    // device, which may outlive this object by a little; without a recorder it only keeps packets.
    if (m_recorder)
    {
        // Detach before stopping, so that the tee hands no packets to a recorder that is shutting
        // down.
        m_tee->SetRecorder(nullptr);
        m_recorder->Stop();
    }
}

// m_capturePath and m_captureInterfaces stay, so ShowsCapture() does not change: a capture saved
// after this has its interfaces but no packets.
void CCaptureFeatures::Forget()
{
    // Without this the remaining rows of a capture would go on filling the emptied table.
    m_sliceTimer->stop();
    m_shown = CaptureLoad();
    m_tee->Forget();
    m_capturePackets.clear();
}

void CCaptureFeatures::BackToLiveTrace()
{
    // Cancel only raises a flag and does not wait; LoadFinished still comes later, from the
    // loader's poll.
    if (m_loader->IsLoading())
        m_loader->Cancel();
    m_sliceTimer->stop();
    m_shown = CaptureLoad();
    m_tee->Forget();
    // This makes ShowsCapture() false, so the next save takes the tee's packets again.
    m_capturePath.clear();
    m_capturePackets.clear();
    m_captureInterfaces.clear();
}

CaptureInterface CCaptureFeatures::CurrentInterface() const
{
    using namespace SettingsKeys;
    CaptureInterface iface;
    const QString device = m_settings.value(kInterfaceDevice, QString::fromLatin1(kDefaultDevice)).toString();
    iface.device = CDevicePort::DevicePath(device.toStdString());
    // Text that is no number reads as 0, and a negative value is raised to 0 before the cast: -1
    // would otherwise become 4294967295. The OSI 2 address is kept signed and is passed on as
    // stored.
    iface.baudRate =
        std::uint32_t(std::max(0, m_settings.value(kInterfaceBaudrate, kDefaultBaudrate).toInt()));
    iface.osi2Address = m_settings.value(kAddressOsi2, kDefaultAddressOsi2).toInt();
    iface.osi7Address = unsigned(std::max(0, m_settings.value(kAddressOsi7, kDefaultAddressOsi7).toInt()));
    return iface;
}

bool CCaptureFeatures::SaveAsPcapng(const QString& path)
{
    // A capture's packets refer to interfaces by index, so they are written with the list they
    // were loaded with. The live telegrams get one interface, described by the settings at the
    // moment of saving.
    const std::vector<std::uint8_t> bytes =
        ShowsCapture() ? CPcapngWriter::EncodeFile(m_captureInterfaces, m_capturePackets)
                       : CPcapngWriter::EncodeFile(CurrentInterface(), m_tee->Packets());
    QString error;
    if (CTraceSaver::WriteFile(
            path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())), &error))
        return true;
    QMessageBox::warning(
        m_w.window, tr("Save Trace"),
        tr("The trace could not be saved to %1: %2").arg(QDir::toNativeSeparators(path), error));
    return false;
}

void CCaptureFeatures::RecordToFile()
{
    // A set m_recorder is the only sign that a recording runs, and it turns this action into Stop.
    if (m_recorder)
    {
        StopRecording();
        return;
    }
    using namespace SettingsKeys;
    const QString directory = m_directory.isEmpty() ? QDir::homePath() : m_directory;
    const QString name = QStringLiteral("sarvik-%1.pcapng")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString path = QFileDialog::getSaveFileName(
        m_w.window, tr("Record to File"), QDir(directory).filePath(name), tr("pcapng capture (*.pcapng)"));
    if (path.isEmpty())
        return;
    // "run1" becomes "run1.pcapng", while "run1.cap" keeps its own ending.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pcapng");
    m_directory = QFileInfo(path).absolutePath();

    CaptureRing ring;
    // MiB to bytes. The value is widened before the shift because 4096 MiB is 4294967296 bytes,
    // one more than 32 bits can hold.
    ring.fileSizeBytes =
        std::uint64_t(std::max(0, m_settings.value(kRecordFileSizeMiB, kDefaultRecordFileSizeMiB).toInt()))
        << 20;
    ring.fileCount =
        unsigned(std::max(0, m_settings.value(kRecordFileCount, kDefaultRecordFileCount).toInt()));
    auto recorder = std::make_shared<CCaptureRecorder>();
    // Runs on the recorder's thread, which is joined (Stop) before this object goes.
    const auto onError = [this](const std::string& message)
    {
        const QString text = QString::fromStdString(message);
        // Queued, so that StopRecording runs on the GUI thread: called directly, the recorder's
        // thread would end up waiting for itself in Stop. With this object as the context, a call
        // still pending when it is destroyed is dropped.
        QMetaObject::invokeMethod(
            this, [this, text] { RecordingFailed(text); }, Qt::QueuedConnection);
    };
    // On failure the local recorder is simply let go: m_recorder is still null, so the action goes
    // on offering to record and the tee never saw it.
    if (!recorder->Start(path.toStdString(), CurrentInterface(), ring, onError))
    {
        QMessageBox::warning(m_w.window, tr("Record to File"),
                             tr("Recording could not start: %1")
                                 .arg(WithoutLead(QString::fromStdString(recorder->LastError()))));
        return;
    }
    m_recorder = recorder;
    // Attached only after Start succeeded, so packets reach a recorder that is already running.
    m_tee->SetRecorder(m_recorder);
    m_w.recordAction->setText(tr("Stop &Recording"));
    // The timer's first tick is a second away; this fills the field at once.
    UpdateRecordingStatus();
    m_recordingTimer->start();
}

// May be called at any time on the GUI thread: by the action, by a reported failure or by the
// closing window. Whichever comes first ends the recording, and later calls find no recorder and
// do nothing.
void CCaptureFeatures::StopRecording()
{
    if (!m_recorder)
        return;
    m_tee->SetRecorder(nullptr);
    m_recorder->Stop();
    m_recordingTimer->stop();
    // Read after Stop, so that the counts and the error include the last flush, and before the
    // reset, which gives up this object's hold on the recorder.
    const CCaptureRecorder::Status status = m_recorder->CurrentStatus();
    m_recorder.reset();
    m_w.recordAction->setText(tr("&Record to File\u2026"));
    // A stop can find the file gone or the disk full at its last flush: then that is what happened.
    ShowRecordingEnd(status.error, status.packets, status.currentFile);
}

void CCaptureFeatures::ShowRecordingEnd(const std::string& error, std::uint64_t packets,
                                        const std::string& file)
{
    // An empty error means a normal end, which the status-bar field alone reports; a failure also
    // raises a message box.
    if (error.empty())
    {
        m_recordingLabel->setText(tr("Recorded %n packet(s) to %1", nullptr, int(packets))
                                      .arg(QDir::toNativeSeparators(QString::fromStdString(file))));
        return;
    }
    const QString reason = WithoutLead(QString::fromStdString(error));
    m_recordingLabel->setText(tr("Recording stopped: %1").arg(reason));
    // Not modal: the window, the trace and the link go on while the message is up.
    auto* box = new QMessageBox(
        QMessageBox::Warning, tr("Recording stopped"),
        tr("Recording stopped: %1\nThe link goes on; the files written so far are kept.").arg(reason),
        QMessageBox::Ok, m_w.window);
    box->setObjectName(QStringLiteral("msgRecordingStopped"));
    // Nothing here keeps a pointer to the box: it deletes itself when closed, or goes with the
    // window.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void CCaptureFeatures::RecordingFailed(const QString& qstrMessage)
{
    Q_UNUSED(qstrMessage); // the recorder's status holds the same message
    StopRecording();       // nothing when a Stop came first: that one said it
}

void CCaptureFeatures::UpdateRecordingStatus()
{
    if (!m_recorder)
        return;
    // The file name is taken from the status on each tick, not from the path the user chose,
    // because a recording can spread over several files. The field shows the bare name and the
    // tooltip the full path.
    const CCaptureRecorder::Status status = m_recorder->CurrentStatus();
    m_recordingLabel->setText(tr("Recording to %1: %n packet(s), %2", nullptr, int(status.packets))
                                  .arg(QFileInfo(QString::fromStdString(status.currentFile)).fileName(),
                                       QLocale().formattedDataSize(qint64(status.bytes))));
    m_recordingLabel->setToolTip(QDir::toNativeSeparators(QString::fromStdString(status.currentFile)));
}

// Only starts the load. The table, its packets and m_directory are left alone until LoadFinished
// knows that the file can be shown, so a cancelled or refused file does not replace what is there.
void CCaptureFeatures::OpenCapture()
{
    const QString directory = m_directory.isEmpty() ? QDir::homePath() : m_directory;
    const QString path = QFileDialog::getOpenFileName(m_w.window, tr("Open Capture"), directory,
                                                      tr("pcapng capture (*.pcapng);;All files (*)"));
    if (path.isEmpty())
        return;
    using namespace SettingsKeys;
    int level = m_settings.value(kTraceLevel, kDefaultTraceLevel).toInt();
    // A stored level without column titles is not one the formatter can show, so the OSI 7 level
    // is used.
    if (CTraceRowFormatter::ColumnTitles(level).isEmpty())
        level = kTraceLevelOsi7;
    // The dialog of an earlier load must go before m_progress is overwritten; its Cancel would
    // otherwise stop the new load.
    CloseProgress();
    m_sliceTimer->stop(); // the rows of a capture still going in give way to the new one
    m_shown = CaptureLoad();
    m_loader->Start(path, level, m_settings.value(kTraceLines, kDefaultTraceLines).toInt());
    // Window-modal: the window repaints and the link runs on while the file is read.
    m_progress = new QProgressDialog(tr("Reading %1\u2026").arg(QDir::toNativeSeparators(path)), tr("Cancel"),
                                     0, kProgressSteps, m_w.window);
    m_progress->setObjectName(QStringLiteral("dlgOpenCaptureProgress"));
    m_progress->setWindowTitle(tr("Open Capture"));
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setMinimumDuration(kProgressDelayMs);
    // Reaching the last step must not hide or reset the dialog by itself; CloseProgress alone ends
    // it.
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_progress, &QProgressDialog::canceled, m_loader, &CCaptureLoader::Cancel);
    // QProgressDialog starts counting its minimum duration when it is set to its lowest value.
    m_progress->setValue(0);
}

void CCaptureFeatures::LoadProgress(qint64 done, qint64 total)
{
    // The pointer is null once the dialog has closed and deleted itself, and an empty file has a
    // total of 0, which cannot be divided by. For example, 3 MB of 12 MB gives 3 * 1000 / 12 = 250
    // steps. The cap holds the bar at 1000 if more is read than the size taken at the start.
    if (m_progress && total > 0)
        m_progress->setValue(int(std::min<qint64>(kProgressSteps, done * kProgressSteps / total)));
}

void CCaptureFeatures::CloseProgress()
{
    if (!m_progress)
        return;
    // Closing would count as Cancel: the signal goes first.
    disconnect(m_progress, &QProgressDialog::canceled, m_loader, &CCaptureLoader::Cancel);
    m_progress->close();
    // Cleared at once, as the closed dialog may be deleted only later; a further progress report
    // then finds nothing to update.
    m_progress = nullptr;
}

void CCaptureFeatures::LoadFinished()
{
    CloseProgress();
    // Moves the result out of the loader, so it can be taken once per load.
    CaptureLoad load = m_loader->TakeResult();
    const QString shown = QDir::toNativeSeparators(load.path);
    if (load.cancelled)
    {
        emit StatusMessage(tr("Opening %1 was cancelled").arg(shown), 0);
        return;
    }
    if (load.Refused())
    {
        QMessageBox::warning(m_w.window, tr("Open Capture"),
                             tr("%1 cannot be shown: it is not a Sarvik capture, or it is damaged.\n%2")
                                 .arg(shown, QString::fromStdString(load.error)));
        return;
    }
    // Only a file that is shown changes the directory offered next time. The signal below comes
    // before the model is configured, so that the live trace has stopped before the columns change
    // under it.
    m_directory = QFileInfo(load.path).absolutePath();
    // The live trace stops listening; the next Connect (or Options) brings it back.
    emit OfflineViewStarting();
    // The titles are source texts from the formatter and are looked up in its own context; tr()
    // would search this class's context and miss them.
    QStringList titles;
    for (const QString& title : CTraceRowFormatter::ColumnTitles(load.level))
        titles << QCoreApplication::translate(CTraceRowFormatter::kTitleContext, title.toUtf8().constData());
    // The table's limit applied already: all kept rows stay.
    m_w.model->Configure(titles, m_w.icons, 0);
    m_w.view->setEnabled(true);
    m_capturePath = load.path;
    // Packets and interfaces move to members of their own because a later save needs them, while
    // m_shown is thrown away after the last slice.
    m_capturePackets = std::move(load.packets);
    m_captureInterfaces = std::move(load.interfaces);
    m_shown = std::move(load);
    m_nextRow = 0;
    emit OfflineViewShown(m_capturePath);
    // The first slice goes in directly, so that the table has rows without waiting for the timer.
    AppendSlice();
}

// With 1200 rows the slices are 0 to 499, 500 to 999 and 1000 to 1199. A capture without rows
// falls straight through to the report.
void CCaptureFeatures::AppendSlice()
{
    const int end = std::min<int>(int(m_shown.rows.size()), m_nextRow + kRowsPerSlice);
    for (; m_nextRow < end; ++m_nextRow)
    {
        TraceRow& row = m_shown.rows[m_nextRow];
        m_w.feed->Append(row.key,
                         m_shown.level == SettingsKeys::kTraceLevelOsi2 ? FrameTypeText::ShownOsi2Row(row.fields)
                                                                        : row.fields,
                         row.stamp);
        // The entry is blanked but not removed: m_nextRow indexes the list, and ReportShown needs
        // its full length.
        row = TraceRow(); // its texts now live in the table
    }
    m_w.feed->Flush();
    if (m_nextRow < int(m_shown.rows.size()))
    {
        m_sliceTimer->start();
        return;
    }
    m_sliceTimer->stop();
    // Must come before m_shown is reset, since the report reads its path, counts and error.
    ReportShown();
    m_shown = CaptureLoad();
}

void CCaptureFeatures::ReportShown()
{
    const QString shown = QDir::toNativeSeparators(m_shown.path);
    // This is the number of rows kept by the loader. If the file gives 250000 rows and 10000 were
    // kept, the text speaks of the last 10000 of 250000.
    const int rows = int(m_shown.rows.size());
    if (std::uint64_t(rows) < m_shown.fileRows)
        emit StatusMessage(tr("Capture %1: %n packet(s); the last %2 of %3 rows are shown (the trace's row "
                              "limit)",
                              nullptr, int(m_shown.filePackets))
                               .arg(shown)
                               .arg(rows)
                               .arg(qulonglong(m_shown.fileRows)),
                           0);
    else
        emit StatusMessage(tr("Capture %1: %n packet(s)", nullptr, int(m_shown.filePackets)).arg(shown), 0);
    // A recording cut short (full disk, power loss) shows what it holds, as sarvik-trace show does.
    if (m_shown.Damaged())
        QMessageBox::warning(m_w.window, tr("Open Capture"),
                             tr("%1 is damaged after its last complete packet; the packets before the "
                                "damage are shown.\n%2")
                                 .arg(shown, QString::fromStdString(m_shown.error)));
}
