/*
 * Ties a firmware upgrade sequence to its dialog: loads a package, shows its details and
 * signature, asks the warnings and starts the upload. The sequence and the image are reached
 * through m_driver; its reports come back through Face, which hands views and progress to the GUI
 * thread, where ApplyView and PaintProgress repaint the widgets. The device is either linked or
 * waiting in its flasher, and InFlasherMode decides which way Program goes. After a finished
 * upgrade the next version read is compared with the package's. An upgrade cut short by
 * EndForSignal is kept in the settings, from where OfferResume and PrepareResume take it up.
 */
#include "firmware/window/firmwareupgrade.h"

#include "device/bridge/zelproduct.h"
#include "firmware/image/firmwareimage.h"
#include "firmware/trust/trustedkeysfolder.h"
#include "firmware/window/fwupgradedialog.h"
#include "firmware/window/warningabortdialog.h"
#include "firmware/window/warningdialog.h"
#include "settings/settingskeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTimer>

#include <QThread>
#include <array>
#include <utility>

#include <optional>
#include <string>

namespace
{
// Uses the class's own translation context, so free functions and texts held in tables find the
// same translations as tr() does in the members.
QString Tr(const char* text)
{
    return QCoreApplication::translate("CFirmwareUpgrade", text);
}

// The sequence's texts with arguments, translated in the same context.
std::string TrUtf8(const char* text)
{
    return Tr(text).toStdString();
}

// A device version as the sequence keeps it; "unknown" in the user's language.
QString Version(const std::string& version)
{
    return version == CUpgradeSequence::kUnknownVersion ? Tr(CUpgradeSequence::kUnknownVersion)
                                                        : QString::fromStdString(version);
}

// A signature's state in the user's language: the key id for %1, the key file's name for %2.
QString StateWords(const PackageSignature::Result& result)
{
    // Plain replacement rather than arg(): a state text without %1 or %2 is left as it is, where
    // arg() would print a warning about the missing placeholder.
    QString text = Tr(PackageSignature::StateText(result.state));
    text.replace(QLatin1String("%1"), QString::fromStdString(result.keyId));
    text.replace(QLatin1String("%2"), QFileInfo(QString::fromStdString(result.keyFile)).fileName());
    return text;
}

// Sets a button as a view asks; kKeep leaves it in whatever state the window gave it.
void Apply(UpgradeControl control, QPushButton* button)
{
    if (control != UpgradeControl::kKeep)
        button->setEnabled(control == UpgradeControl::kEnable);
}

// Finds a child by object name and type. Both must match the dialog's; the assert reports a
// mismatch in debug builds.
template <typename T> T* Widget(QWidget* dialog, const char* name)
{
    T* w = dialog->findChild<T*>(QLatin1String(name));
    Q_ASSERT(w);
    return w;
}
} // namespace

// The driver's way back to the window: it answers questions about the settings, turns requests
// into the window's signals and moves reports to the GUI thread.
class CFirmwareUpgrade::Face : public CUpgradeFace
{
public:
    explicit Face(CFirmwareUpgrade& window) : m_window(window) {}

    // On the driver's threads too: a QSettings of the call's own (the window's is the GUI thread's).
    int UploadBaudRate() override
    {
        using namespace SettingsKeys;
        return QSettings().value(kFirmwareBaudrate, kDefaultFirmwareBaudrate).toInt();
    }
    int ExtraDelayMs() override
    {
        using namespace SettingsKeys;
        return QSettings().value(kInterfaceExtraDelayMs, kDefaultExtraDelayMs).toInt();
    }
    std::string PortName() override
    {
        using namespace SettingsKeys;
        return QSettings()
            .value(kInterfaceDevice, QString::fromLatin1(kDefaultDevice))
            .toString()
            .toStdString();
    }
    // The signal goes out on the calling thread, so an automatic connection queues it for a
    // receiver that lives on another thread.
    void SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures) override
    {
        emit m_window.SwitchToFirmwareUploadMode(nPortID, nBaudrateID, nPortFeatures);
    }
    void StartingFlashOperations() override { emit m_window.StartingFlashOperations(); }
    void OnUpgradeStatus(const UpgradeView& view, const UpgradeSnapshot& snapshot) override
    {
        // The view is captured by address and the snapshot by value: a queued call runs after this
        // one has returned, so the view must outlive it, while the snapshot may go.
        m_window.OnGuiThread([w = &m_window, v = &view, snapshot] { w->ApplyView(*v, snapshot); });
    }
    void OnUpgradeProgress(const UpgradeProgress& progress) override
    {
        m_window.OnGuiThread([w = &m_window, progress] { w->PaintProgress(progress); });
    }
    // The final status has shown already; the window has nothing more to do.
    void OnUpgradeEnd(UpgradeStatus) override {}

private:
    CFirmwareUpgrade& m_window;
};

// Runs f on this object's thread: at once if the caller is already there and nothing is waiting,
// otherwise through the event loop.
template <typename F> void CFirmwareUpgrade::OnGuiThread(F&& f)
{
    // The count keeps the reports in order. If a driver thread has queued a progress value and the
    // GUI thread then reports a status, the status is queued behind it instead of overtaking it.
    if (QThread::currentThread() == thread() && m_queued.load() == 0)
    {
        f();
        return;
    }
    ++m_queued;
    QMetaObject::invokeMethod(
        this,
        [this, f = std::forward<F>(f)]
        {
            // Counted down before f runs, so that a report made from within f may run directly
            // when no other one is waiting.
            --m_queued;
            f();
        },
        Qt::QueuedConnection);
}

// The driver is built on *m_face, and members are initialized in the order of their declaration,
// so m_face has to be declared ahead of m_driver.
CFirmwareUpgrade::CFirmwareUpgrade(QWidget* parent, bool allowRawHex)
    : QObject(parent), m_face(std::make_unique<Face>(*this)),
      m_driver(std::make_unique<CUpgradeDriver>(*m_face)), m_allowRawHex(allowRawHex)
{
    m_dialog = new FWUpgradeDialog(parent);
    m_txtStatus = Widget<QLabel>(m_dialog, "txtStatus");
    m_txtProgress = Widget<QLabel>(m_dialog, "txtProgress");
    m_pbarProg = Widget<QProgressBar>(m_dialog, "pbarProg");
    m_pbarProg->setAccessibleName(tr("Upload progress"));
    m_pbLoad = Widget<QPushButton>(m_dialog, "pbLoad");
    m_pbProg = Widget<QPushButton>(m_dialog, "pbProg");
    m_pbRetry = Widget<QPushButton>(m_dialog, "pbRetry");
    m_pbClose = Widget<QPushButton>(m_dialog, "pbClose");
    m_txtDevSWVersion = Widget<QLabel>(m_dialog, "txtDevSWVersion");
    m_txtDevHWVersion = Widget<QLabel>(m_dialog, "txtDevHWVersion");
    m_txtFileVersion = Widget<QLabel>(m_dialog, "txtFileVersion");
    m_txtFileDate = Widget<QLabel>(m_dialog, "txtFileDate");
    m_txtFileMD5 = Widget<QLabel>(m_dialog, "txtFileMD5");
    m_txtFileName = Widget<QLabel>(m_dialog, "txtFileName");
    m_txtFileSignature = Widget<QLabel>(m_dialog, "txtFileSignature");
    m_chkInFlasher = Widget<QCheckBox>(m_dialog, "chkInFlasher");
    m_cbFlasherProduct = Widget<QComboBox>(m_dialog, "cbFlasherProduct");
    std::size_t productCount = 0;
    const ZEL_PRODUCT* products = ZelProducts(productCount);
    // The item data is the product's index in the ZelProducts table; InFlasherChanged turns it
    // back into an entry.
    for (std::size_t i = 0; i < productCount; ++i)
        m_cbFlasherProduct->addItem(products[i].identifier, static_cast<int>(i));
    // Connected only after the list is filled: adding the first item changes the current index and
    // would call InFlasherChanged from the middle of the constructor.
    connect(m_chkInFlasher, &QCheckBox::toggled, this, &CFirmwareUpgrade::InFlasherChanged);
    connect(m_cbFlasherProduct, &QComboBox::currentIndexChanged, this, &CFirmwareUpgrade::InFlasherChanged);
    // Stays hidden until a view asks for kShowAsDefault.
    m_pbRetry->hide();
    connect(m_pbLoad, &QPushButton::clicked, this, &CFirmwareUpgrade::LoadFirmware);
    connect(m_pbProg, &QPushButton::clicked, this, &CFirmwareUpgrade::Program);
    connect(m_pbRetry, &QPushButton::clicked, this, &CFirmwareUpgrade::Retry);
    // Closing the window ends what was left over: no Retry, and a late link drop starts nothing.
    connect(m_dialog, &QDialog::finished, this, &CFirmwareUpgrade::DialogClosed);
}

CFirmwareUpgrade::~CFirmwareUpgrade()
{
    // The driver's threads report to this object: end them first.
    m_driver->Shutdown();
    // The dialog is also a child of the parent widget. If the parent has deleted it already, the
    // guarded pointer is null and this does nothing.
    delete m_dialog.data();
}

bool CFirmwareUpgrade::IsConnected()
{
    return m_driver->Run([](CUpgradeSequence& s, CFirmwareImage&) { return s.IsConnected(); });
}

bool CFirmwareUpgrade::IsBusy()
{
    return m_driver->Run([](CUpgradeSequence& s, CFirmwareImage&) { return s.IsBusy(); });
}

// Opens the dialog in the state that fits the link, then asks the warnings over it: first the one
// on the baud rates, then the one on outdated firmware. Both are modal, so this returns only after
// they are answered.
void CFirmwareUpgrade::ShowUpgradeDialog()
{
    m_driver->Show();
    const bool connected = IsConnected();
    // The flasher choice is offered only without a link: a device that is connected is not waiting
    // in its flasher.
    m_chkInFlasher->setVisible(!connected);
    m_cbFlasherProduct->setVisible(!connected);
    if (connected)
        m_chkInFlasher->setChecked(false);
    // Called directly as well, because toggled is emitted only when the tick really changes;
    // product and Program button must be right on each opening.
    InFlasherChanged();
    m_dialog->show();
    using namespace SettingsKeys;
    if (m_settings.value(kFirmwareWarnBaudrate, kDefaultFirmwareWarning).toBool())
    {
        const int operating = m_settings.value(kInterfaceBaudrate, kDefaultBaudrate).toInt();
        const int upload = m_settings.value(kFirmwareBaudrate, kDefaultFirmwareBaudrate).toInt();
        if (CUpgradeSequence::BaudRateWarningDue(operating, upload))
            Warn(CUpgradeSequence::kBaudRateWarningText, kFirmwareWarnBaudrate);
    }
    // The comparison needs both sides, the device's version and a loaded firmware.
    if (m_driver->Run([](CUpgradeSequence& s, CFirmwareImage&)
                      { return s.IsConnected() && s.IsFirmwareLoaded(); }))
        CheckOutdated();
}

// Asks the outdated-firmware warning if it is due. It is called from several places, on opening,
// after a load and on a version read, so the conditions are checked here rather than by the
// callers.
void CFirmwareUpgrade::CheckOutdated()
{
    using namespace SettingsKeys;
    // With the dialog closed there is nothing to warn about; the next opening checks again.
    if (!m_dialog->isVisible())
        return;
    if (m_warningOpen)
    {
        m_outdatedDue = true; // shown once the open one closes
        return;
    }
    if (!m_settings.value(kFirmwareWarnOutdated, kDefaultFirmwareWarning).toBool())
        return;
    if (!m_driver->Run([](CUpgradeSequence& s, CFirmwareImage&) { return s.OutdatedWarningDue(); }))
        return;
    // InFlasherMode makes a Run call of its own, so its answer is taken first and passed into the
    // next one.
    const bool inFlasher = InFlasherMode();
    const std::string text = m_driver->Run([inFlasher](CUpgradeSequence& s, CFirmwareImage&)
                                           { return s.OutdatedWarningText(inFlasher, TrUtf8); });
    CWarningDialog warning(m_dialog);
    warning.SetText(QString::fromStdString(text));
    RunWarning(warning);
    m_settings.setValue(QLatin1String(kFirmwareWarnOutdated), warning.ShowAgain());
}

// Shows a warning with a fixed text and stores under key whether it is to be shown again.
void CFirmwareUpgrade::Warn(const char* text, const char* key)
{
    CWarningDialog warning(m_dialog);
    warning.SetText(Tr(text));
    RunWarning(warning);
    m_settings.setValue(QLatin1String(key), warning.ShowAgain());
}

// Runs a warning modally and returns its result. The nested event loop lets link and version
// reports in meanwhile; m_warningOpen makes CheckOutdated put its own warning off instead of
// stacking it on this one.
int CFirmwareUpgrade::RunWarning(QDialog& warning)
{
    m_warningOpen = true;
    const int result = warning.exec();
    m_warningOpen = false;
    // After the caller has taken the answer of this one, from the event loop.
    if (std::exchange(m_outdatedDue, false))
        QTimer::singleShot(0, this,
                           [this]
                           {
                               // Asked again when the timer fires, as the answer just given may
                               // have changed things: if the user accepted the start warning, the
                               // upload is running by now and the outdated warning is dropped.
                               if (m_driver->Run([](CUpgradeSequence& s, CFirmwareImage&)
                                                 { return !s.IsBusy() && s.IsFirmwareLoaded(); }))
                                   CheckOutdated();
                           });
    return result;
}

// Lets the user pick a file and loads it. A product must be known first, from the link or from the
// flasher choice.
void CFirmwareUpgrade::LoadFirmware()
{
    // The image an upgrade writes must not change under it (the button is locked then as well).
    if (IsBusy())
        return;
    QFileDialog fileDialog(m_dialog);
    QMessageBox box(m_dialog);
    if (!m_product)
    {
        box.setWindowTitle(tr("Product detection error"));
        box.setText(tr("The connected device couldn't be determined."));
        box.setInformativeText(tr("Please restart the application and try again."));
        box.setIcon(QMessageBox::Critical);
        box.exec();
        return;
    }
    using namespace SettingsKeys;
    fileDialog.setWindowTitle(tr("Open Firmware Upgrade Package"));
    fileDialog.setFileMode(QFileDialog::ExistingFile);
    // Without the key the dialog keeps its own default; an empty directory would show no folder at all.
    if (m_settings.contains(QLatin1String(kFirmwareDirectory)))
        fileDialog.setDirectory(m_settings.value(kFirmwareDirectory).toString());
    // The first filter is the one preselected, so the raw hex files lead when they are allowed.
    // The filters only narrow the list: any file can be picked, and LoadPath passes m_allowRawHex
    // on for the loading itself.
    QStringList filters;
    if (m_allowRawHex)
        filters << tr("Raw hex file (*.hex *.mhx)");
    filters << tr("Firmware upgrade package (*.fwp)") << tr("Any (*.*)");
    fileDialog.setNameFilters(filters);
    const bool inFlasher = InFlasherMode();
    // Sets the button for the firmware loaded before; if the file dialog is cancelled, that one
    // stays in place and can still be programmed.
    m_pbProg->setEnabled(m_driver->Run([inFlasher](CUpgradeSequence& s, CFirmwareImage&)
                                       { return (s.IsConnected() || inFlasher) && s.IsFirmwareLoaded(); }));

    // The folder is remembered only when the load succeeded, so a wrong pick does not move the
    // starting point for the next time.
    if (fileDialog.exec() == QDialog::Accepted && !fileDialog.selectedFiles().isEmpty() &&
        LoadPath(fileDialog.selectedFiles().first()))
        m_settings.setValue(QLatin1String(kFirmwareDirectory), fileDialog.directory().absolutePath());
    if (m_driver->Run([](CUpgradeSequence& s, CFirmwareImage&) { return s.IsFirmwareLoaded(); }))
        CheckOutdated();
}

// Loads a file into the driver's image and fills the labels from it; returns false after showing
// the error. LoadFirmware and PrepareResume both come through here, so a resumed package gets the
// same signature display as a picked one.
bool CFirmwareUpgrade::LoadPath(const QString& file)
{
    const QByteArray path = file.toUtf8();
    try
    {
        m_driver->LoadImage(path.toStdString(), m_allowRawHex);
    }
    catch (const CFirmwareException& e)
    {
        QMessageBox box(m_dialog);
        box.setWindowTitle(tr("Error loading firmware"));
        box.setText(tr("The following error occured while loading the firmware package:"));
        box.setInformativeText(QString::fromUtf8(e.what()));
        box.setIcon(QMessageBox::Critical);
        box.exec();
        // After a failed load nothing of an earlier package may stay on show: Program is locked
        // and the labels go back to unknown.
        m_pbProg->setEnabled(false);
        const QString unknown = Tr(QT_TRANSLATE_NOOP("CFirmwareUpgrade", "unknown"));
        SetFileLabels(unknown, unknown, unknown);
        m_txtFileSignature->setText(unknown);
        m_txtFileSignature->setToolTip(QString());
        m_txtFileName->setText(tr("none loaded"));
        return false;
    }
    // Kept absolute, since StoreLeftInFlasher writes it to the settings and a later run of the
    // program may have another working directory. A failed load does not get here and leaves the
    // former path.
    m_packagePath = QFileInfo(file).absoluteFilePath();
    struct Loaded
    {
        bool connected;
        std::string version, date, md5, product;
        bool raw;
    };
    // One Run call collects the values, so they all describe the same image and the same link
    // state.
    const Loaded loaded = m_driver->Run(
        [](CUpgradeSequence& s, CFirmwareImage& image)
        {
            // An image without manifest bytes is taken as raw S-records, which name no product.
            return Loaded{s.IsConnected(),     image.Version(), image.Date(),
                          image.Fingerprint(), image.Product(), image.ManifestBytes().empty()};
        });
    m_pbProg->setEnabled(loaded.connected || InFlasherMode());
    SetFileLabels(QString::fromStdString(loaded.version), QString::fromStdString(loaded.date),
                  QString::fromStdString(loaded.md5));
    ShowSignature();
    const QString name = QFileInfo(file).fileName();
    m_txtFileName->setText(loaded.raw || loaded.product.empty()
                               ? tr("%1 (raw S-records, no product named)").arg(name)
                               : tr("%1, for the product %2").arg(name, QString::fromStdString(loaded.product)));
    // The next step by keyboard: the focus leaves Load for Program.
    if (m_pbProg->isEnabled())
        m_pbProg->setFocus(Qt::OtherFocusReason);
    return true;
}

void CFirmwareUpgrade::SetFileLabels(const QString& version, const QString& date, const QString& md5)
{
    m_txtFileVersion->setText(version);
    m_txtFileDate->setText(date);
    m_txtFileMD5->setText(md5);
}

// Checks the loaded image against the trusted keys, shows the outcome with notes on what could not
// be used, and returns it for SignatureAllowsProgram to decide on. The keys are read anew on each
// call.
PackageSignature::Result CFirmwareUpgrade::ShowSignature()
{
    PackageSignature::CTrustedKeys keys;
    QString folder;
    const bool readable = TrustedKeysFolder::AddFolder(m_settings, keys, folder);
    // Over the bytes the image holds, which are the bytes it programs; the file is not read again.
    const PackageSignature::Result result = m_driver->Run([&keys](CUpgradeSequence&, CFirmwareImage& image)
                                                          { return image.CheckSignature(keys); });
    QString text = StateWords(result);
    QStringList notes;
    if (!readable)
        notes << tr("The trusted-keys folder %1 cannot be read.").arg(folder);
    for (const PackageSignature::SkippedKey& skipped : keys.Skipped())
        notes << tr("Skipped in the trusted keys: %1 %2.")
                     .arg(QFileInfo(QString::fromStdString(skipped.file)).fileName(), Tr(skipped.reason));
    // The notes follow the state on lines of their own: an unreadable folder and two skipped keys
    // make a label of four lines.
    if (!notes.isEmpty())
        text += QLatin1Char('\n') + notes.join(QLatin1Char('\n'));
    m_txtFileSignature->setText(text);
    // The tooltip gives the detail of the check if there is one, otherwise the folder the keys
    // were looked for in.
    m_txtFileSignature->setToolTip(result.detail.empty() ? tr("Trusted keys: %1").arg(folder)
                                                         : Tr(result.detail.c_str()));
    return result;
}

// Decides whether the loaded package may be written: true to go on, false after a refusal or after
// the user aborted. Program asks this before it starts anything on the device.
bool CFirmwareUpgrade::SignatureAllowsProgram()
{
    using namespace PackageSignature;
    using namespace SettingsKeys;
    // The keys as they are now: one taken out of the folder since the load is trusted no more.
    const Result result = ShowSignature();
    const bool required =
        m_settings.value(QLatin1String(kFirmwareRequireSignature), kDefaultFirmwareRequireSignature).toBool();
    switch (Decide(result.state, required))
    {
    case Verdict::kGoOn:
        return true;
    case Verdict::kWarn:
    {
        // Always asked, no show-again key, Abort the default.
        CWarningAbortDialog warning(m_dialog);
        warning.SetShowAgainOffered(false);
        warning.SetText(Tr(kWarningText).arg(StateWords(result)));
        return RunWarning(warning) == QDialog::Accepted;
    }
    case Verdict::kRefuse:
        // Leaves the switch for the refusal below, so the function ends in false unless a case
        // above has returned its own answer.
        break;
    }
    QMessageBox box(m_dialog);
    box.setWindowTitle(tr("Programming refused"));
    box.setText(Tr(kRefusalText).arg(StateWords(result)));
    // A mismatch is refused with the state text alone; the other refusals also get the text on
    // required signatures.
    if (result.state != State::kMismatch)
        box.setInformativeText(Tr(kRequiredText));
    box.setIcon(QMessageBox::Critical);
    box.exec();
    return false;
}

// Starts an upgrade, by one way for a device in its flasher and another for a linked one. Both
// first check whether programming is possible at all, then the signature, then ask the warnings,
// so the user is not questioned about an upgrade that would be refused anyway. An abort at any
// question returns without starting the upload.
void CFirmwareUpgrade::Program()
{
    // A new run ends the wait for the last one's verification; otherwise ApplyView would go on
    // showing the old final text over the new states.
    m_verifyPending = false;
    if (InFlasherMode())
    {
        if (m_driver->Run([](CUpgradeSequence& s, CFirmwareImage&) { return s.CheckFromFlasher(); }) !=
            ProgramRefusal::kNone)
        {
            // Refuses, and shows why.
            m_driver->Run([](CUpgradeSequence& s, CFirmwareImage&) { return s.StartFromFlasher(); });
            return;
        }
        if (!SignatureAllowsProgram())
            return;
        using namespace SettingsKeys;
        if (m_settings.value(kFirmwareWarnProgStart, kDefaultFirmwareWarning).toBool())
        {
            CWarningAbortDialog warning(m_dialog);
            warning.SetText(Tr(CUpgradeSequence::kProgStartWarningText));
            if (RunWarning(warning) != QDialog::Accepted)
                return;
            // Stored only when the user went on: after an abort the warning comes again next time,
            // whatever was ticked.
            m_settings.setValue(QLatin1String(kFirmwareWarnProgStart), warning.ShowAgain());
        }
        m_driver->Run([](CUpgradeSequence& s, CFirmwareImage&) { return s.StartFromFlasher(); });
        return;
    }
    if (m_driver->CheckProgram() != ProgramRefusal::kNone)
    {
        m_driver->StartProgramming(); // refuses, and shows why
        return;
    }
    if (!SignatureAllowsProgram())
        return;
    m_driver->BeginProgram();
    // Always asked, no show-again key: another product's firmware is a mistake more often than not.
    const std::optional<std::string> otherProduct = m_driver->Run(
        [](CUpgradeSequence& s, CFirmwareImage&)
        {
            // Question and text come from the same Run call, so the warning describes the state
            // that called for it. An empty result means that there is nothing to ask.
            return s.IsOtherProduct() ? std::optional<std::string>(s.OtherProductWarningText(TrUtf8))
                                      : std::nullopt;
        });
    if (otherProduct)
    {
        CWarningAbortDialog warning(m_dialog);
        warning.SetShowAgainOffered(false);
        warning.SetText(QString::fromStdString(*otherProduct));
        if (RunWarning(warning) != QDialog::Accepted)
            return;
    }
    using namespace SettingsKeys;
    if (m_settings.value(kFirmwareWarnProgStart, kDefaultFirmwareWarning).toBool())
    {
        CWarningAbortDialog warning(m_dialog);
        warning.SetText(Tr(CUpgradeSequence::kProgStartWarningText));
        if (RunWarning(warning) != QDialog::Accepted)
            return;
        m_settings.setValue(QLatin1String(kFirmwareWarnProgStart), warning.ShowAgain());
    }
    // The warnings ran modal loops: the link may have gone meanwhile, which StartProgramming checks.
    m_driver->StartProgramming();
}

void CFirmwareUpgrade::Retry()
{
    m_driver->Retry();
}

// Takes a change of the link: tells the driver first, so that IsBusy and InFlasherMode below
// answer for the new state, then adjusts the flasher choice.
void CFirmwareUpgrade::ConnectionChanged(bool bConnected)
{
    m_driver->ConnectionChanged(bConnected);
    // With the link up the device is not in its flasher: the choice goes; it comes back with the
    // link's end, except in the middle of an upgrade (then on the dialog's next opening).
    if (bConnected)
        m_chkInFlasher->setChecked(false);
    // An upgrade makes the link drop by itself when the device goes into its flasher. IsBusy is
    // true then, and the choice stays hidden instead of appearing in the middle of the upload.
    if (bConnected || !IsBusy())
    {
        m_chkInFlasher->setVisible(!bConnected);
        m_cbFlasherProduct->setVisible(!bConnected);
    }
}

// The tick alone is not enough: while there is a link, the device is not treated as waiting in its
// flasher.
bool CFirmwareUpgrade::InFlasherMode() const
{
    return m_chkInFlasher->isChecked() &&
           !m_driver->Run([](CUpgradeSequence& s, CFirmwareImage&) { return s.IsConnected(); });
}

// Brings product and Program button in line with the flasher choice. Besides the two widgets'
// signals, ShowUpgradeDialog and PrepareResume call it directly, so it must bear being called with
// nothing changed.
void CFirmwareUpgrade::InFlasherChanged()
{
    // The product must not change under a running upgrade.
    if (IsBusy())
        return;
    // Emitted whenever the mode is found on, so also when only another product is chosen.
    if (InFlasherMode())
        emit StopConnecting();
    m_cbFlasherProduct->setEnabled(m_chkInFlasher->isChecked());
    if (InFlasherMode())
    {
        std::size_t count = 0;
        const ZEL_PRODUCT* products = ZelProducts(count);
        // An empty list has no item data, which reads as 0. With a count of 0 the range check
        // below fails for that index too, and the product becomes none.
        const int index = m_cbFlasherProduct->currentData().toInt();
        UseProduct(index >= 0 && static_cast<std::size_t>(index) < count ? &products[index] : nullptr);
    }
    else
        UseProduct(m_bridgeProduct);
    const bool inFlasher = InFlasherMode();
    // Program needs a loaded firmware and a device to write it to, over the link or in its
    // flasher.
    m_pbProg->setEnabled(m_driver->Run([inFlasher](CUpgradeSequence& s, CFirmwareImage&)
                                       { return s.IsFirmwareLoaded() && (s.IsConnected() || inFlasher); }));
}

// Makes product the one to upgrade, here and in the driver; null means none is known. The pointer
// itself is kept in m_product, so the entry must stay valid, while the driver gets a value of its
// own.
void CFirmwareUpgrade::UseProduct(const ZEL_PRODUCT* product)
{
    m_product = product;
    if (!product)
    {
        m_driver->SetProduct(std::nullopt);
        return;
    }
    m_driver->SetProduct(
        UpgradeProduct{product->identifier.toStdString(), product->productCode, product->addressMode});
}

void CFirmwareUpgrade::DialogClosed()
{
    // A failure after the switch leaves the device in its flasher: the TLS link cannot come up, and
    // only an upload that ends with the reset brings it back.
    if (m_driver->Run([](CUpgradeSequence& s, CFirmwareImage&) { return s.CanRetry(); }))
    {
        // The upgrade dialog has just closed, so the box belongs to its parent.
        QMessageBox box(m_dialog->parentWidget());
        box.setWindowTitle(tr("Firmware upgrade"));
        box.setIcon(QMessageBox::Warning);
        box.setText(tr("The device is left waiting in its firmware flasher: it cannot connect until an "
                       "upgrade completes."));
        box.setInformativeText(tr("To resume, open Upgrade Firmware again without connecting, tick \"Device "
                                  "waiting in its flasher\", choose the device's product, load the firmware "
                                  "and press Program."));
        box.exec();
    }
    // Comes after the message: CanRetry above has to be asked while the sequence still holds its
    // state from before the closing.
    m_driver->Run(
        [](CUpgradeSequence& s, CFirmwareImage&)
        {
            s.WindowClosed();
            return true;
        });
}

namespace
{
// The steps after the switch request, until the reset: a device ended in them waits in its flasher.
bool InFlasherStep(UpgradeStatus status)
{
    switch (status)
    {
    case UpgradeStatus::kSwitching:
    case UpgradeStatus::kEnablingFlasher:
    case UpgradeStatus::kErasing:
    case UpgradeStatus::kUploading:
    case UpgradeStatus::kRetrying:
    case UpgradeStatus::kNoFlasherAnswer:
    case UpgradeStatus::kEraseFailed:
    case UpgradeStatus::kBlockFailed:
        return true;
    default:
        return false;
    }
}

// Longest an erase or a block on the line takes to end: the erase's answer time-out and its retries.
constexpr int kCommandEndWaitMs = 45000;
} // namespace

// Ends an upgrade in order when the program is told to stop, then calls done. Outside the flasher
// steps done runs at once, within this call. During an erase or an upload it runs later from a
// timer, so the caller must keep the event loop going until then.
void CFirmwareUpgrade::EndForSignal(std::function<void()> done)
{
    if (!InFlasherStep(m_lastStatus))
    {
        done();
        return;
    }
    // Captures by value because the timer may run it long after this function has returned. The
    // record is written before done, which may end the program.
    const auto finish = [this, done]
    {
        StoreLeftInFlasher();
        done();
    };
    // Only an erase or an upload has a command on the line worth waiting for; in the other flasher
    // steps the record can be written straight away.
    if (m_lastStatus != UpgradeStatus::kErasing && m_lastStatus != UpgradeStatus::kUploading)
    {
        finish();
        return;
    }
    // The block in flight is answered (or times out) before the port closes, so the flash holds what
    // the device acknowledged and the resume starts clean.
    m_driver->StopAfterCommand();
    // A child of this object: if the window object goes first, the timer goes with it and done is
    // not called.
    auto* wait = new QTimer(this);
    const auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    connect(wait, &QTimer::timeout, this,
            [this, wait, clock, finish]
            {
                // The wait ends in one of three ways: the command has stopped, m_endAtOnce is set,
                // or 45000 ms have passed.
                if (!m_driver->CommandStopped() && !m_endAtOnce && clock->elapsed() < kCommandEndWaitMs)
                    return;
                // Stopped before finish, so that an event loop run by done cannot bring another
                // timeout and a second finish.
                wait->stop();
                wait->deleteLater();
                finish();
            });
    // Polls every 20 ms, so a stopped command is noticed almost at once; the full wait would be
    // about 2250 rounds.
    wait->start(20);
}

// Records what a resume needs: port, address, product, package path and upload rate. They are the
// values of now, since the user may change the settings before resuming.
void CFirmwareUpgrade::StoreLeftInFlasher()
{
    using namespace SettingsKeys;
    m_settings.setValue(QLatin1String(kFirmwareLeftPort), QString::fromStdString(m_face->PortName()));
    m_settings.setValue(QLatin1String(kFirmwareLeftOsi2),
                        m_settings.value(QLatin1String(kAddressOsi2), kDefaultAddressOsi2));
    m_settings.setValue(QLatin1String(kFirmwareLeftProduct), m_product ? m_product->identifier : QString());
    m_settings.setValue(QLatin1String(kFirmwareLeftPackage), m_packagePath);
    m_settings.setValue(QLatin1String(kFirmwareLeftUploadBaud), m_face->UploadBaudRate());
    // Written out at once rather than at the next event-loop turn, because the program is about to
    // end.
    m_settings.sync();
}

// Asks what to do about an upgrade that EndForSignal recorded. Without a stored port there is no
// record and nothing is shown.
void CFirmwareUpgrade::OfferResume()
{
    using namespace SettingsKeys;
    if (!m_settings.contains(QLatin1String(kFirmwareLeftPort)))
        return;
    QMessageBox box(m_dialog->parentWidget());
    box.setObjectName(QStringLiteral("boxResume"));
    box.setWindowTitle(tr("Firmware upgrade"));
    box.setIcon(QMessageBox::Warning);
    // The arg() with three strings fills the places in one pass, so a percent sign in a port or
    // product name is not taken for another placeholder.
    box.setText(tr("Sarvik was ended during a firmware upgrade: the device at OSI 2 address %1 on %2 (%3) "
                   "was left waiting in its firmware flasher.")
                    .arg(m_settings.value(QLatin1String(kFirmwareLeftOsi2)).toString(),
                         m_settings.value(QLatin1String(kFirmwareLeftPort)).toString(),
                         m_settings.value(QLatin1String(kFirmwareLeftProduct)).toString()));
    box.setInformativeText(tr("Resume opens Upgrade Firmware with \"Device waiting in its flasher\", the "
                              "product and the package %1; then press Program.")
                               .arg(m_settings.value(QLatin1String(kFirmwareLeftPackage)).toString()));
    // Later changes nothing: neither button compared below was clicked, the record stays, and the
    // question comes again at the next call.
    QPushButton* resume = box.addButton(tr("Resume"), QMessageBox::AcceptRole);
    box.addButton(tr("Later"), QMessageBox::RejectRole);
    QPushButton* forget = box.addButton(tr("Forget it"), QMessageBox::DestructiveRole);
    box.setDefaultButton(resume);
    box.exec();
    if (box.clickedButton() == resume)
        PrepareResume();
    else if (box.clickedButton() == forget)
        m_settings.remove(QLatin1String(kFirmwareLeftInFlasher));
}

// Sets the dialog up for a device left in its flasher and leaves the start to the user. Returns
// true only if the product was found and the package loaded; on false the dialog may be open all
// the same, with the choice partly made.
bool CFirmwareUpgrade::PrepareResume()
{
    using namespace SettingsKeys;
    if (!m_settings.contains(QLatin1String(kFirmwareLeftPort)) || IsBusy())
        return false;
    // The upgrade opens the port and rate of the settings: those the device was left on.
    m_settings.setValue(QLatin1String(kInterfaceDevice), m_settings.value(QLatin1String(kFirmwareLeftPort)));
    // Has to be in place before ShowUpgradeDialog, whose baud rate warning compares this rate with
    // the operating one.
    m_settings.setValue(QLatin1String(kFirmwareBaudrate),
                        m_settings.value(QLatin1String(kFirmwareLeftUploadBaud), kDefaultFirmwareBaudrate));
    m_settings.sync();
    ShowUpgradeDialog();
    if (IsConnected())
        return false; // the device answers over TLS: it is not in its flasher
    // This match ignores case. A product missing from the list gives -1; the combo box then keeps
    // its selection and the package is not loaded.
    const int product = m_cbFlasherProduct->findText(
        m_settings.value(QLatin1String(kFirmwareLeftProduct)).toString(), Qt::MatchFixedString);
    if (product >= 0)
        m_cbFlasherProduct->setCurrentIndex(product);
    // The product is selected before the tick, so that turning the mode on takes up the right one.
    m_chkInFlasher->setChecked(true);
    // Needed when the box was ticked already, as no toggled signal comes then. It also sets the
    // product in the driver before LoadPath loads the package.
    InFlasherChanged();
    const QString package = m_settings.value(QLatin1String(kFirmwareLeftPackage)).toString();
    return product >= 0 && !package.isEmpty() && LoadPath(package);
}

// Takes the versions the device reported: stores them in the sequence, shows them, and then either
// completes a pending verification or checks whether the loaded firmware is outdated.
void CFirmwareUpgrade::SetZELVersion(int nHWVMajor, int nHWVMinor, int nHWVRevision, int nSWVMajor,
                                     int nSWVMinor, int nSWVRelease)
{
    struct Versions
    {
        std::string software, hardware;
        bool programmable;
        std::string package; // the loaded firmware's version
    };
    const Versions v = m_driver->Run(
        [&](CUpgradeSequence& s, CFirmwareImage& image)
        {
            s.SetDeviceVersion(nHWVMajor, nHWVMinor, nHWVRevision, nSWVMajor, nSWVMinor, nSWVRelease);
            // Programmable here means that a firmware is loaded and no upgrade is running; that
            // the device is there follows from its having reported a version.
            return Versions{s.DeviceSoftwareVersion(), s.DeviceHardwareVersion(),
                            s.IsFirmwareLoaded() && !s.IsBusy(), image.Version()};
        });
    m_txtDevSWVersion->setText(Version(v.software));
    m_txtDevHWVersion->setText(Version(v.hardware));
    // The first version read after an upgrade is its verification: the status line compares it with
    // the package's, and it is no reason to warn that the package just written is not newer.
    const bool verification = m_verifyPending;
    if (verification)
        ShowVerification(v.software, v.package);
    if (v.programmable)
    {
        m_pbProg->setEnabled(true);
        if (!verification)
            CheckOutdated();
    }
}

void CFirmwareUpgrade::SetZELDevice(const ZEL_PRODUCT* dev)
{
    // Remembered even while the flasher choice is in force, so that InFlasherChanged can return to
    // it once that choice is taken back.
    m_bridgeProduct = dev;
    if (!InFlasherMode())
        UseProduct(dev);
}

namespace
{
// What went wrong beneath a failed step's red text; columns: cause, text (none: the step says it all).
struct CauseText
{
    FailureCause cause;
    const char* text;
};
// The macro only marks the texts for translation; ApplyView translates them when shown. A cause
// without a row adds no line to the status.
constexpr CauseText kCauseTexts[] = {
    {FailureCause::kNoAnswer, QT_TRANSLATE_NOOP("CFirmwareUpgrade", "The firmware flasher did not answer.")},
    {FailureCause::kRefused, QT_TRANSLATE_NOOP("CFirmwareUpgrade", "The firmware flasher refused it.")},
    {FailureCause::kNotSent,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade", "The line went away: the port took nothing more.")},
    {FailureCause::kPortNotOpened,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade", "The port could not be opened: it is busy or gone.")},
    {FailureCause::kImageChanged,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade",
                       "The firmware changed during the upload: not every block was written.")},
    {FailureCause::kNoBlock, QT_TRANSLATE_NOOP("CFirmwareUpgrade", "The firmware holds no block to write.")},
    {FailureCause::kAmbiguous,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade",
                       "Answers came late, early or twice, so they could not be matched to the commands.")},
    {FailureCause::kNoisyLine,
     QT_TRANSLATE_NOOP("CFirmwareUpgrade", "The line did not fall quiet: bytes kept coming.")},
};

bool IsFailure(UpgradeStatus status)
{
    return status == UpgradeStatus::kNoFlasherAnswer || status == UpgradeStatus::kEraseFailed ||
           status == UpgradeStatus::kBlockFailed || status == UpgradeStatus::kFlashMayBeIncomplete;
}
} // namespace

// Paints one state of the sequence: status text, buttons, progress and device labels. Values of
// kKeep and empty optionals in the view leave the widget as it was. The order matters around
// kDone, where m_verifyPending changes what the later steps and the next views may overwrite.
void CFirmwareUpgrade::ApplyView(const UpgradeView& view, const UpgradeSnapshot& snapshot)
{
    m_lastStatus = view.status;
    // The device a signal left in its flasher runs again: nothing is left to resume.
    if (view.status == UpgradeStatus::kDone)
        m_settings.remove(QLatin1String(SettingsKeys::kFirmwareLeftInFlasher));
    QString status = Tr(view.richText);
    if (IsFailure(view.status))
    {
        for (const CauseText& c : kCauseTexts)
            if (c.cause == snapshot.failureCause)
                status += QStringLiteral("<br>") + Tr(c.text);
    }
    // The count is left out at 0, when no run was repeated; after two it reads 2 of
    // kMaxRedoneRuns.
    if ((IsFailure(view.status) || view.status == UpgradeStatus::kRedoing) && snapshot.redoneRuns > 0)
        status +=
            QStringLiteral("<br>") +
            tr("Runs done again: %1 of %2.").arg(snapshot.redoneRuns).arg(CUpgradeSequence::kMaxRedoneRuns);
    else if (view.status == UpgradeStatus::kDone)
        status += QStringLiteral("<br>") +
                  Tr(QT_TRANSLATE_NOOP("CFirmwareUpgrade",
                                       "Connecting again to read the version the device now runs\u2026"));
    // The final text is kept because the views that follow, while the link comes back, would
    // otherwise replace it. ShowVerification later builds its own text from it.
    if (view.status == UpgradeStatus::kDone)
        m_doneStatus = status;
    else if (m_verifyPending)
        status = m_doneStatus; // the link coming back after all done: the end stays in view until verified
    m_txtStatus->setText(status);
    // The flag lets UpgradeFinished go out once per upgrade, even if kDone is shown again. It is
    // set before the signal, so views caused by a receiver already find the verification pending.
    if (view.status == UpgradeStatus::kDone && !m_verifyPending)
    {
        // As sarvik-fw flash does: the link again, and the version the device reports beside the package's.
        m_verifyPending = true;
        emit UpgradeFinished();
    }
    Apply(view.load, m_pbLoad);
    Apply(view.program, m_pbProg);
    Apply(view.close, m_pbClose);
    switch (view.retry)
    {
    case UpgradeRetry::kKeep:
        break;
    case UpgradeRetry::kHide:
        m_pbRetry->hide();
        break;
    case UpgradeRetry::kShowAsDefault:
        m_pbRetry->setDefault(true);
        m_pbRetry->show();
        break;
    }
    if (view.closeIsDefault)
        m_pbClose->setDefault(true);
    // Without a value the dialog stays closable or not, as before.
    if (view.closable)
        m_dialog->SetClosable(*view.closable);
    // What was written stays shown while the link comes back for the check.
    const bool keepProgress = m_verifyPending && view.status != UpgradeStatus::kDone;
    // While a verification is pending, the view's own effect is overridden, so a reset to zero
    // cannot wipe the finished bar.
    switch (keepProgress ? UpgradeProgressEffect::kKeep : view.progress)
    {
    case UpgradeProgressEffect::kKeep:
        break;
    case UpgradeProgressEffect::kZero:
        m_pbarProg->setValue(0);
        m_txtProgress->clear();
        break;
    case UpgradeProgressEffect::kRange:
        // From here on the bar counts in the units of snapshot.total, and PaintProgress sets the
        // amount done on the same scale.
        m_pbarProg->setRange(0, static_cast<int>(snapshot.total));
        m_pbarProg->setValue(0);
        m_txtProgress->clear();
        break;
    case UpgradeProgressEffect::kFull:
        m_pbarProg->setValue(m_pbarProg->maximum());
        break;
    }
    // A total of 0 means that no progress has been painted, so there is no amount to show.
    if (IsFailure(view.status) && m_lastProgress.total > 0)
    {
        // A failed upload has no time left: keep only what was written.
        UpgradeProgress done = m_lastProgress;
        // Cleared in a copy only; m_lastProgress stays as it was received.
        done.remaining.reset();
        m_txtProgress->setText(QString::fromStdString(CUpgradeSequence::ProgressText(done, TrUtf8)));
    }
    if (view.resetDeviceLabels)
    {
        m_txtDevSWVersion->setText(Version(snapshot.deviceSoftwareVersion));
        m_txtDevHWVersion->setText(Version(snapshot.deviceHardwareVersion));
    }
}

// Replaces the waiting line of the final status by the result of the comparison and reports it
// through Verified.
void CFirmwareUpgrade::ShowVerification(const std::string& device, const std::string& package)
{
    // From now on ApplyView shows the views' own texts again.
    m_verifyPending = false;
    std::array<std::int64_t, 3> a{};
    std::array<std::int64_t, 3> b{};
    // The versions are compared as three numbers each, not as text. If either cannot be read, the
    // result counts as different.
    const bool same = CFirmwareImage::ReadVersion(device, a) && CFirmwareImage::ReadVersion(package, b) && a == b;
    QString status = m_doneStatus;
    status.remove(Tr(QT_TRANSLATE_NOOP("CFirmwareUpgrade",
                                       "Connecting again to read the version the device now runs\u2026")));
    // ApplyView joined the waiting line on with a break, so removing it leaves "text<br>" and the
    // result can follow directly. A break is added only to a text that lacks one; an empty text
    // needs none.
    if (!status.isEmpty() && !status.endsWith(QStringLiteral("<br>")))
        status += QStringLiteral("<br>");
    // The label shows rich text, so both versions are escaped for it; the signal below carries
    // them unescaped.
    const QString deviceText = Version(device).toHtmlEscaped();
    const QString packageText = QString::fromStdString(package).toHtmlEscaped();
    if (same)
        status += tr("Verified: the device now runs version %1, the version of the package.").arg(deviceText);
    else
        status += QStringLiteral("<font color='#cc0000'>") +
                  tr("The versions differ: the device now runs %1, the package holds %2. The upgrade did not "
                     "take effect.")
                      .arg(deviceText, packageText) +
                  QStringLiteral("</font>");
    m_txtStatus->setText(status);
    emit Verified(same, Version(device), QString::fromStdString(package));
}

// Shows one progress value and remembers it: after a failure ApplyView writes it again without the
// remaining time.
void CFirmwareUpgrade::PaintProgress(const UpgradeProgress& progress)
{
    // The driver sends at most about 20 values a second (and always the last): each is painted.
    m_lastProgress = progress;
    m_pbarProg->setValue(static_cast<int>(progress.done));
    m_txtProgress->setText(QString::fromStdString(CUpgradeSequence::ProgressText(progress, TrUtf8)));
}
