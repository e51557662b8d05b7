#include "firmware/window/firmwareupgrade.h"

#include "device/bridge/zelproduct.h"
#include "firmware/image/firmwareimage.h"
#include "firmware/window/fwupgradedialog.h"
#include "firmware/window/warningabortdialog.h"
#include "firmware/window/warningdialog.h"
#include "settings/settingskeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

namespace
{
QString Tr(const char* text)
{
    return QCoreApplication::translate("CFirmwareUpgrade", text);
}

void Apply(UpgradeControl control, QPushButton* button)
{
    if (control != UpgradeControl::kKeep)
        button->setEnabled(control == UpgradeControl::kEnable);
}

template <typename T> T* Widget(QWidget* dialog, const char* name)
{
    T* w = dialog->findChild<T*>(QLatin1String(name));
    Q_ASSERT(w);
    return w;
}
} // namespace

// The sequence's requests, carried out on the GUI thread.
class CFirmwareUpgrade::Host : public CUpgradeHost
{
public:
    explicit Host(CFirmwareUpgrade& face) : m_face(face) {}

    int UploadBaudRate() override
    {
        using namespace SettingsKeys;
        return m_face.m_settings.value(kFirmwareBaudrate, kDefaultFirmwareBaudrate).toInt();
    }
    std::string PortName() override
    {
        using namespace SettingsKeys;
        return m_face.m_settings.value(kInterfaceDevice, QString::fromLatin1(kDefaultDevice))
            .toString()
            .toStdString();
    }
    void SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures) override
    {
        emit m_face.SwitchToFirmwareUploadMode(nPortID, nBaudrateID, nPortFeatures);
    }
    void StartingFlashOperations() override { emit m_face.StartingFlashOperations(); }
    void StartTimer(UpgradeTimer timer, int ms) override { Timer(timer).start(ms); }
    void StopTimer(UpgradeTimer timer) override { Timer(timer).stop(); }
    bool OpenPort(const std::string& portName, int baudIndex) override
    {
        return m_face.COSLProtocol::OpenPort(portName, baudIndex);
    }
    void ClosePort() override { m_face.Close(); }
    bool SendEnquiry(std::uint32_t retries) override { return m_face.COSLProtocol::SendEnquiry(retries); }
    bool SendEraseAA(std::uint32_t retries) override { return m_face.COSLProtocol::SendEraseAA(retries); }
    bool SendEraseAB(std::uint32_t retries) override { return m_face.COSLProtocol::SendEraseAB(retries); }
    bool WriteBlock(std::uint32_t address, const ByteVector& data, int addressMode,
                    std::uint32_t retries) override
    {
        return m_face.COSLProtocol::WriteBlock(address, data, addressMode, retries);
    }
    bool ResetDevice() override { return m_face.COSLProtocol::ResetDevice(); }
    void OnUpgradeStatus(const UpgradeView& view) override { m_face.ApplyView(view); }
    void OnUpgradeProgress(const UpgradeProgress& progress) override { m_face.TakeProgress(progress); }

private:
    QTimer& Timer(UpgradeTimer timer)
    {
        switch (timer)
        {
        case UpgradeTimer::kSwitchMode:
            return m_face.m_switchModeTimer;
        case UpgradeTimer::kFlasherStart:
            return m_face.m_flasherStartTimer;
        case UpgradeTimer::kReset:
            break;
        }
        return m_face.m_resetTimer;
    }

    CFirmwareUpgrade& m_face;
};

CFirmwareUpgrade::CFirmwareUpgrade(QWidget* parent, bool allowRawHex)
    : QObject(parent), m_image(std::make_unique<CFirmwareImage>()), m_allowRawHex(allowRawHex)
{
    m_dialog = new FWUpgradeDialog(parent);
    m_txtStatus = Widget<QLabel>(m_dialog, "txtStatus");
    m_txtProgress = Widget<QLabel>(m_dialog, "txtProgress");
    m_pbarProg = Widget<QProgressBar>(m_dialog, "pbarProg");
    m_pbLoad = Widget<QPushButton>(m_dialog, "pbLoad");
    m_pbProg = Widget<QPushButton>(m_dialog, "pbProg");
    m_pbRetry = Widget<QPushButton>(m_dialog, "pbRetry");
    m_pbClose = Widget<QPushButton>(m_dialog, "pbClose");
    m_txtDevSWVersion = Widget<QLabel>(m_dialog, "txtDevSWVersion");
    m_txtDevHWVersion = Widget<QLabel>(m_dialog, "txtDevHWVersion");
    m_txtFileVersion = Widget<QLabel>(m_dialog, "txtFileVersion");
    m_txtFileDate = Widget<QLabel>(m_dialog, "txtFileDate");
    m_txtFileMD5 = Widget<QLabel>(m_dialog, "txtFileMD5");
    m_pbRetry->hide();
    connect(m_pbLoad, &QPushButton::clicked, this, &CFirmwareUpgrade::LoadFirmware);
    connect(m_pbProg, &QPushButton::clicked, this, &CFirmwareUpgrade::Program);
    connect(m_pbRetry, &QPushButton::clicked, this, &CFirmwareUpgrade::Retry);
    // Closing the window ends what was left over: no Retry, and a late link drop starts nothing.
    connect(m_dialog, &QDialog::finished, this, [this] { m_sequence->WindowClosed(); });

    m_host = std::make_unique<Host>(*this);
    m_sequence = std::make_unique<CUpgradeSequence>(*m_host, *m_image);

    for (QTimer* t : {&m_switchModeTimer, &m_flasherStartTimer, &m_resetTimer, &m_progressTimer})
        t->setSingleShot(true);
    m_progressTimer.setInterval(kProgressRepaintMs);
    connect(&m_switchModeTimer, &QTimer::timeout, this, &CFirmwareUpgrade::SwitchModeFailed);
    connect(&m_flasherStartTimer, &QTimer::timeout, this, &CFirmwareUpgrade::StartUpgradeProcess);
    connect(&m_resetTimer, &QTimer::timeout, this, &CFirmwareUpgrade::EndUpgradeProcess);
    connect(&m_progressTimer, &QTimer::timeout, this, &CFirmwareUpgrade::RepaintProgress);

    qRegisterMetaType<COSLProtocol::OSL_RESULT>("COSLProtocol::OSL_RESULT");
    connect(this, &CFirmwareUpgrade::ReceivedCommandResult, this, &CFirmwareUpgrade::EvaluateCommandResult);
}

CFirmwareUpgrade::~CFirmwareUpgrade()
{
    // The reader and timer threads call OnCommandResult, which this class implements: end them first.
    Shutdown();
    delete m_dialog.data();
}

void CFirmwareUpgrade::OnCommandResult(OSL_RESULT res)
{
    emit ReceivedCommandResult(res);
}

void CFirmwareUpgrade::ShowUpgradeDialog()
{
    m_sequence->Show();
    m_dialog->show();
    using namespace SettingsKeys;
    if (m_settings.value(kFirmwareWarnBaudrate, kDefaultFirmwareWarning).toBool())
    {
        const int operating = m_settings.value(kInterfaceBaudrate, kDefaultBaudrate).toInt();
        const int upload = m_settings.value(kFirmwareBaudrate, kDefaultFirmwareBaudrate).toInt();
        if (CUpgradeSequence::BaudRateWarningDue(operating, upload))
            Warn(CUpgradeSequence::kBaudRateWarningText, kFirmwareWarnBaudrate);
    }
    if (m_sequence->IsConnected() && m_sequence->IsFirmwareLoaded())
        CheckOutdated();
}

void CFirmwareUpgrade::CheckOutdated()
{
    using namespace SettingsKeys;
    if (!m_dialog->isVisible() || m_warningOpen)
        return;
    if (!m_settings.value(kFirmwareWarnOutdated, kDefaultFirmwareWarning).toBool())
        return;
    if (!m_sequence->IsOutdated())
        return;
    Warn(CUpgradeSequence::kOutdatedWarningText, kFirmwareWarnOutdated);
}

void CFirmwareUpgrade::Warn(const char* text, const char* key)
{
    CWarningDialog warning(m_dialog);
    warning.SetText(Tr(text));
    m_warningOpen = true;
    warning.exec();
    m_warningOpen = false;
    m_settings.setValue(QLatin1String(key), warning.ShowAgain());
}

void CFirmwareUpgrade::LoadFirmware()
{
    // The image an upgrade writes must not change under it (the button is locked then as well).
    if (m_sequence->IsBusy())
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
    QStringList filters;
    if (m_allowRawHex)
        filters << tr("Raw hex file (*.hex *.mhx)");
    filters << tr("Firmware upgrade package (*.fwp)") << tr("Any (*.*)");
    fileDialog.setNameFilters(filters);
    m_pbProg->setEnabled(m_sequence->IsConnected() && m_sequence->IsFirmwareLoaded());

    if (fileDialog.exec() == QDialog::Accepted && !fileDialog.selectedFiles().isEmpty())
    {
        const QByteArray path = fileDialog.selectedFiles().first().toUtf8();
        try
        {
            m_sequence->LoadImage(path.toStdString(), m_allowRawHex);
        }
        catch (const CFirmwareException& e)
        {
            box.setWindowTitle(tr("Error loading firmware"));
            box.setText(tr("The following error occured while loading the firmware package:"));
            box.setInformativeText(QString::fromUtf8(e.what()));
            box.setIcon(QMessageBox::Critical);
            box.exec();
            m_pbProg->setEnabled(false);
            const QString unknown = QStringLiteral("unknown");
            SetFileLabels(unknown, unknown, unknown);
            return;
        }
        m_settings.setValue(QLatin1String(kFirmwareDirectory), fileDialog.directory().absolutePath());
        m_pbProg->setEnabled(m_sequence->IsConnected());
        SetFileLabels(QString::fromStdString(m_image->Version()), QString::fromStdString(m_image->Date()),
                      QString::fromStdString(m_image->Fingerprint()));
    }
    if (m_sequence->IsFirmwareLoaded())
        CheckOutdated();
}

void CFirmwareUpgrade::SetFileLabels(const QString& version, const QString& date, const QString& md5)
{
    m_txtFileVersion->setText(version);
    m_txtFileDate->setText(date);
    m_txtFileMD5->setText(md5);
}

void CFirmwareUpgrade::Program()
{
    if (m_sequence->CheckProgram() != ProgramRefusal::kNone)
    {
        m_sequence->StartProgramming(); // refuses, and shows why
        return;
    }
    m_sequence->BeginProgram();
    // Always asked, no show-again key: another product's firmware is a mistake more often than not.
    if (m_sequence->IsOtherProduct())
    {
        CWarningAbortDialog warning(m_dialog);
        warning.SetShowAgainOffered(false);
        warning.SetText(QString::fromStdString(m_sequence->OtherProductWarningText()));
        if (warning.exec() != QDialog::Accepted)
            return;
    }
    using namespace SettingsKeys;
    if (m_settings.value(kFirmwareWarnProgStart, kDefaultFirmwareWarning).toBool())
    {
        CWarningAbortDialog warning(m_dialog);
        warning.SetText(Tr(CUpgradeSequence::kProgStartWarningText));
        if (warning.exec() != QDialog::Accepted)
            return;
        m_settings.setValue(QLatin1String(kFirmwareWarnProgStart), warning.ShowAgain());
    }
    // The warnings ran modal loops: the link may have gone meanwhile, which StartProgramming checks.
    m_sequence->StartProgramming();
}

void CFirmwareUpgrade::Retry()
{
    m_sequence->Retry();
}

void CFirmwareUpgrade::ConnectionChanged(bool bConnected)
{
    m_sequence->ConnectionChanged(bConnected);
}

void CFirmwareUpgrade::SetZELVersion(int nHWVMajor, int nHWVMinor, int nHWVRevision, int nSWVMajor,
                                     int nSWVMinor, int nSWVRelease)
{
    m_sequence->SetDeviceVersion(nHWVMajor, nHWVMinor, nHWVRevision, nSWVMajor, nSWVMinor, nSWVRelease);
    m_txtDevSWVersion->setText(QString::fromStdString(m_sequence->DeviceSoftwareVersion()));
    m_txtDevHWVersion->setText(QString::fromStdString(m_sequence->DeviceHardwareVersion()));
    if (m_sequence->IsFirmwareLoaded() && !m_sequence->IsBusy())
    {
        m_pbProg->setEnabled(true);
        CheckOutdated();
    }
}

void CFirmwareUpgrade::SetZELDevice(const ZEL_PRODUCT* dev)
{
    m_product = dev;
    if (!dev)
    {
        m_sequence->SetProduct(std::nullopt);
        return;
    }
    m_sequence->SetProduct(UpgradeProduct{dev->identifier.toStdString(), dev->productCode, dev->addressMode});
}

void CFirmwareUpgrade::SwitchModeFailed()
{
    m_sequence->SwitchModeFailed();
}

void CFirmwareUpgrade::StartUpgradeProcess()
{
    m_sequence->StartUpgradeProcess();
}

void CFirmwareUpgrade::EndUpgradeProcess()
{
    m_sequence->EndUpgradeProcess();
}

void CFirmwareUpgrade::EvaluateCommandResult(COSLProtocol::OSL_RESULT res)
{
    m_sequence->EvaluateCommandResult(res);
}

void CFirmwareUpgrade::ApplyView(const UpgradeView& view)
{
    m_txtStatus->setText(Tr(view.richText));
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
    if (view.closable)
        m_dialog->SetClosable(*view.closable);
    // A progress value still waiting for its repaint goes out before the bar changes its meaning.
    if (m_progressPending)
        PaintProgress();
    switch (view.progress)
    {
    case UpgradeProgressEffect::kKeep:
        break;
    case UpgradeProgressEffect::kZero:
        m_pbarProg->setValue(0);
        m_txtProgress->clear();
        break;
    case UpgradeProgressEffect::kRange:
        m_pbarProg->setRange(0, static_cast<int>(m_image->TotalSize()));
        m_pbarProg->setValue(0);
        m_txtProgress->clear();
        break;
    case UpgradeProgressEffect::kFull:
        m_pbarProg->setValue(m_pbarProg->maximum());
        break;
    }
    if (view.resetDeviceLabels)
    {
        m_txtDevSWVersion->setText(QString::fromStdString(m_sequence->DeviceSoftwareVersion()));
        m_txtDevHWVersion->setText(QString::fromStdString(m_sequence->DeviceHardwareVersion()));
    }
}

void CFirmwareUpgrade::TakeProgress(const UpgradeProgress& progress)
{
    // One block takes a few milliseconds at 115200 bit/s; painting each would cost more than the line.
    m_progress = progress;
    m_progressPending = true;
    if (!m_progressTimer.isActive())
    {
        PaintProgress();
        m_progressTimer.start();
    }
}

void CFirmwareUpgrade::RepaintProgress()
{
    if (m_progressPending)
    {
        PaintProgress();
        m_progressTimer.start();
    }
}

void CFirmwareUpgrade::PaintProgress()
{
    m_progressPending = false;
    m_pbarProg->setValue(static_cast<int>(m_progress.done));
    m_txtProgress->setText(QString::fromStdString(CUpgradeSequence::ProgressText(m_progress)));
}
