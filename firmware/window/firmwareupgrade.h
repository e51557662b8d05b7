#pragma once
// CFirmwareUpgrade: the window's face of the firmware upgrade. It owns the upgrade dialog and the
// upgrade driver (CUpgradeDriver), which hosts the sequence, the bootloader protocol, the image and the
// timers: this class keeps the display, the settings and the TLS side (as signals to the controller and
// the main window), and feeds the controller's reports and the buttons into the driver.
//
// Threads: the GUI thread runs every slot, ShowUpgradeDialog and all widget work. The driver reports
// (statuses, progress, the end) on whichever of its threads made them, one at a time and in order; a
// report on the GUI thread is applied at once unless earlier ones are still queued, any other is queued
// to the GUI thread (m_queued counts those not yet applied, so the order holds). The settings the
// driver reads (upload rate, device) are read through a QSettings of their own, on the driver's thread.
// The destructor ends the driver's threads (Shutdown) before anything else goes.

#include "firmware/upgrade/upgradedriver.h"
#include "firmware/upgrade/upgradesequence.h"
#include "firmware/window/fwupgradedialog.h"

#include <QObject>
#include <QPointer>
#include <QSettings>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
struct ZEL_PRODUCT;
namespace PackageSignature
{
struct Result;
}

class CFirmwareUpgrade : public QObject
{
    Q_OBJECT
public:
    // The dialog is created with the same parent; allowRawHex lets Load read raw S-record files.
    CFirmwareUpgrade(QWidget* parent, bool allowRawHex);
    ~CFirmwareUpgrade() override;

    // Shows the upgrade dialog (not blocking), then the baud-rate and outdated-firmware warnings.
    void ShowUpgradeDialog();

    FWUpgradeDialog* Dialog() const { return m_dialog; }

    // A signal ends the program (SIGTERM at logout or shutdown, SIGHUP): an erase or a block on the
    // line is let end and nothing more is sent; a device left in its flasher is stored (port, address,
    // product, package) for the next start; then done runs. At once again with atOnce (a second signal).
    void EndForSignal(std::function<void()> done);
    void EndForSignalAtOnce() { m_endAtOnce = true; }
    // At start: offers the resume of a device an earlier run left in its flasher (a question box).
    void OfferResume();
    // Opens the upgrade window for the stored device: flasher mode, its product, its package loaded;
    // false when nothing is stored or the package does not load (then the window shows why).
    bool PrepareResume();
    // Unlocked: for the GUI thread while no upgrade runs.
    const CUpgradeSequence& Sequence() const { return m_driver->Sequence(); }

signals:
    // Asks the controller bridge to send the device its switch command.
    void SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures);
    // The main window closes the TLS link and frees the port.
    void StartingFlashOperations();
    // All done: the device was reset after a complete upload. The main window connects again; the
    // version the device then reports is compared with the package's (Verified).
    void UpgradeFinished();
    // The device's version after an upgrade, and whether it is the package's.
    void Verified(bool bSame, QString qstrDevice, QString qstrPackage);
    // "Device waiting in its flasher" chosen while the link is down: the main window stops a Connect
    // attempt, whose link-down reports would reset the upgrade and which a flasher never answers.
    void StopConnecting();

private slots:
    void LoadFirmware();
    void Program();
    void Retry();
    void ConnectionChanged(bool bConnected);
    void SetZELVersion(int nHWVMajor, int nHWVMinor, int nHWVRevision, int nSWVMajor, int nSWVMinor,
                       int nSWVRelease);
    void SetZELDevice(const ZEL_PRODUCT* dev);
    // "Device waiting in its flasher" or its product changed: the product the upgrade uses.
    void InFlasherChanged();
    // The window closed: say so when the device is left in its flasher, and end what is left over.
    void DialogClosed();

private:
    // The driver's face: the settings it reads, the TLS requests as signals, the reports to the widgets.
    class Face;
    friend class Face;

    // Runs f on the GUI thread: now when called there and nothing is queued before it, else queued.
    template <typename F> void OnGuiThread(F&& f);
    // Shows a status of the sequence: its text and what it does to the controls.
    void ApplyView(const UpgradeView& view, const UpgradeSnapshot& snapshot);
    void PaintProgress(const UpgradeProgress& progress);
    // The device's software version after the upgrade beside the package's, said plainly.
    void ShowVerification(const std::string& device, const std::string& package);
    void CheckOutdated();
    // Runs a CWarningDialog with text and stores its show-again answer in key.
    void Warn(const char* text, const char* key);
    void SetFileLabels(const QString& version, const QString& date, const QString& md5);
    // Checks the loaded package's signature against the trusted keys (read now) and shows the state.
    PackageSignature::Result ShowSignature();
    // Program's check of the signature: true to go on (after a warning the user continued).
    bool SignatureAllowsProgram();
    // Loads path as the file dialog's choice is loaded (a failure shown in its box); false on failure.
    bool LoadPath(const QString& path);
    // Writes (or, with a device no more in its flasher, removes) the record of the device left there.
    void StoreLeftInFlasher();
    // Runs a warning modally; afterwards the outdated warning that fell due meanwhile is shown.
    int RunWarning(QDialog& warning);
    // The product the sequence works with, as a record of the product table (or none).
    void UseProduct(const ZEL_PRODUCT* product);
    bool InFlasherMode() const;
    bool IsConnected();
    bool IsBusy();

    QPointer<FWUpgradeDialog> m_dialog;
    std::unique_ptr<Face> m_face;
    std::unique_ptr<CUpgradeDriver> m_driver;
    QSettings m_settings; // GUI thread only
    std::atomic<int> m_queued{0};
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
    QLabel* m_txtFileName = nullptr;
    QLabel* m_txtFileSignature = nullptr;
    QCheckBox* m_chkInFlasher = nullptr;
    QComboBox* m_cbFlasherProduct = nullptr;
    // The product the bridge identified (m_product is the chosen one while the device waits in its
    // flasher).
    const ZEL_PRODUCT* m_bridgeProduct = nullptr;
    bool m_outdatedDue = false;     // the outdated warning fell due while another warning was open
    UpgradeProgress m_lastProgress; // as last painted
    bool m_verifyPending = false;   // all done: the next device version is the one to verify
    QString m_doneStatus;           // the status text of all done, kept while the link comes back
    UpgradeStatus m_lastStatus = UpgradeStatus::kIdle; // as last shown
    QString m_packagePath;     // the file last loaded
    bool m_endAtOnce = false;  // a second signal: no more waiting for the command on the line
};
