#include "app/mainwindow.h"
#include "app/frametypetext.h"

#include "app/aboutdialog.h"
#include "app/capturefeatures.h"
#include "app/copy2clipboardlabel.h"
#include "app/finddevicedialog.h"
#include "app/flashersyncdialog.h"
#include "app/linestatisticsdock.h"
#include "app/mainstatusbar.h"
#include "app/messagesdock.h"
#include "app/multicolumnlistmodel.h"
#include "app/optionsdialog.h"
#include "app/portreturnwatch.h"
#include "app/setosi2addressdialog.h"
#include "app/tracefeed.h"
#include "app/tracesaver.h"
#include "app/tracetablefitter.h"
#include "app/tracetablekeys.h"
#include "device/control/trafficlightcontroller.h"
#include "firmware/window/firmwareupgrade.h"
#include "settings/settingskeys.h"
#include "trace/tracerowformatter.h"
#include "transport/deviceport.h"
#include "ui_mainwindow.h"

#include <cerrno>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTime>
#include <QTimer>

#include <algorithm>

namespace
{
constexpr int kTraceRowHeight = 16;

// The column titles of a trace level, translated (the formatter holds their source texts).
QStringList TraceTitles(int level)
{
    QStringList titles;
    for (const QString& title : CTraceRowFormatter::ColumnTitles(level))
        titles << QCoreApplication::translate(CTraceRowFormatter::kTitleContext, title.toUtf8().constData());
    return titles;
}
constexpr char kProgramVersion[] = "1.22.2";
// The device answers under its new address once the change is through; the link is then broken.
constexpr int kOsi2AddressChangeDelayMs = 1000;
// The soft synchronisation's cycle counts (the range of the options dialog's spin box).
constexpr int kMinSoftSyncCycles = 1;
constexpr int kMaxSoftSyncCycles = 255;
} // namespace

MainWindow::MainWindow(bool allowRawHex, QWidget* parent)
    : QMainWindow(parent), m_ui(new Ui::MainWindow), m_allowRawHex(allowRawHex)
{
    m_ui->setupUi(this);

    connect(m_ui->actionExit, &QAction::triggered, this, &QWidget::close);
    connect(m_ui->actionConnect, &QAction::triggered, this, &MainWindow::SlaveConnect);
    connect(m_ui->actionDisconnect, &QAction::triggered, this, &MainWindow::SlaveDisconnect);
    connect(m_ui->actionClearlog, &QAction::triggered, this, &MainWindow::ClearLog);
    connect(m_ui->actionAbout, &QAction::triggered, this, &MainWindow::About);
    connect(m_ui->actionOptions, &QAction::triggered, this, &MainWindow::Options);
    connect(m_ui->actionFSync, &QAction::triggered, this, &MainWindow::FlasherSyncDialogOpen);
    connect(m_ui->actionSetOSI2Address, &QAction::triggered, this, &MainWindow::SetOSI2Address);
    connect(m_ui->actionUpgradeFirmware, &QAction::triggered, this, &MainWindow::UpgradeFirmware);
    connect(m_ui->actionZELVisual, &QAction::triggered, this, &MainWindow::ZELDialogOpen);

    // The status bar's fields, and the log of everything they (and the message boxes) said.
    m_statusBar = new MainStatusBar(this);
    setStatusBar(m_statusBar);
    m_messages = new MessagesDock(this);
    addDockWidget(Qt::BottomDockWidgetArea, m_messages);
    m_messages->hide();
    connect(m_statusBar, &MainStatusBar::Message, m_messages, &MessagesDock::Add);
    ConnectionChanged(false);

    using namespace SettingsKeys;
    resize(
        m_settings.value(kMainWindowSize, QSize(kDefaultMainWindowWidth, kDefaultMainWindowHeight)).toSize());
    move(m_settings.value(kMainWindowPosition, QPoint(kDefaultMainWindowX, kDefaultMainWindowY)).toPoint());
    KeepOnScreen();

    m_controller = new CTrafficLightController(this);
    m_firmwareUpgrade = new CFirmwareUpgrade(this, m_allowRawHex);

    m_directionIcons.insert(CTraceRowFormatter::RowKey(true), QPixmap(QStringLiteral(":/16x16/receive")));
    m_directionIcons.insert(CTraceRowFormatter::RowKey(false), QPixmap(QStringLiteral(":/16x16/transmit")));

    m_traceModel = new CMultiColumnListModel(this);
    m_traceFeed = new CTraceFeed(m_traceModel, this);
    // Before the view has the model: the copy of what was selected must outlast the trimming.
    m_traceKeys = new CTraceTableKeys(m_traceModel, m_ui->listTrace, this);
    connect(m_traceFeed, &CTraceFeed::StatusMessage, this, &MainWindow::ShowTraceStatus);
    SetUpTrace();

    // Saving, copying and pausing the trace; the line statistics dock (hidden until View asks).
    connect(m_ui->actionSaveTrace, &QAction::triggered, this, &MainWindow::SaveTrace);
    connect(m_ui->actionCopyTrace, &QAction::triggered, m_traceKeys, &CTraceTableKeys::Copy);
    connect(m_ui->actionSelectAllTrace, &QAction::triggered, m_ui->listTrace, &QTableView::selectAll);
    connect(m_ui->actionPauseTrace, &QAction::toggled, this, &MainWindow::PauseTrace);
    m_ui->actionPauseTrace->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    m_ui->listTrace->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_ui->listTrace->addAction(m_ui->actionCopyTrace);
    m_ui->listTrace->addAction(m_ui->actionSelectAllTrace);
    m_statisticsDock = new LineStatisticsDock(this);
    m_statisticsDock->SetStatistics(&m_controller->Statistics());
    addDockWidget(Qt::RightDockWidgetArea, m_statisticsDock);
    m_statisticsDock->hide();
    QAction* statisticsAction = m_statisticsDock->toggleViewAction();
    statisticsAction->setObjectName(QStringLiteral("actionLineStatistics"));
    statisticsAction->setText(tr("Line &Statistics"));
    m_ui->menuView->addAction(statisticsAction);
    QAction* messagesAction = m_messages->toggleViewAction();
    messagesAction->setObjectName(QStringLiteral("actionMessages"));
    messagesAction->setText(tr("&Messages"));
    m_ui->menuView->addAction(messagesAction);

    connect(m_controller, &CTrafficLightController::ConnectionChanged, this, &MainWindow::ConnectionChanged);
    connect(m_controller, &CTrafficLightController::VersionChanged, this, &MainWindow::SetZELVersion);
    // The upgrade's slots are its own (private): connected by their signatures.
    connect(m_controller, SIGNAL(ConnectionChanged(bool)), m_firmwareUpgrade, SLOT(ConnectionChanged(bool)));
    connect(m_controller, SIGNAL(VersionChanged(int, int, int, int, int, int)), m_firmwareUpgrade,
            SLOT(SetZELVersion(int, int, int, int, int, int)));
    connect(m_controller, SIGNAL(DeviceChanged(const ZEL_PRODUCT*)), m_firmwareUpgrade,
            SLOT(SetZELDevice(const ZEL_PRODUCT*)));
    // Through the controller's slot, so a refused switch command is shown like any other refusal.
    connect(m_firmwareUpgrade, &CFirmwareUpgrade::SwitchToFirmwareUploadMode, m_controller,
            &CTrafficLightController::SwitchToFirmwareUploadMode);
    // The flasher's port takes the device over open: no other program can take it in the pause between.
    connect(m_firmwareUpgrade, &CFirmwareUpgrade::StartingFlashOperations, this,
            [this]
            {
                if (m_controller)
                    m_controller->HandOverOnClose();
                SlaveDisconnect();
            });
    connect(m_controller, &CTrafficLightController::UIDChanged, this, &MainWindow::SetUID);
    // After an upgrade the link comes back by itself, so the device's new version can be checked.
    connect(m_firmwareUpgrade, &CFirmwareUpgrade::UpgradeFinished, this,
            [this]
            {
                if (!OpenAndConnect(true))
                    m_statusBar->ShowConfirmation(tr("Firmware written; the port could not be opened again to "
                                                     "check the version: press Connect"),
                                                  0);
            });
    connect(m_firmwareUpgrade, &CFirmwareUpgrade::Verified, this,
            [this](bool bSame, const QString& qstrDevice, const QString& qstrPackage)
            {
                m_statusBar->ShowConfirmation(
                    bSame ? tr("Firmware upgrade verified: the device runs %1").arg(qstrDevice)
                          : tr("Firmware upgrade: the device runs %1, the package holds %2")
                                .arg(qstrDevice, qstrPackage));
            });
    // A device in its flasher answers no TLS: a Connect attempt would only reset the upgrade window.
    connect(m_firmwareUpgrade, &CFirmwareUpgrade::StopConnecting, this,
            [this]
            {
                if (m_linkWanted)
                    SlaveDisconnect();
            });

    // Recording, Open Capture and Save Trace as pcapng; the recording's status-bar field.
    CCaptureFeatures::Window captureWindow;
    captureWindow.window = this;
    captureWindow.controller = m_controller;
    captureWindow.model = m_traceModel;
    captureWindow.feed = m_traceFeed;
    captureWindow.view = m_ui->listTrace;
    captureWindow.recordAction = m_ui->actionRecordToFile;
    captureWindow.openAction = m_ui->actionOpenCapture;
    captureWindow.icons = m_directionIcons;
    m_captures = new CCaptureFeatures(captureWindow, this);
    connect(m_captures, &CCaptureFeatures::StatusMessage, this, &MainWindow::ShowTraceStatus);
    connect(m_captures, &CCaptureFeatures::OfflineViewStarting, this, &MainWindow::StartOfflineView);
    connect(m_captures, &CCaptureFeatures::OfflineViewShown, this, [this](const QString& path) { ShowOffline(path); });

    // Find Device scans with a port of its own, so it is offered exactly while Connect is.
    connect(m_ui->actionFindDevice, &QAction::triggered, this, &MainWindow::FindDevice);
    connect(m_ui->actionConnect, &QAction::changed, this,
            [this] { m_ui->actionFindDevice->setEnabled(m_ui->actionConnect->isEnabled()); });
    m_ui->actionFindDevice->setEnabled(m_ui->actionConnect->isEnabled());
    // A command the device layer refused: said in a status-bar field of its own for a few seconds.
    connect(m_controller, &CTrafficLightController::CommandNotSent, this, &MainWindow::ShowCommandNotSent);
    // A port that went away is waited for, and the link started again once it is back.
    connect(m_controller, &CTrafficLightController::PortLost, this, &MainWindow::PortLost);
    m_portReturn = new CPortReturnWatch(this);
    connect(m_portReturn, &CPortReturnWatch::Back, this, &MainWindow::RetryLostPort);
}

void MainWindow::ShowCommandNotSent(const QString& qstrMessage)
{
    m_statusBar->ShowCommandNotSent(qstrMessage);
}

void MainWindow::Warn(const QString& qstrTitle, const QString& qstrText)
{
    m_messages->Add(qstrTitle + QStringLiteral(": ") + qstrText);
    QMessageBox::warning(this, qstrTitle, qstrText, QMessageBox::Ok);
}

MainWindow::~MainWindow()
{
    // A window destroyed without a close event still ends the device threads before its members go.
    if (m_statisticsDock)
        m_statisticsDock->SetStatistics(nullptr);
    delete m_captures; // stops a recording and a load before the controller goes
    m_captures = nullptr;
    delete m_controller;
    m_controller = nullptr;
    delete m_firmwareUpgrade;
    m_firmwareUpgrade = nullptr;
    delete m_ui;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    {
        QSettings settings;
        settings.setValue(SettingsKeys::kMainWindowSize, size());
        settings.setValue(SettingsKeys::kMainWindowPosition, pos());
    }
    if (m_captures)
        m_captures->StopRecording();
    // The captures work on the controller and the table: they go first.
    delete m_captures;
    m_captures = nullptr;
    if (m_controller)
    {
        m_statisticsDock->SetStatistics(nullptr);
        m_controller->Close();
        delete m_controller;
        m_controller = nullptr;
    }
    delete m_firmwareUpgrade;
    m_firmwareUpgrade = nullptr;
    QMainWindow::closeEvent(event);
}

void MainWindow::UpgradeFirmware()
{
    if (m_firmwareUpgrade)
        m_firmwareUpgrade->ShowUpgradeDialog();
}

void MainWindow::SlaveConnect()
{
    OpenAndConnect(false);
}

bool MainWindow::OpenAndConnect(bool bQuiet)
{
    if (!m_controller)
        return false;
    using namespace SettingsKeys;
    m_portReturn->Stop();
    m_controller->Close();
    if (m_captures->ShowsCapture())
        SetUpTrace(); // a capture was shown: the live trace comes back
    const QString device = m_settings.value(kInterfaceDevice, QString::fromLatin1(kDefaultDevice)).toString();
    const int baudRate = m_settings.value(kInterfaceBaudrate, kDefaultBaudrate).toInt();
    if (!m_controller->OpenDevice(device, baudRate))
    {
        if (!bQuiet)
        {
            // Why, in the words sarvik-fw and sarvik-trace use (missing, permission, in use, ...).
            // A network port says why (no answer, refused, the rate not confirmed), naming the server.
            QString why = QString::fromStdString(m_controller->Problem());
            if (!CDevicePort::IsNetworkName(device.toStdString()))
            {
                PortOpenError reason = m_controller->LastOpenError();
                if (reason.reason == PortOpenError::Reason::kNone)
                    reason = PortOpenError::Diagnose(CDevicePort::DevicePath(device.toStdString()), EIO);
                why = QString::fromStdString(
                    reason.ReasonText([](const char* context, const char* source)
                                      { return QCoreApplication::translate(context, source).toStdString(); }));
            }
            const QString text = tr("The device %1 could not be opened.").arg(Shown(device));
            m_messages->Add(tr("Device open failed") + QStringLiteral(": ") + text + QLatin1Char(' ') + why);
            QMessageBox box(QMessageBox::Warning, tr("Device open failed"), text, QMessageBox::Ok, this);
            box.setInformativeText(why);
            box.exec();
        }
        return false;
    }
    m_ui->actionConnect->setEnabled(false);
    m_ui->actionDisconnect->setEnabled(true);
    m_ui->actionSetOSI2Address->setEnabled(true);
    const int osi7 = m_settings.value(kAddressOsi7, kDefaultAddressOsi7).toInt();
    const int osi2 = m_settings.value(kAddressOsi2, kDefaultAddressOsi2).toInt();
    // Connect reports the link down at once; only the reports after it count as unanswered.
    m_linkWanted = false;
    m_controller->Connect(osi2, unsigned(osi7));
    m_linkWanted = true;
    // "COM1" and bare names open a device under /dev; say which one.
    const QString path = QString::fromStdString(CDevicePort::DevicePath(device.toStdString()));
    // This label clips what does not fit; the permanent one beside the icon is elided.
    const QString shown = path == device ? device : tr("%1 (%2)").arg(device, path);
    m_statusBar->SetLinkStatus(tr("Connecting to %1 at %2 bit/s\u2026").arg(shown).arg(baudRate));
    m_statusBar->SetLinkSettings(tr("%1, %2 bit/s, OSI 2 address %3").arg(Shown(device)).arg(baudRate).arg(osi2),
                                 tr("Port %1, %2 bit/s, OSI 2 address %3, OSI 7 address %4")
                                     .arg(Shown(shown))
                                     .arg(baudRate)
                                     .arg(osi2)
                                     .arg(osi7));
    return true;
}

void MainWindow::PortLost()
{
    if (!m_linkWanted || !m_controller)
        return; // Disconnect came first: nothing was wanted of the port any more
    // Not a cable fault: the port itself is gone. Release it and wait for it to come back.
    m_linkWanted = false;
    m_controller->Disconnect();
    m_controller->Close();
    const QString lost =
        m_settings.value(SettingsKeys::kInterfaceDevice, QString::fromLatin1(SettingsKeys::kDefaultDevice))
            .toString();
    // The port settings beside the icon are not in use while the port is gone, and the message names
    // the port: the message has their room, so it is read whole in a window 720 pixels wide.
    m_statusBar->SetLinkSettings(QString(), QString());
    m_statusBar->SetLinkStatus(tr("Port %1 lost \u2014 Sarvik connects again when it is back"),
                               Shown(lost, 1));
    m_portReturn->Watch(lost);
}

void MainWindow::RetryLostPort(const QString& device)
{
    if (OpenAndConnect(true))
        m_statusBar->ShowConfirmation(tr("Port %1 is back; connecting again").arg(Shown(device)));
    else
        m_portReturn->Watch(device); // there, but not yet to be opened: try again
}

QString MainWindow::Shown(const QString& name, int share) const
{
    // A name as long as a file (the settings take any text) would make a message or the status bar
    // wider than the screen; its middle goes.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().width() / std::max(share, 1) : 400;
    return fontMetrics().elidedText(name, Qt::ElideMiddle, room);
}

void MainWindow::KeepOnScreen()
{
    // A position stored on a screen that is gone (or nonsense in the store) would open the window
    // where nobody sees it: the program would look as if it never started.
    const QRect titleBar(pos(), QSize(width(), fontMetrics().height() * 2));
    for (const QScreen* screen : QGuiApplication::screens())
    {
        if (screen->availableGeometry().intersects(titleBar))
            return;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen())
    {
        const QRect room = screen->availableGeometry();
        move(room.topLeft() + QPoint(std::min(SettingsKeys::kDefaultMainWindowX, room.width() / 4),
                                     std::min(SettingsKeys::kDefaultMainWindowY, room.height() / 4)));
    }
}

void MainWindow::SlaveDisconnect()
{
    m_linkWanted = false;
    m_portReturn->Stop();
    m_statusBar->SetLinkStatus(QString());
    m_statusBar->SetLinkSettings(QString(), QString());
    if (m_controller)
    {
        m_controller->Disconnect();
        m_controller->Close();
    }
    m_ui->actionConnect->setEnabled(true);
    m_ui->actionDisconnect->setEnabled(false);
    m_ui->actionSetOSI2Address->setEnabled(false);
}

void MainWindow::ClearLog()
{
    m_traceFeed->Discard();
    m_traceModel->Clear();
    if (m_captures)
        m_captures->Forget();
}

void MainWindow::About()
{
    auto* dialog = new AboutDialog(this);
    dialog->SetVersionText(tr("Version ") + QString::fromLatin1(kProgramVersion));
    dialog->exec();
    delete dialog;
}

void MainWindow::Options()
{
    auto* dialog = new OptionsDialog(this);
    if (dialog->exec() == QDialog::Accepted)
    {
        // The dialog has stored every key; the trace and the next Connect read them anew.
        SetUpTrace();
        const bool wasOpen = m_controller && m_controller->IsOpen();
        m_ui->actionDisconnect->trigger();
        if (wasOpen)
            m_statusBar->ShowConfirmation(
                tr("The new options are saved; the link was disconnected. Press Connect to use them."));
        else
            m_statusBar->ShowConfirmation(tr("The new options are saved."));
    }
    delete dialog;
}

void MainWindow::FlasherSyncDialogOpen()
{
    m_flasherDialog = new FlasherSyncDialog(this);
    connect(m_flasherDialog->SoftSyncButton(), &QPushButton::clicked, this, &MainWindow::FlasherSyncSoft);
    connect(m_flasherDialog->HardSyncButton(), &QPushButton::clicked, this, &MainWindow::FlasherSyncHard);
    m_flasherDialog->exec();
    delete m_flasherDialog;
    m_flasherDialog = nullptr;
}

void MainWindow::FlasherSyncSoft()
{
    SendFlasherSync(true);
}

void MainWindow::FlasherSyncHard()
{
    SendFlasherSync(false);
}

void MainWindow::SendFlasherSync(bool bSoft)
{
    using namespace SettingsKeys;
    if (m_flasherDialog)
        m_flasherDialog->accept();
    const bool osi7Broadcast =
        m_settings.value(kFlasherSyncOsi7Broadcast, kDefaultFlasherSyncOsi7Broadcast).toBool();
    const bool osi2Broadcast =
        m_settings.value(kFlasherSyncOsi2Broadcast, kDefaultFlasherSyncOsi2Broadcast).toBool();
    const int cycles =
        bSoft ? m_settings.value(kFlasherSoftSyncCycles, kDefaultFlasherSoftSyncCycles).toInt() : 0;
    // The count is one byte of the telegram and 0 would be a hard synchronisation; the options dialog
    // offers only 1 to 255, so anything else was written to the store by other means.
    if (bSoft && (cycles < kMinSoftSyncCycles || cycles > kMaxSoftSyncCycles))
    {
        ShowCommandNotSent(tr("Command not sent: the soft cycle count %1 (%2) is outside %3 to %4; set it in "
                              "the options")
                               .arg(cycles)
                               .arg(QLatin1String(kFlasherSoftSyncCycles))
                               .arg(kMinSoftSyncCycles)
                               .arg(kMaxSoftSyncCycles));
        return;
    }
    // The dialog is gone either way; a refused synchronisation (link down, or a request still being
    // answered) says so in the status bar instead of looking like one that was sent.
    if (m_controller)
        m_controller->ReportRefusal(
            m_controller->SyncFlashers(osi7Broadcast, osi2Broadcast, unsigned(cycles), 0));
}

void MainWindow::SetOSI2Address()
{
    using namespace SettingsKeys;
    auto* dialog = new SetOSI2AddressDialog(this);
    dialog->SetAddress(m_settings.value(kAddressOsi2, kDefaultAddressOsi2).toInt());
    if (dialog->exec() != QDialog::Accepted)
    {
        delete dialog;
        return;
    }
    const int address = dialog->Address();
    delete dialog;
    // A refused change (link down, a command still pending) must not be stored: the next Connect
    // would address a device that never got the new address, and the link would not come up. The
    // pending address is therefore set only once the change is accepted: an accepted change may still
    // wait for its disconnect, which stores the pending address.
    if (!m_controller || !m_controller->AssignOSI2Address(address))
    {
        Warn(tr("Set OSI 2 Address"), tr("The device did not take the change (the link is down or a command "
                                         "is still being sent). The OSI 2 address was not changed."));
        return;
    }
    m_pendingOsi2Address = address;
    QTimer::singleShot(kOsi2AddressChangeDelayMs, this, &MainWindow::DisconnectAfterOSI2AddressChange);
}

void MainWindow::DisconnectAfterOSI2AddressChange()
{
    // The trace is kept: it holds the telegram of the change.
    m_ui->actionDisconnect->trigger();
    m_settings.setValue(SettingsKeys::kAddressOsi2, m_pendingOsi2Address);
    m_statusBar->ShowConfirmation(tr("OSI 2 address changed to %1 \u2014 press Connect").arg(m_pendingOsi2Address),
                                  0);
}

void MainWindow::ZELDialogOpen()
{
    m_ui->actionZELVisual->setEnabled(false);
    if (m_controller)
        m_controller->ShowDialog();
}

void MainWindow::ZELDialogClosed(int nResult)
{
    m_ui->actionZELVisual->setEnabled(true);
}

void MainWindow::ConnectionChanged(bool bConnected)
{
    m_statusBar->SetLinkUp(bConnected);
    if (bConnected)
    {
        m_statusBar->SetLinkStatus(QString());
        if (!m_linkUp)
            m_messages->Add(tr("Link up: the device answers"));
    }
    else
    {
        if (m_linkUp)
            m_messages->Add(tr("Link down"));
        // The procedure reports the link down after five unanswered requests, and tries again.
        // A network port that lost its server says so, naming it.
        const QString problem = m_controller ? QString::fromStdString(m_controller->Problem()) : QString();
        if (m_linkWanted && !problem.isEmpty())
            m_statusBar->SetLinkStatus(tr("Link down: %1").arg(problem));
        else if (m_linkWanted)
            // A device whose upgrade did not end answers no TLS at all: its flasher waits for the resume.
            m_statusBar->SetLinkStatus(tr("No answer from the device \u2014 check cable, rate and OSI 2 "
                                          "address (or it waits in its flasher: Upgrade Firmware)"));
    }
    m_linkUp = bConnected;
    if (m_flasherDialog)
    {
        m_flasherDialog->SoftSyncButton()->setEnabled(bConnected);
        m_flasherDialog->HardSyncButton()->setEnabled(bConnected);
    }
    m_ui->actionFSync->setEnabled(bConnected);
    // Offered without the link too: a device left in its flasher is resumed from the upgrade window.
}

void MainWindow::SetZELVersion(int nHWVMajor, int nHWVMinor, int nHWVRevision, int nSWVMajor, int nSWVMinor,
                               int nSWVRelease)
{
    m_statusBar->SetVersionText(QStringLiteral("SWV-%1.%2.%3 / HWV-%4.%5.%6 ")
                                .arg(nSWVMajor)
                                .arg(nSWVMinor)
                                .arg(nSWVRelease)
                                .arg(nHWVMajor)
                                .arg(nHWVMinor)
                                .arg(nHWVRevision));
}

void MainWindow::SetUID(QString qstrUID)
{
    m_statusBar->SetUID(QStringLiteral("UID: ") + qstrUID);
}

void MainWindow::SetUpTrace()
{
    using namespace SettingsKeys;
    using AsyncSlot = void (MainWindow::*)(bool, QString);
    using Osi2Slot =
        void (MainWindow::*)(bool, QString, int, int, bool, bool, bool, QString, int, int, QString);
    using Osi7Slot = void (MainWindow::*)(bool, int, QString, QString, int, int, QString);
    const AsyncSlot asyncSlot = &MainWindow::ShowTrace;
    const Osi2Slot osi2Slot = &MainWindow::ShowTrace;
    const Osi7Slot osi7Slot = &MainWindow::ShowTrace;

    disconnect(m_controller, &CTrafficLightController::TraceAsync, this, asyncSlot);
    disconnect(m_controller, &CTrafficLightController::TraceOSI2, this, osi2Slot);
    disconnect(m_controller, &CTrafficLightController::TraceOSI7, this, osi7Slot);

    QStringList titles;
    if (!m_settings.value(kTraceEnabled, kDefaultTraceEnabled).toBool())
    {
        m_ui->listTrace->setEnabled(false);
    }
    else
    {
        switch (m_settings.value(kTraceLevel, kDefaultTraceLevel).toInt())
        {
        case kTraceLevelOsi7:
            titles = TraceTitles(kTraceLevelOsi7);
            connect(m_controller, &CTrafficLightController::TraceOSI7, this, osi7Slot);
            m_ui->listTrace->setEnabled(true);
            break;
        case kTraceLevelOsi2:
            titles = TraceTitles(kTraceLevelOsi2);
            connect(m_controller, &CTrafficLightController::TraceOSI2, this, osi2Slot);
            m_ui->listTrace->setEnabled(true);
            break;
        case kTraceLevelRaw:
            titles = TraceTitles(kTraceLevelRaw);
            connect(m_controller, &CTrafficLightController::TraceAsync, this, asyncSlot);
            m_ui->listTrace->setEnabled(true);
            break;
        default:
            // An unknown level shows no columns and listens to nothing.
            break;
        }
    }

    m_traceFeed->Discard();
    if (m_captures)
    {
        const bool wasOffline = m_captures->ShowsCapture();
        m_captures->BackToLiveTrace();
        if (wasOffline)
            ShowOffline(QString()); // the live trace is back
    }
    m_traceModel->Configure(titles, m_directionIcons,
                            m_settings.value(kTraceLines, kDefaultTraceLines).toInt());

    QTableView* view = m_ui->listTrace;
    view->setShowGrid(false);
    view->setCornerButtonEnabled(false);
    // Rows can be selected for copying.
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Arrow and page keys scroll it, Ctrl+C copies the selected rows.
    view->setFocusPolicy(Qt::StrongFocus);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(kTraceRowHeight);
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->setSectionsClickable(false);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    if (view->model() != m_traceModel)
    {
        view->setModel(m_traceModel);
        m_traceKeys->FollowSelection();
        m_traceFitter = new CTraceTableFitter(view);
        connect(m_traceFeed, &CTraceFeed::BatchAboutToBeAppended, m_traceFitter,
                &CTraceTableFitter::BatchAboutToBeAppended);
        connect(m_traceFeed, &CTraceFeed::BatchAppended, m_traceFitter, &CTraceTableFitter::BatchAppended);
        m_traceFeed->SetShiftInPlace(
            [this]
            {
                const QItemSelectionModel* selection = m_ui->listTrace->selectionModel();
                return m_traceFitter->FollowsNewest() && !(selection && selection->hasSelection());
            });
    }
}

void MainWindow::AppendTraceRow(bool bInbound, const QStringList& row, const QDateTime& stamp)
{
    // The table's time column has the milliseconds behind the language's decimal separator; saving
    // uses the stamp, and the formatter's text stays the same for every program that shares it.
    QStringList shown = row;
    if (shown.size() > 1)
        shown[1] = stamp.time().toString(QStringLiteral("hh:mm:ss")) + QLocale().decimalPoint() +
                   stamp.time().toString(QStringLiteral("zzz"));
    m_traceFeed->Append(CTraceRowFormatter::RowKey(bInbound), shown, stamp);
}

// Every row is stamped with the moment its slot runs; the same moment goes to the table and to saving.
void MainWindow::ShowTrace(bool bInbound, QString qstrData)
{
    const QDateTime now = QDateTime::currentDateTime();
    AppendTraceRow(bInbound, CTraceRowFormatter::RawRow(bInbound, now, qstrData), now);
}

void MainWindow::ShowTrace(bool bInbound, QString qstrFrameType, int nOSI3AddressID, int nLength, bool bPRM,
                           bool bFCBorACD, bool bFCVorDFC, QString qstrFunction, int nAddress, int nChecksum,
                           QString qstrData)
{
    const QDateTime now = QDateTime::currentDateTime();
    AppendTraceRow(bInbound,
                   FrameTypeText::ShownOsi2Row(CTraceRowFormatter::Osi2Row(bInbound, now, qstrFrameType, nOSI3AddressID, nLength,
                                                            bPRM, bFCBorACD, bFCVorDFC, qstrFunction, nAddress,
                                                            nChecksum, qstrData)),
                   now);
}

void MainWindow::ShowTrace(bool bInbound, int nLength, QString qstrFG, QString qstrAppID, int nJobNumber,
                           int nBlockCount, QString qstrData)
{
    const QDateTime now = QDateTime::currentDateTime();
    AppendTraceRow(bInbound,
                   CTraceRowFormatter::Osi7Row(bInbound, now, nLength, qstrFG, qstrAppID, nJobNumber,
                                               nBlockCount, qstrData),
                   now);
}

void MainWindow::SaveTrace()
{
    // Nothing to save from a window that is closing.
    if (!m_captures)
        return;
    m_traceFeed->Flush(); // the file holds every row that came in
    const QString csv = tr("CSV files (*.csv)");
    const QString dump = tr("Hex dump (*.txt)");
    const QString pcapng = tr("pcapng capture (*.pcapng)");
    // The hex dump fits the raw serial level only: there every row is bytes on the line.
    const bool raw =
        !m_captures->ShowsCapture() &&
        m_settings.value(SettingsKeys::kTraceEnabled, SettingsKeys::kDefaultTraceEnabled).toBool() &&
        m_settings.value(SettingsKeys::kTraceLevel, SettingsKeys::kDefaultTraceLevel).toInt() ==
            SettingsKeys::kTraceLevelRaw;
    QString filter = csv;
    const QString directory =
        m_captures->LastDirectory().isEmpty() ? QDir::homePath() : m_captures->LastDirectory();
    const QString name = QStringLiteral("sarvik-trace-%1.csv")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QStringList filters{csv};
    if (raw)
        filters << dump;
    filters << pcapng;
    QString path = QFileDialog::getSaveFileName(this, tr("Save Trace"), QDir(directory).filePath(name),
                                                filters.join(QStringLiteral(";;")), &filter);
    if (path.isEmpty())
        return;
    const bool asDump = raw && filter == dump;
    const bool asPcapng = filter == pcapng || QFileInfo(path).suffix() == QLatin1String("pcapng");
    const QString suffix = asPcapng ? QStringLiteral(".pcapng")
                           : asDump ? QStringLiteral(".txt")
                                    : QStringLiteral(".csv");
    if (QFileInfo(path).suffix().isEmpty())
        path += suffix;
    m_captures->SetLastDirectory(QFileInfo(path).absolutePath());
    const bool saved =
        asPcapng ? m_captures->SaveAsPcapng(path)
                 : CTraceSaver::Save(this, path,
                                     asDump ? CTraceSaver::Format::kHexDump : CTraceSaver::Format::kCsv,
                                     *m_traceModel, m_traceFeed->Stamps());
    if (saved)
        m_statusBar->ShowConfirmation(tr("Trace saved to %1").arg(QDir::toNativeSeparators(path)));
}

void MainWindow::StartOfflineView()
{
    SetUpTrace();
    disconnect(m_controller, &CTrafficLightController::TraceAsync, this, nullptr);
    disconnect(m_controller, &CTrafficLightController::TraceOSI2, this, nullptr);
    disconnect(m_controller, &CTrafficLightController::TraceOSI7, this, nullptr);
    if (m_traceFeed->IsPaused())
        PauseTrace(false);
}

void MainWindow::ShowOffline(const QString& path)
{
    // A capture from a file must not look like the live line: the title, the link icon and Connect
    // (which brings the live trace back in one step) say which is shown.
    if (m_liveTitle.isEmpty())
        m_liveTitle = windowTitle();
    if (path.isEmpty())
    {
        setWindowTitle(m_liveTitle);
        m_statusBar->SetOffline(false);
        m_statusBar->ShowTraceStatus(QString(), 0);
        m_ui->actionConnect->setToolTip(QString());
        return;
    }
    const QString name = QFileInfo(path).fileName();
    setWindowTitle(tr("%1 \u2014 offline: %2").arg(m_liveTitle, name));
    m_statusBar->SetOffline(true, name);
    m_ui->actionConnect->setEnabled(true);
    m_ui->actionConnect->setToolTip(tr("Back to the live trace: connect to the device again"));
    m_messages->Add(tr("Offline: showing the capture %1").arg(QDir::toNativeSeparators(path)));
}

void MainWindow::PauseTrace(bool bPaused)
{
    if (m_ui->actionPauseTrace->isChecked() != bPaused)
        m_ui->actionPauseTrace->setChecked(bPaused);
    m_ui->actionPauseTrace->setText(bPaused ? tr("&Resume Trace") : tr("&Pause Trace"));
    m_ui->actionPauseTrace->setIcon(
        style()->standardIcon(bPaused ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
    m_traceFeed->SetPaused(bPaused);
}

void MainWindow::ShowTraceStatus(const QString& text, int timeoutMs)
{
    m_statusBar->ShowTraceStatus(text, timeoutMs);
}

void MainWindow::FindDevice()
{
    if (!m_controller || m_controller->IsOpen())
        return; // a scan cannot share the line with the link
    FindDeviceDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted)
        m_statusBar->ShowConfirmation(tr("OSI 2 address %1 at %2 bit/s stored; Connect uses them.")
                                          .arg(dialog.ChosenAddress())
                                          .arg(dialog.ChosenBaudRate()));
}
