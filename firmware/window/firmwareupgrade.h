#pragma once
// CFirmwareUpgrade: the window's face of the firmware upgrade. It is a QObject and the bootloader
// protocol (COSLProtocol) at once, owns the upgrade dialog and the firmware image, and is the host of
// the upgrade sequence (CUpgradeSequence), which makes every decision: this class turns the
// sequence's requests into signals, toolkit timers, protocol commands and widget changes, and feeds
// the controller's reports, the buttons, the timers and the bootloader results back into it.
//
// Threads: the GUI thread runs every slot, ShowUpgradeDialog, the sequence and all widget work.
// OnCommandResult runs on the port's reader thread or the protocol's timer thread and only emits
// ReceivedCommandResult; the automatic connection queues it to EvaluateCommandResult on the GUI
// thread. The protocol's own lock (COSLProtocol) guards what those threads share; nothing here is
// shared with them. The destructor ends both threads (Shutdown) before anything else goes.

#include "firmware/bootloader/oslprotocol.h"
#include "firmware/upgrade/upgradesequence.h"
#include "firmware/window/fwupgradedialog.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <memory>

class CFirmwareImage;
class QLabel;
class QProgressBar;
class QPushButton;
struct ZEL_PRODUCT;

Q_DECLARE_METATYPE(COSLProtocol::OSL_RESULT)

class CFirmwareUpgrade : public QObject, public COSLProtocol
{
    Q_OBJECT
public:
    // The dialog is created with the same parent; allowRawHex lets Load read raw S-record files.
    CFirmwareUpgrade(QWidget* parent, bool allowRawHex);
    ~CFirmwareUpgrade() override;

    // Shows the upgrade dialog (not blocking), then the baud-rate and outdated-firmware warnings.
    void ShowUpgradeDialog();

    // A bootloader result, on the reader or the timer thread: carried to the GUI thread.
    void OnCommandResult(OSL_RESULT res) override;

    // The progress bar and its label are repainted at most this often; the last value always shows.
    static constexpr int kProgressRepaintMs = 50;

    FWUpgradeDialog* Dialog() const { return m_dialog; }
    const CUpgradeSequence& Sequence() const { return *m_sequence; }

signals:
    // Asks the controller bridge to send the device its switch command.
    void SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures);
    // The main window closes the TLS link and frees the port.
    void StartingFlashOperations();
    // Carries a bootloader result to the GUI thread.
    void ReceivedCommandResult(COSLProtocol::OSL_RESULT res);

private slots:
    void LoadFirmware();
    void Program();
    void Retry();
    void ConnectionChanged(bool bConnected);
    void SetZELVersion(int nHWVMajor, int nHWVMinor, int nHWVRevision, int nSWVMajor, int nSWVMinor,
                       int nSWVRelease);
    void SetZELDevice(const ZEL_PRODUCT* dev);
    void SwitchModeFailed();
    void StartUpgradeProcess();
    void EndUpgradeProcess();
    void EvaluateCommandResult(COSLProtocol::OSL_RESULT res);
    void RepaintProgress();

private:
    class Host;
    friend class Host;

    // Shows a status of the sequence: its text and what it does to the controls.
    void ApplyView(const UpgradeView& view);
    // Takes a progress report; paints it now or within kProgressRepaintMs.
    void TakeProgress(const UpgradeProgress& progress);
    void PaintProgress();
    void CheckOutdated();
    // Runs a CWarningDialog with text and stores its show-again answer in key.
    void Warn(const char* text, const char* key);
    void SetFileLabels(const QString& version, const QString& date, const QString& md5);

    QPointer<FWUpgradeDialog> m_dialog;
    std::unique_ptr<CFirmwareImage> m_image;
    std::unique_ptr<Host> m_host;
    std::unique_ptr<CUpgradeSequence> m_sequence;
    QSettings m_settings;
    QTimer m_switchModeTimer;
    QTimer m_flasherStartTimer;
    QTimer m_resetTimer;
    QTimer m_progressTimer;
    UpgradeProgress m_progress;
    bool m_progressPending = false;
    bool m_allowRawHex;
    bool m_warningOpen = false; // a warning runs its modal loop; a second one waits for the next check
    const ZEL_PRODUCT* m_product = nullptr;

    // The dialog's widgets, found by their object names.
    QLabel* m_txtStatus = nullptr;
    QLabel* m_txtProgress = nullptr;
    QProgressBar* m_pbarProg = nullptr;
    QPushButton* m_pbLoad = nullptr;
    QPushButton* m_pbProg = nullptr;
    QPushButton* m_pbRetry = nullptr;
    QPushButton* m_pbClose = nullptr;
    QLabel* m_txtDevSWVersion = nullptr;
    QLabel* m_txtDevHWVersion = nullptr;
    QLabel* m_txtFileVersion = nullptr;
    QLabel* m_txtFileDate = nullptr;
    QLabel* m_txtFileMD5 = nullptr;
};
