#include "app/mainwindow.h"

#include "app/aboutdialog.h"
#include "app/capturetee.h"
#include "app/copy2clipboardlabel.h"
#include "app/finddevicedialog.h"
#include "app/flashersyncdialog.h"
#include "app/linestatisticsdock.h"
#include "app/multicolumnlistmodel.h"
#include "app/optionsdialog.h"
#include "app/setosi2addressdialog.h"
#include "app/tracefeed.h"
#include "app/tracesaver.h"
#include "app/tracetablefitter.h"
#include "capture/capturerecorder.h"
#include "capture/pcapngreader.h"
#include "capture/pcapngwriter.h"
#include "device/control/trafficlightcontroller.h"
#include "firmware/window/firmwareupgrade.h"
#include "settings/settingskeys.h"
#include "trace/capturedecoder.h"
#include "trace/tracerowformatter.h"
#include "transport/deviceport.h"
#include "ui_mainwindow.h"

#include <QClipboard>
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
constexpr int kTraceSavedMessageMs = 10000;
constexpr char kProgramVersion[] = "1.22.2";
// The device answers under its new address once the change is through; the link is then broken.
constexpr int kOsi2AddressChangeDelayMs = 1000;
// How long the status bar says that a command was not sent.
constexpr int kStatusMessageMs = 5000;
// The soft synchronisation's cycle counts (the range of the options dialog's spin box).
constexpr int kMinSoftSyncCycles = 1;
constexpr int kMaxSoftSyncCycles = 255;

// How often the recording's status-bar field is brought up to date.
constexpr int kRecordingStatusMs = 1000;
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

    m_uidLabel = new CCopy2ClipboardLabel;
    m_uidLabel->setObjectName(QStringLiteral("lblUID"));
    m_versionLabel = new QLabel;
    m_versionLabel->setObjectName(QStringLiteral("lblVersion"));
    m_connectionLabel = new QLabel;
    m_connectionLabel->setObjectName(QStringLiteral("lblConnection"));
    statusBar()->addPermanentWidget(m_uidLabel, 1);
    statusBar()->addPermanentWidget(m_versionLabel, 0);
    // Port, rate and OSI 2 address in use, from Connect to Disconnect, beside the link icon.
    m_linkSettingsLabel = new QLabel;
    m_linkSettingsLabel->setObjectName(QStringLiteral("lblLinkSettings"));
    statusBar()->addPermanentWidget(m_linkSettingsLabel, 0);
    m_linkSettingsLabel->hide();
    statusBar()->addPermanentWidget(m_connectionLabel, 0);
    // A widget of its own rather than a temporary message, which every menu hover would wipe out.
    m_linkStatusLabel = new QLabel;
    m_linkStatusLabel->setObjectName(QStringLiteral("lblLinkStatus"));
    m_linkStatusLabel->setMinimumWidth(1); // a narrow window clips the text instead of growing
    m_linkStatusLabel->setIndent(6);
    statusBar()->addWidget(m_linkStatusLabel);

    m_disconnectedPixmap = QPixmap(QStringLiteral(":/16x16/disconnected"));
    m_connectedPixmap = QPixmap(QStringLiteral(":/16x16/connected"));
    ConnectionChanged(false);

    using namespace SettingsKeys;
    resize(
        m_settings.value(kMainWindowSize, QSize(kDefaultMainWindowWidth, kDefaultMainWindowHeight)).toSize());
    move(m_settings.value(kMainWindowPosition, QPoint(kDefaultMainWindowX, kDefaultMainWindowY)).toPoint());
    KeepOnScreen();

    m_controller = new CTrafficLightController(this);
    m_firmwareUpgrade = new CFirmwareUpgrade(this, m_allowRawHex);
    m_captureTee = std::make_shared<CCaptureTee>();
    m_controller->SetCaptureSink(m_captureTee);

    m_directionIcons.insert(CTraceRowFormatter::RowKey(true), QPixmap(QStringLiteral(":/16x16/receive")));
    m_directionIcons.insert(CTraceRowFormatter::RowKey(false), QPixmap(QStringLiteral(":/16x16/transmit")));

    m_traceModel = new CMultiColumnListModel(this);
    m_traceFeed = new CTraceFeed(m_traceModel, this);
    // The trace's own status-bar text (pause, resume, saved), beside the link's, for the same reason.
    m_traceStatusLabel = new QLabel;
    m_traceStatusLabel->setObjectName(QStringLiteral("lblTraceStatus"));
    m_traceStatusLabel->setMinimumWidth(1);
    statusBar()->addWidget(m_traceStatusLabel);
    m_traceStatusTimer = new QTimer(this);
    m_traceStatusTimer->setSingleShot(true);
    connect(m_traceStatusTimer, &QTimer::timeout, m_traceStatusLabel, &QLabel::clear);
    connect(m_traceFeed, &CTraceFeed::StatusMessage, this, &MainWindow::ShowTraceStatus);
    SetUpTrace();

    // Saving, copying and pausing the trace; the line statistics dock (hidden until View asks).
    connect(m_ui->actionSaveTrace, &QAction::triggered, this, &MainWindow::SaveTrace);
    connect(m_ui->actionCopyTrace, &QAction::triggered, this, &MainWindow::CopyTrace);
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
    connect(m_firmwareUpgrade, &CFirmwareUpgrade::StartingFlashOperations, this,
            &MainWindow::SlaveDisconnect);
    connect(m_controller, &CTrafficLightController::UIDChanged, this, &MainWindow::SetUID);

    // Recording and captures; the recording's status-bar field (file, packets, size).
    connect(m_ui->actionRecordToFile, &QAction::triggered, this, &MainWindow::RecordToFile);
    connect(m_ui->actionOpenCapture, &QAction::triggered, this, &MainWindow::OpenCapture);
    m_recordingLabel = new QLabel;
    m_recordingLabel->setObjectName(QStringLiteral("lblRecording"));
    m_recordingLabel->setMinimumWidth(1);
    statusBar()->addWidget(m_recordingLabel);
    m_recordingTimer = new QTimer(this);
    m_recordingTimer->setInterval(kRecordingStatusMs);
    connect(m_recordingTimer, &QTimer::timeout, this, &MainWindow::UpdateRecordingStatus);

    // Find Device scans with a port of its own, so it is offered exactly while Connect is.
    connect(m_ui->actionFindDevice, &QAction::triggered, this, &MainWindow::FindDevice);
    connect(m_ui->actionConnect, &QAction::changed, this,
            [this] { m_ui->actionFindDevice->setEnabled(m_ui->actionConnect->isEnabled()); });
    m_ui->actionFindDevice->setEnabled(m_ui->actionConnect->isEnabled());
    // A command the device layer refused: said in a status-bar label of its own for a few seconds
    // (a temporary message would have no room beside the identifier, and menu hovers wipe it out).
    m_commandStatusLabel = new QLabel;
    m_commandStatusLabel->setObjectName(QStringLiteral("lblCommandStatus"));
    m_commandStatusLabel->setMinimumWidth(1);
    statusBar()->addWidget(m_commandStatusLabel);
    m_commandStatusTimer = new QTimer(this);
    m_commandStatusTimer->setSingleShot(true);
    connect(m_commandStatusTimer, &QTimer::timeout, m_commandStatusLabel, &QLabel::clear);
    connect(m_controller, &CTrafficLightController::CommandNotSent, this, &MainWindow::ShowCommandNotSent);
}

void MainWindow::ShowCommandNotSent(const QString& qstrMessage)
{
    m_commandStatusLabel->setText(qstrMessage);
    m_commandStatusTimer->start(kStatusMessageMs);
}

MainWindow::~MainWindow()
{
    // A window destroyed without a close event still ends the device threads before its members go.
    if (m_statisticsDock)
        m_statisticsDock->SetStatistics(nullptr);
    if (m_recorder)
        m_recorder->Stop(); // joins its thread: no error report can be queued after this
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
    if (m_recorder)
        StopRecording();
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
    if (!m_controller)
        return;
    using namespace SettingsKeys;
    m_controller->Close();
    if (!m_capturePath.isEmpty())
        SetUpTrace(); // a capture was shown: the live trace comes back
    const QString device = m_settings.value(kInterfaceDevice, QString::fromLatin1(kDefaultDevice)).toString();
    const int baudRate = m_settings.value(kInterfaceBaudrate, kDefaultBaudrate).toInt();
    if (!m_controller->OpenDevice(device, baudRate))
    {
        // A network port says why (no answer, refused, the rate not confirmed), naming the server.
        const QString problem = QString::fromStdString(m_controller->Problem());
        QMessageBox::warning(this, tr("Device open failed"),
                             problem.isEmpty()
                                 ? tr("The device %1 could not be opened.").arg(Shown(device))
                                 : tr("The device %1 could not be opened: %2").arg(Shown(device), problem),
                             QMessageBox::Ok);
        return;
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
    m_linkStatusLabel->setText(tr("Connecting to %1 at %2 bit/s\u2026").arg(shown).arg(baudRate));
    m_linkSettingsLabel->setText(
        tr("%1, %2 bit/s, OSI 2 address %3").arg(Shown(device)).arg(baudRate).arg(osi2));
    m_linkSettingsLabel->show();
    m_linkSettingsLabel->setToolTip(tr("Port %1, %2 bit/s, OSI 2 address %3, OSI 7 address %4")
                                        .arg(Shown(shown))
                                        .arg(baudRate)
                                        .arg(osi2)
                                        .arg(osi7));
}

QString MainWindow::Shown(const QString& name) const
{
    // A name as long as a file (the settings take any text) would make a message or the status bar
    // wider than the screen; its middle goes.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().width() / 2 : 400;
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
    m_linkStatusLabel->clear();
    m_linkSettingsLabel->clear();
    m_linkSettingsLabel->setToolTip(QString());
    m_linkSettingsLabel->hide(); // no room taken while there is nothing to say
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
    m_captureTee->Forget();
    m_capturePackets.clear();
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
            statusBar()->showMessage(
                tr("The new options are saved; the link was disconnected. Press Connect to use them."),
                kTraceSavedMessageMs);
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
        QMessageBox::warning(this, tr("Set OSI 2 Address"),
                             tr("The device did not take the change (the link is down or a command is "
                                "still being sent). The OSI 2 address was not changed."),
                             QMessageBox::Ok);
        return;
    }
    m_pendingOsi2Address = address;
    QTimer::singleShot(kOsi2AddressChangeDelayMs, this, &MainWindow::DisconnectAfterOSI2AddressChange);
}

void MainWindow::DisconnectAfterOSI2AddressChange()
{
    m_ui->actionDisconnect->trigger();
    m_ui->actionClearlog->trigger();
    m_settings.setValue(SettingsKeys::kAddressOsi2, m_pendingOsi2Address);
    statusBar()->showMessage(
        tr("OSI 2 address changed to %1 \u2014 press Connect").arg(m_pendingOsi2Address));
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
    if (bConnected)
    {
        m_connectionLabel->setPixmap(m_connectedPixmap);
        m_linkStatusLabel->clear();
        m_connectionLabel->setToolTip(tr("Link up: the device answers"));
    }
    else
    {
        m_connectionLabel->setPixmap(m_disconnectedPixmap);
        m_connectionLabel->setToolTip(tr("Link down"));
        m_versionLabel->setText(QString());
        m_uidLabel->setText(QString());
        // The procedure reports the link down after five unanswered requests, and tries again.
        // A network port that lost its server says so, naming it.
        const QString problem = m_controller ? QString::fromStdString(m_controller->Problem()) : QString();
        if (m_linkWanted && !problem.isEmpty())
            m_linkStatusLabel->setText(tr("Link down: %1").arg(problem));
        else if (m_linkWanted)
            m_linkStatusLabel->setText(
                tr("No answer from the device \u2014 check cable, rate and OSI 2 address"));
    }
    m_connectionLabel->setAccessibleName(m_connectionLabel->toolTip());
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
    m_versionLabel->setText(QStringLiteral("SWV-%1.%2.%3 / HWV-%4.%5.%6 ")
                                .arg(nSWVMajor)
                                .arg(nSWVMinor)
                                .arg(nSWVRelease)
                                .arg(nHWVMajor)
                                .arg(nHWVMinor)
                                .arg(nHWVRevision));
}

void MainWindow::SetUID(QString qstrUID)
{
    m_uidLabel->setText(QStringLiteral("UID: ") + qstrUID);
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
    if (m_captureTee)
        m_captureTee->Forget();
    m_capturePath.clear();
    m_capturePackets.clear();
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
                   CTraceRowFormatter::Osi2Row(bInbound, now, qstrFrameType, nOSI3AddressID, nLength, bPRM,
                                               bFCBorACD, bFCVorDFC, qstrFunction, nAddress, nChecksum,
                                               qstrData),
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
    m_traceFeed->Flush(); // the file holds every row that came in
    const QString csv = tr("CSV files (*.csv)");
    const QString dump = tr("Hex dump (*.txt)");
    const QString pcapng = tr("pcapng capture (*.pcapng)");
    // The hex dump fits the raw serial level only: there every row is bytes on the line.
    const bool raw =
        m_capturePath.isEmpty() &&
        m_settings.value(SettingsKeys::kTraceEnabled, SettingsKeys::kDefaultTraceEnabled).toBool() &&
        m_settings.value(SettingsKeys::kTraceLevel, SettingsKeys::kDefaultTraceLevel).toInt() ==
            SettingsKeys::kTraceLevelRaw;
    QString filter = csv;
    const QString directory = m_traceSaveDirectory.isEmpty() ? QDir::homePath() : m_traceSaveDirectory;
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
    m_traceSaveDirectory = QFileInfo(path).absolutePath();
    const bool saved =
        asPcapng ? SaveTraceAsPcapng(path)
                 : CTraceSaver::Save(this, path,
                                     asDump ? CTraceSaver::Format::kHexDump : CTraceSaver::Format::kCsv,
                                     *m_traceModel, m_traceFeed->Stamps());
    if (saved)
        ShowTraceStatus(tr("Trace saved to %1").arg(QDir::toNativeSeparators(path)), kTraceSavedMessageMs);
}

bool MainWindow::SaveTraceAsPcapng(const QString& path)
{
    const bool shown = !m_capturePath.isEmpty();
    const std::vector<CapturePacket> packets = shown ? m_capturePackets : m_captureTee->Packets();
    const std::vector<std::uint8_t> bytes =
        CPcapngWriter::EncodeFile(shown ? m_captureInterface : CurrentInterface(), packets);
    QString error;
    if (CTraceSaver::WriteFile(
            path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())), &error))
        return true;
    QMessageBox::warning(
        this, tr("Save Trace"),
        tr("The trace could not be saved to %1: %2").arg(QDir::toNativeSeparators(path), error));
    return false;
}

CaptureInterface MainWindow::CurrentInterface() const
{
    using namespace SettingsKeys;
    CaptureInterface iface;
    const QString device = m_settings.value(kInterfaceDevice, QString::fromLatin1(kDefaultDevice)).toString();
    iface.device = CDevicePort::DevicePath(device.toStdString());
    iface.baudRate =
        std::uint32_t(std::max(0, m_settings.value(kInterfaceBaudrate, kDefaultBaudrate).toInt()));
    iface.osi2Address = m_settings.value(kAddressOsi2, kDefaultAddressOsi2).toInt();
    iface.osi7Address = unsigned(std::max(0, m_settings.value(kAddressOsi7, kDefaultAddressOsi7).toInt()));
    return iface;
}

void MainWindow::RecordToFile()
{
    if (m_recorder)
    {
        StopRecording();
        return;
    }
    using namespace SettingsKeys;
    const QString directory = m_traceSaveDirectory.isEmpty() ? QDir::homePath() : m_traceSaveDirectory;
    const QString name = QStringLiteral("sarvik-%1.pcapng")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString path = QFileDialog::getSaveFileName(this, tr("Record to File"), QDir(directory).filePath(name),
                                                tr("pcapng capture (*.pcapng)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pcapng");
    m_traceSaveDirectory = QFileInfo(path).absolutePath();

    CaptureRing ring;
    ring.fileSizeBytes =
        std::uint64_t(std::max(0, m_settings.value(kRecordFileSizeMiB, kDefaultRecordFileSizeMiB).toInt()))
        << 20;
    ring.fileCount =
        unsigned(std::max(0, m_settings.value(kRecordFileCount, kDefaultRecordFileCount).toInt()));
    auto recorder = std::make_shared<CCaptureRecorder>();
    // Runs on the recorder's thread, which the window joins (Stop) before it goes.
    const auto onError = [this](const std::string& message)
    {
        const QString text = QString::fromStdString(message);
        QMetaObject::invokeMethod(
            this, [this, text] { RecordingFailed(text); }, Qt::QueuedConnection);
    };
    if (!recorder->Start(path.toStdString(), CurrentInterface(), ring, onError))
    {
        QMessageBox::warning(
            this, tr("Record to File"),
            tr("Recording could not start: %1").arg(QString::fromStdString(recorder->LastError())));
        return;
    }
    m_recorder = recorder;
    m_captureTee->SetRecorder(m_recorder);
    m_ui->actionRecordToFile->setText(tr("Stop &Recording"));
    UpdateRecordingStatus();
    m_recordingTimer->start();
}

void MainWindow::StopRecording()
{
    if (!m_recorder)
        return;
    m_captureTee->SetRecorder(nullptr);
    m_recorder->Stop();
    m_recordingTimer->stop();
    const CCaptureRecorder::Status status = m_recorder->CurrentStatus();
    m_recorder.reset();
    m_ui->actionRecordToFile->setText(tr("&Record to File\u2026"));
    m_recordingLabel->setText(tr("Recorded %n packet(s) to %1", nullptr, int(status.packets))
                                  .arg(QDir::toNativeSeparators(QString::fromStdString(status.currentFile))));
}

void MainWindow::RecordingFailed(const QString& qstrMessage)
{
    if (!m_recorder)
        return;
    StopRecording();
    m_recordingLabel->setText(tr("Recording stopped: %1").arg(qstrMessage));
    // Not modal: the window, the trace and the link go on while the message is up.
    auto* box = new QMessageBox(
        QMessageBox::Warning, tr("Recording stopped"),
        tr("Recording stopped: %1\nThe link goes on; the files written so far are kept.").arg(qstrMessage),
        QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("msgRecordingStopped"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void MainWindow::UpdateRecordingStatus()
{
    if (!m_recorder)
        return;
    const CCaptureRecorder::Status status = m_recorder->CurrentStatus();
    m_recordingLabel->setText(tr("Recording to %1: %n packet(s), %2", nullptr, int(status.packets))
                                  .arg(QFileInfo(QString::fromStdString(status.currentFile)).fileName(),
                                       QLocale().formattedDataSize(qint64(status.bytes))));
    m_recordingLabel->setToolTip(QDir::toNativeSeparators(QString::fromStdString(status.currentFile)));
}

void MainWindow::OpenCapture()
{
    const QString directory = m_traceSaveDirectory.isEmpty() ? QDir::homePath() : m_traceSaveDirectory;
    const QString path = QFileDialog::getOpenFileName(this, tr("Open Capture"), directory,
                                                      tr("pcapng capture (*.pcapng);;All files (*)"));
    if (path.isEmpty())
        return;
    CaptureFile file;
    std::string error;
    if (!CPcapngReader::ReadFile(path.toStdString(), file, error))
    {
        QMessageBox::warning(this, tr("Open Capture"),
                             tr("%1 cannot be shown: it is not a Sarvik capture, or it is damaged.\n%2")
                                 .arg(QDir::toNativeSeparators(path), QString::fromStdString(error)));
        return;
    }
    m_traceSaveDirectory = QFileInfo(path).absolutePath();

    using namespace SettingsKeys;
    int level = m_settings.value(kTraceLevel, kDefaultTraceLevel).toInt();
    if (CTraceRowFormatter::ColumnTitles(level).isEmpty())
        level = kTraceLevelOsi7;
    CCaptureDecoder decoder(level);
    QList<TraceRow> rows;
    for (const CapturePacket& packet : file.packets)
        rows << decoder.Rows(packet);

    // The live trace stops listening; the next Connect (or Options) brings it back.
    SetUpTrace();
    disconnect(m_controller, &CTrafficLightController::TraceAsync, this, nullptr);
    disconnect(m_controller, &CTrafficLightController::TraceOSI2, this, nullptr);
    disconnect(m_controller, &CTrafficLightController::TraceOSI7, this, nullptr);
    if (m_traceFeed->IsPaused())
        PauseTrace(false);
    QStringList titles;
    for (const QString& title : CTraceRowFormatter::ColumnTitles(level))
        titles << QCoreApplication::translate(CTraceRowFormatter::kTitleContext, title.toUtf8().constData());
    m_traceModel->Configure(titles, m_directionIcons, 0); // the whole file, whatever the row limit
    m_ui->listTrace->setEnabled(true);
    for (const TraceRow& row : rows)
        m_traceFeed->Append(row.key, row.fields, row.stamp);
    m_traceFeed->Flush();
    m_capturePath = path;
    m_capturePackets = std::move(file.packets);
    m_captureInterface = file.interfaces.empty() ? CaptureInterface() : file.interfaces.front();
    ShowTraceStatus(tr("Capture %1: %n packet(s)", nullptr, int(m_capturePackets.size()))
                        .arg(QDir::toNativeSeparators(path)),
                    0);
}

void MainWindow::CopyTrace()
{
    QList<int> rows;
    if (QItemSelectionModel* selection = m_ui->listTrace->selectionModel())
        for (const QModelIndex& index : selection->selectedRows())
            rows << index.row();
    if (rows.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(CTraceSaver::TabSeparated(*m_traceModel, rows));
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
    m_traceStatusLabel->setText(text);
    if (timeoutMs > 0)
        m_traceStatusTimer->start(timeoutMs);
    else
        m_traceStatusTimer->stop();
}

void MainWindow::FindDevice()
{
    if (!m_controller || m_controller->IsOpen())
        return; // a scan cannot share the line with the link
    FindDeviceDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted)
        statusBar()->showMessage(tr("OSI 2 address %1 at %2 bit/s stored; Connect uses them.")
                                     .arg(dialog.ChosenAddress())
                                     .arg(dialog.ChosenBaudRate()),
                                 10000);
}
