#include "app/finddevicedialog.h"

#include "device/stationscanner.h"
#include "device/zelnumbers.h"
#include "settings/settingskeys.h"
#include "transport/deviceport.h"
#include "ui_finddevicedialog.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTableWidgetItem>
#include <algorithm>

namespace
{
// The rates the options dialog offers, in bits per second.
constexpr int kRates[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Rounds up, so a started second counts: 1 ms gives 1, 1000 ms gives 1 and 1001 ms gives 2.
QString Seconds(long long ms)
{
    return QString::number((ms + 999) / 1000);
}
} // namespace

// The dialog's scanner: its reports come from the scan thread and are queued to the dialog, which
// discards them if it is gone (QPointer, and the dialog's destructor waits for the thread anyway).
class FindDeviceScanner : public CStationScanner
{
public:
    explicit FindDeviceScanner(FindDeviceDialog* dialog) : m_dialog(dialog) {}
    // The scan the next reports belong to. Set only while no scan thread runs (after Wait, before
    // Start), so the thread that reads it sees the value of its own scan.
    void SetScan(int scan) { m_scan = scan; }
    // Joins the thread here because, once this destructor's body is left, the overrides the thread
    // calls are no longer there.
    ~FindDeviceScanner() override
    {
        Stop();
        Wait();
    }

    void OnScanProgress(int done, int total) override
    {
        Post([done, total](FindDeviceDialog* d) { d->ScanProgress(done, total); });
    }
    void OnStationFound(unsigned address, int baudRate, int answerMs) override
    {
        Post([=](FindDeviceDialog* d) { d->StationFound(static_cast<int>(address), baudRate, answerMs); });
    }
    void OnScanFinished(Outcome outcome) override
    {
        Post([outcome](FindDeviceDialog* d) { d->ScanFinished(outcome); });
    }

private:
    // A report of an earlier scan (queued before a new Start) is dropped: it must neither show nor
    // wait for the scan that runs now.
    template <typename F> void Post(F f)
    {
        QPointer<FindDeviceDialog> dialog = m_dialog;
        // Read now, on the scan thread, and not inside the lambda: by the time that runs, SetScan
        // may have set the next number. A report of scan 1 handled after scan 2 began compares 2
        // with 1 and is dropped.
        const int scan = m_scan;
        QMetaObject::invokeMethod(
            m_dialog,
            [dialog, f, scan]
            {
                if (dialog && dialog->m_scan == scan)
                    f(dialog.data());
            },
            Qt::QueuedConnection);
    }

    FindDeviceDialog* m_dialog;
    int m_scan = 0;
};

FindDeviceDialog::FindDeviceDialog(QWidget* parent)
    : QDialog(parent), m_ui(new Ui::FindDeviceDialog), m_scanner(std::make_unique<FindDeviceScanner>(this)),
      m_timeoutMs(Osi2::kResponseTimeoutMs)
{
    m_ui->setupUi(this);
    using namespace SettingsKeys;
    const QString device = m_settings.value(kInterfaceDevice, QString::fromLatin1(kDefaultDevice)).toString();
    const int rate = m_settings.value(kInterfaceBaudrate, kDefaultBaudrate).toInt();
    m_ui->lblPort->setText(tr("Port: %1").arg(device));
    m_ui->radioConfiguredRate->setText(tr("The con&figured rate, %1 bit/s").arg(rate));
    m_ui->listStations->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // What a screen reader says for controls whose label does not name them apart.
    m_ui->listStations->setAccessibleName(tr("Stations found"));
    m_ui->progressScan->setAccessibleName(tr("Scan progress"));
    m_ui->spinFirstAddress->setAccessibleName(tr("First OSI 2 address of the scan"));
    m_ui->spinLastAddress->setAccessibleName(tr("Last OSI 2 address of the scan"));

    connect(m_ui->pbStart, &QPushButton::clicked, this, &FindDeviceDialog::StartScan);
    connect(m_ui->pbStop, &QPushButton::clicked, this, &FindDeviceDialog::StopScan);
    connect(m_ui->pbUse, &QPushButton::clicked, this, &FindDeviceDialog::UseSelected);
    connect(m_ui->listStations, &QTableWidget::itemDoubleClicked, this, &FindDeviceDialog::UseSelected);
    // Enter on the list takes the station like a double-click; the view would pass it on to the
    // dialog, whose default button starts a new scan and empties the list.
    m_ui->listStations->installEventFilter(this);
    connect(m_ui->listStations, &QTableWidget::itemSelectionChanged, this,
            [this] { m_ui->pbUse->setEnabled(!m_ui->listStations->selectedItems().isEmpty()); });
    connect(m_ui->btClose, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (QPushButton* close = m_ui->btClose->button(QDialogButtonBox::Close))
        close->setText(tr("&Close"));
    connect(m_ui->spinFirstAddress, &QSpinBox::valueChanged, this, &FindDeviceDialog::UpdateDuration);
    connect(m_ui->spinLastAddress, &QSpinBox::valueChanged, this, &FindDeviceDialog::UpdateDuration);
    connect(m_ui->radioAllRates, &QRadioButton::toggled, this, &FindDeviceDialog::UpdateDuration);
    // A new range or rate: the bar of the last scan no longer tells anything.
    const auto resetProgress = [this]
    {
        if (!m_scanner->IsRunning())
            m_ui->progressScan->setValue(0);
    };
    connect(m_ui->spinFirstAddress, &QSpinBox::valueChanged, this, resetProgress);
    connect(m_ui->spinLastAddress, &QSpinBox::valueChanged, this, resetProgress);
    connect(m_ui->radioAllRates, &QRadioButton::toggled, this, resetProgress);
    UpdateDuration();
}

FindDeviceDialog::~FindDeviceDialog()
{
    // Left to the member's own destruction, the scanner would go after this body, with m_ui
    // already deleted.
    m_scanner.reset(); // stops the scan and joins its thread while the dialog is whole
    delete m_ui;
}

// QDialog's accept and reject both end here, so using a station and closing the dialog stop a scan
// alike. Stop comes before Wait; the other way round, the GUI thread would block until the scan
// had run its full course.
void FindDeviceDialog::done(int result)
{
    m_scanner->Stop();
    m_scanner->Wait();
    QDialog::done(result);
}

QList<int> FindDeviceDialog::Rates() const
{
    if (m_ui->radioAllRates->isChecked())
        return QList<int>(std::begin(kRates), std::end(kRates));
    return {m_settings.value(SettingsKeys::kInterfaceBaudrate, SettingsKeys::kDefaultBaudrate).toInt()};
}

void FindDeviceDialog::UpdateDuration()
{
    const int first = m_ui->spinFirstAddress->value();
    const int last = m_ui->spinLastAddress->value();
    // Both ends count: 1 to 10 is 10 addresses. A first address above the last gives 0, which
    // selects the message below and keeps Start disabled.
    const int addresses = last >= first ? last - first + 1 : 0;
    // An upper bound that lets every probe use its full time-out. Ten addresses at seven rates are
    // 70 probes; with a time-out of 100 ms that would be 7000 ms, shown as 7 s. The cast makes the
    // product 64 bits wide from the first multiplication.
    const long long ms = static_cast<long long>(addresses) * Rates().size() * m_timeoutMs;
    m_ui->lblDuration->setText(addresses ? tr("Expected duration: %1 probes, at most %2 s")
                                               .arg(addresses * Rates().size())
                                               .arg(Seconds(ms))
                                         : tr("The first address must not be above the last."));
    m_ui->pbStart->setEnabled(addresses > 0 && !m_scanner->IsRunning());
}

void FindDeviceDialog::SetScanning(bool scanning)
{
    m_ui->pbStart->setEnabled(!scanning);
    m_ui->pbStop->setEnabled(scanning);
    m_ui->groupRange->setEnabled(!scanning);
    m_ui->groupRates->setEnabled(!scanning);
}

void FindDeviceDialog::StartScan()
{
    CStationScanner::Plan plan;
    plan.port =
        m_settings.value(SettingsKeys::kInterfaceDevice, QString::fromLatin1(SettingsKeys::kDefaultDevice))
            .toString()
            .toStdString();
    // Over RFC 2217 each rate is set through the server, as on a local port. A raw socket keeps the
    // server's rate, so one pass at the configured rate is all there is (a station found is stored
    // with the rate the line is thought to run at, not with the first of the list); a network adds
    // its round trip to each wait.
    const CDevicePort::Kind kind = CDevicePort::KindOf(plan.port);
    if (kind == CDevicePort::kRawSocket)
        plan.baudRates.push_back(
            m_settings.value(SettingsKeys::kInterfaceBaudrate, SettingsKeys::kDefaultBaudrate).toInt());
    else
        for (int rate : Rates())
            plan.baudRates.push_back(rate);
    plan.first = static_cast<unsigned>(m_ui->spinFirstAddress->value());
    plan.last = static_cast<unsigned>(m_ui->spinLastAddress->value());
    plan.timeoutMs = m_timeoutMs;
    if (kind != CDevicePort::kSerial)
        plan.timeoutMs += std::max(
            0, m_settings.value(SettingsKeys::kInterfaceExtraDelayMs, SettingsKeys::kDefaultExtraDelayMs)
                   .toInt());
    m_ui->listStations->setRowCount(0);
    if (m_scanner->IsRunning())
        return;
    // The previous scan has marked itself finished; its thread ends at once, and its reports still
    // queued belong to it, not to this one.
    m_scanner->Wait();
    m_scanner->SetScan(++m_scan);
    if (!m_scanner->Start(plan))
        return;
    const int total = CStationScanner::ProbeCount(plan);
    m_ui->progressScan->setRange(0, total);
    m_ui->progressScan->setValue(0);
    m_ui->lblTimeLeft->setText(tr("%1 s left").arg(Seconds(CStationScanner::ExpectedDurationMs(plan))));
    m_ui->lblStatus->setText(kind == CDevicePort::kRawSocket && Rates().size() > 1
                                 ? tr("Scanning at the line's rate only: a raw socket (socket://) keeps the "
                                      "server's rate; use rfc2217:// to scan the other rates...")
                                 : tr("Scanning..."));
    SetScanning(true);
}

void FindDeviceDialog::StopScan()
{
    // Leaves the controls alone; they change when the scan's last report reaches ScanFinished.
    m_scanner->Stop();
}

void FindDeviceDialog::ScanProgress(int done, int total)
{
    m_ui->progressScan->setRange(0, total);
    m_ui->progressScan->setValue(done);
    // Counts each remaining probe at its full time-out: 3 of 10 done leaves 7 time-outs.
    m_ui->lblTimeLeft->setText(
        tr("%1 s left").arg(Seconds(static_cast<long long>(total - done) * m_timeoutMs)));
}

void FindDeviceDialog::StationFound(int address, int baudRate, int answerMs)
{
    const int row = m_ui->listStations->rowCount();
    m_ui->listStations->insertRow(row);
    auto cell = [](const QString& text, int value)
    {
        auto* item = new QTableWidgetItem(text);
        // The bare number travels with the cell, so UseSelected need not parse translated text
        // such as "9600 bit/s".
        item->setData(Qt::UserRole, value);
        return item;
    };
    m_ui->listStations->setItem(row, 0, cell(QString::number(address), address));
    m_ui->listStations->setItem(row, 1, cell(tr("%1 bit/s").arg(baudRate), baudRate));
    m_ui->listStations->setItem(row, 2, cell(tr("%1 ms").arg(answerMs), answerMs));
    // Only the first station is selected for the user; later finds leave the selection where it
    // is.
    if (row == 0)
        m_ui->listStations->selectRow(0);
}

void FindDeviceDialog::ScanFinished(int outcome)
{
    m_scanner->Wait();
    SetScanning(false);
    UpdateDuration();
    m_ui->lblTimeLeft->clear();
    const int found = m_ui->listStations->rowCount();
    switch (outcome)
    {
    case CStationScanner::kOpenFailed:
        m_ui->lblStatus->setText(tr("The device %1 could not be opened.")
                                     .arg(m_settings
                                              .value(SettingsKeys::kInterfaceDevice,
                                                     QString::fromLatin1(SettingsKeys::kDefaultDevice))
                                              .toString()));
        break;
    case CStationScanner::kStopped:
        m_ui->lblStatus->setText(found == 1 ? tr("Stopped; 1 station found.")
                                            : tr("Stopped; %1 stations found.").arg(found));
        break;
    default:
        if (found == 0 && !m_ui->radioAllRates->isChecked())
            m_ui->lblStatus->setText(
                tr("No station answered. Try \"Each of the seven rates\" to scan every rate."));
        else if (found == 0)
            m_ui->lblStatus->setText(tr("No station answered."));
        else if (found == 1)
            m_ui->lblStatus->setText(tr("1 station found. Double-click it or press Enter to use it."));
        else
            m_ui->lblStatus->setText(
                tr("%1 stations found. Double-click one or press Enter to use the selected one.").arg(found));
        break;
    }
}

bool FindDeviceDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->listStations && event->type() == QEvent::KeyPress)
    {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && !m_ui->listStations->selectedItems().isEmpty())
        {
            UseSelected();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FindDeviceDialog::UseSelected()
{
    const QList<QTableWidgetItem*> selected = m_ui->listStations->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = selected.first()->row();
    m_chosenAddress = m_ui->listStations->item(row, 0)->data(Qt::UserRole).toInt();
    m_chosenBaudRate = m_ui->listStations->item(row, 1)->data(Qt::UserRole).toInt();
    m_settings.setValue(SettingsKeys::kAddressOsi2, m_chosenAddress);
    m_settings.setValue(SettingsKeys::kInterfaceBaudrate, m_chosenBaudRate);
    m_settings.sync();
    // Goes through done, so a station can be used while the scan still runs.
    accept();
}
