/*
 * Lets the user edit the stored settings and writes them back on OK. The constructor builds the
 * pages and ranges first, then fills the fields through LoadSettings, and connects the signals
 * last, so loading triggers no slot. Three number fields share one check, InvalidFields: UpdateOk
 * uses it to grey OK and explain why, accept to refuse closing, and savesettings to refuse
 * storing. The port list and the device name follow each other, but the name field is what gets
 * stored.
 */
#include "app/optionsdialog.h"

#include "app/serialportlist.h"
#include "firmware/trust/trustedkeysfolder.h"
#include "settings/settingskeys.h"
#include "transport/deviceport.h"
#include "ui_optionsdialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QIcon>
#include <QIntValidator>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QVBoxLayout>

namespace
{
// Item lists of the combo boxes.
constexpr int kBaudRates[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
// Both ends are included, which gives 11 items: 1000, 1200 and so on up to 3000. The span has to
// stay a multiple of the step, or the last value drops out of the list.
constexpr int kCyclePeriodFirstMs = 1000;
constexpr int kCyclePeriodLastMs = 3000;
constexpr int kCyclePeriodStepMs = 200;

// Validator ranges of the three numeric line edits.
constexpr int kTraceLinesMin = 10;
constexpr int kTraceLinesMax = 10000;
constexpr int kOsi2AddressMin = 1;
constexpr int kOsi2AddressMax = 199;
constexpr int kOsi7AddressMin = 1;
constexpr int kOsi7AddressMax = 16;

// The item whose text is the decimal form of `value`; the first item when none is.
void SelectNumber(QComboBox* box, int value)
{
    // findText gives -1 for a value that is not in the list. A stored rate of 14400, for example,
    // shows as the first item, 2400, and the next OK stores that 2400.
    const int index = box->findText(QString::number(value));
    box->setCurrentIndex(index < 0 ? 0 : index);
}

// Base-10 integer of a field's text; 0 when it is no number or does not fit 32 bits.
int Number(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}
} // namespace

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent), m_ui(new Ui::OptionsDialog)
{
    m_ui->setupUi(this);

    for (int rate : kBaudRates)
        m_ui->comboBoxBaudrate->addItem(QString::number(rate));
    for (int rate : kBaudRates)
        m_ui->comboBoxBaudrateFirmware->addItem(QString::number(rate));
    for (int ms = kCyclePeriodFirstMs; ms <= kCyclePeriodLastMs; ms += kCyclePeriodStepMs)
        m_ui->comboBoxCyclePeriod->addItem(QString::number(ms));

    // The line edits do not own their validators; the dialog does, as their parent. While typing,
    // a validator lets an unfinished number stand, such as 5 where 10 is the minimum, because more
    // digits may follow. InvalidFields therefore checks again for a complete value.
    m_traceLinesValidator = new QIntValidator(kTraceLinesMin, kTraceLinesMax, this);
    m_osi2Validator = new QIntValidator(kOsi2AddressMin, kOsi2AddressMax, this);
    m_osi7Validator = new QIntValidator(kOsi7AddressMin, kOsi7AddressMax, this);
    m_ui->editTracelines->setValidator(m_traceLinesValidator);
    m_ui->editOSI2Address->setValidator(m_osi2Validator);
    m_ui->editOSI7Address->setValidator(m_osi7Validator);
    m_ui->editTracelines->setAccessibleName(tr("Lines in visible trace"));

    // These two calls create the language box and the delay spin box that LoadSettings writes to,
    // so they have to run before it.
    AddGeneralPage();
    AddExtraDelayRow();
    // Every page title in view: the dialog grows with them (the German ones are longer) instead of
    // hiding the last behind scroll arrows.
    m_ui->tabWidge->tabBar()->setUsesScrollButtons(false);
    // Says which field keeps OK greyed, and what it accepts.
    m_okHint = new QLabel(this);
    m_okHint->setObjectName(QStringLiteral("lblOkHint"));
    m_okHint->setWordWrap(true);
    m_okHint->hide();
    // Inserting at the button box's own index pushes the buttons down one place, so the hint sits
    // directly above them.
    m_ui->verticalLayout_13->insertWidget(m_ui->verticalLayout_13->indexOf(m_ui->btOkCancel), m_okHint);
    // The ranges must be set before LoadSettings runs: a spin box clamps setValue to its current
    // range, so a larger stored number would be cut to the default maximum of 99 and saved that
    // way on OK.
    m_ui->spinRecordFileSize->setRange(0, SettingsKeys::kRecordFileSizeMaxMiB);
    m_ui->spinRecordFileCount->setRange(0, SettingsKeys::kRecordFileCountMax);

    ShowPorts(CSerialPortList::Present());
    LoadSettings();

    // Connected after LoadSettings, whose setText calls would otherwise run UpdateOk once per
    // field while m_okButton is still unset. The single UpdateOk call below covers the loaded
    // values.
    connect(m_ui->btOkCancel, &QDialogButtonBox::accepted, this, &OptionsDialog::savesettings);
    connect(m_ui->editTracelines, &QLineEdit::textChanged, this, &OptionsDialog::TraceLinesChanged);
    connect(m_ui->editOSI2Address, &QLineEdit::textChanged, this, &OptionsDialog::OSI2AddressChanged);
    connect(m_ui->editOSI7Address, &QLineEdit::textChanged, this, &OptionsDialog::OSI7AddressChanged);
    m_okButton = m_ui->btOkCancel->button(QDialogButtonBox::Ok);
    m_okButton->setText(tr("&OK"));
    m_ui->btOkCancel->button(QDialogButtonBox::Cancel)->setText(tr("&Cancel"));
    // A stored value outside a field's range greys OK from the start, with the hint saying why.
    UpdateOk();

    // The port list only fills in the device name; typing any name works as before.
    connect(m_ui->comboBoxPorts, &QComboBox::activated, this,
            [this](int index)
            { m_ui->lineDevicename->setText(m_ui->comboBoxPorts->itemData(index).toString()); });
    // This does not loop: picking a port sets the name, the changed name selects the matching
    // item, and selecting an item from code does not emit activated, which is reserved for the
    // user's choice.
    connect(m_ui->lineDevicename, &QLineEdit::textChanged, this, [this] { MatchPortToDeviceName(); });
    connect(m_ui->pbRefreshPorts, &QPushButton::clicked, this,
            [this] { ShowPorts(CSerialPortList::Present()); });
    // The stored device name was loaded before textChanged was connected, so the list has not been
    // matched to it yet.
    MatchPortToDeviceName();
    // Runs last, since it finds the labels among the dialog's children and has to meet those that
    // AddGeneralPage and AddExtraDelayRow created.
    NameFieldsByTheirLabels();
}

void OptionsDialog::NameFieldsByTheirLabels()
{
    // A screen reader names a combo box by its current item; the label beside it is what it is.
    m_ui->lblCyclePeriod->setBuddy(m_ui->comboBoxCyclePeriod);
    m_ui->lblBaudrateFirmware->setBuddy(m_ui->comboBoxBaudrateFirmware);
    // A name that is already set wins, as with the trace lines field. text() returns a copy, so
    // removing the ampersand turns "&Language" into "Language" for the screen reader while the
    // visible label keeps its shortcut.
    for (QLabel* label : findChildren<QLabel*>())
    {
        QWidget* field = label->buddy();
        if (field && field->accessibleName().isEmpty())
            field->setAccessibleName(label->text().remove(QLatin1Char('&')));
    }
}

OptionsDialog::~OptionsDialog()
{
    // Frees just the structure of pointers; the widgets themselves are children of the dialog and
    // are deleted by Qt's parent chain.
    delete m_ui;
}

void OptionsDialog::AddExtraDelayRow()
{
    // Below the rate: what a network port adds to the answer time-outs (a local port adds nothing).
    m_extraDelaySpin = new QSpinBox(m_ui->tabInterface);
    m_extraDelaySpin->setObjectName(QStringLiteral("spinExtraDelay"));
    // Up to one minute. Like the other spin boxes, this one needs its range before LoadSettings
    // sets the stored value.
    m_extraDelaySpin->setRange(0, 60000);
    m_extraDelaySpin->setSuffix(tr(" ms"));
    m_extraDelaySpin->setToolTip(
        tr("Added to every answer time-out on a network port (rfc2217://, socket://), "
           "for the round trip to the server; a local port keeps its timing."));
    auto* label = new QLabel(tr("E&xtra delay on a network port"), m_ui->tabInterface);
    label->setObjectName(QStringLiteral("lblExtraDelay"));
    label->setBuddy(m_extraDelaySpin);
    // The row count is the index of the first row after the existing ones. It is read once, before
    // the label is added, because that grows the grid and a second reading would put the spin box
    // one row lower.
    const int row = m_ui->gridLayoutInterface->rowCount();
    m_ui->gridLayoutInterface->addWidget(label, row, 0);
    m_ui->gridLayoutInterface->addWidget(m_extraDelaySpin, row, 1, 1, 2);
}

void OptionsDialog::AddGeneralPage()
{
    // Created without a parent; addTab at the end hands the page, with all that its layouts hold,
    // to the tab widget.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabGeneral"));
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    // Each item carries the settings value as its data next to the visible text. Loading and
    // saving go by the data, so the translated first entry can change its wording without
    // affecting what is stored.
    m_languageBox = new QComboBox(page);
    m_languageBox->setObjectName(QStringLiteral("comboBoxLanguage"));
    // Each language is named in its own tongue, so it can be found whatever the current one is.
    m_languageBox->addItem(tr("System language"), QString::fromLatin1(SettingsKeys::kLanguageSystem));
    m_languageBox->addItem(QStringLiteral("English"), QString::fromLatin1(SettingsKeys::kLanguageEnglish));
    m_languageBox->addItem(QStringLiteral("Deutsch"), QString::fromLatin1(SettingsKeys::kLanguageGerman));
    auto* label = new QLabel(tr("&Language"), page);
    label->setObjectName(QStringLiteral("lblLanguage"));
    label->setBuddy(m_languageBox);
    form->addRow(label, m_languageBox);
    layout->addLayout(form);
    auto* note = new QLabel(tr("A changed language takes effect on the next start of Sarvik."), page);
    note->setObjectName(QStringLiteral("lblLanguageNote"));
    // Not wrapped: a wrapped label makes its page's height depend on the width, and the tab widget
    // then takes its height from that page alone while it is shown, so the dialog shrank on it.
    layout->addWidget(note);
    layout->addStretch();
    m_ui->tabWidge->addTab(page, QIcon(QStringLiteral(":/16x16/application")), tr("&General"));
}

void OptionsDialog::ShowPorts(const QList<SerialPortEntry>& ports)
{
    QComboBox* box = m_ui->comboBoxPorts;
    // Refresh calls this again on a filled box, so the old items go first, or each refresh would
    // list the ports twice.
    box->clear();
    for (const SerialPortEntry& port : ports)
    {
        // The text is for reading and the data is the device name: choosing an item copies the
        // data into the name field, and MatchPortToDeviceName searches by it.
        box->addItem(port.text, port.device);
        box->setItemData(box->count() - 1, port.text, Qt::ToolTipRole);
    }
    // The serial device servers used last come after the local ports.
    for (const QString& remote : m_settings.value(SettingsKeys::kInterfaceRecentRemote).toStringList())
    {
        box->addItem(tr("%1 (serial device server)").arg(remote), remote);
        box->setItemData(box->count() - 1, remote, Qt::ToolTipRole);
    }
    box->setEnabled(box->count() > 0);
    box->setPlaceholderText(box->count() == 0 ? tr("No serial port found") : tr("Choose a port to use it"));
    // Clearing the box dropped the selection, and filling an empty box can select its first item.
    // Matching again makes the box show the port that is really named, or none.
    MatchPortToDeviceName();
}

void OptionsDialog::MatchPortToDeviceName()
{
    // A name that is not in the list gives -1, which deselects the box and brings up its
    // placeholder, so a freely typed name never appears as some other port.
    m_ui->comboBoxPorts->setCurrentIndex(m_ui->comboBoxPorts->findData(m_ui->lineDevicename->text()));
}

void OptionsDialog::LoadSettings()
{
    using namespace SettingsKeys;
    m_ui->lineDevicename->setText(
        m_settings.value(kInterfaceDevice, QString::fromLatin1(kDefaultDevice)).toString());
    SelectNumber(m_ui->comboBoxBaudrate, m_settings.value(kInterfaceBaudrate, kDefaultBaudrate).toInt());
    m_extraDelaySpin->setValue(m_settings.value(kInterfaceExtraDelayMs, kDefaultExtraDelayMs).toInt());
    m_ui->groupTraceLevel->setChecked(m_settings.value(kTraceEnabled, kDefaultTraceEnabled).toBool());
    // A stored level other than the OSI 2 and raw ones, unknown numbers included, selects OSI 7.
    switch (m_settings.value(kTraceLevel, kDefaultTraceLevel).toInt())
    {
    case kTraceLevelOsi2:
        m_ui->radioTraceOSI2->setChecked(true);
        break;
    case kTraceLevelRaw:
        m_ui->radioTraceIEC870->setChecked(true);
        break;
    default:
        m_ui->radioTraceOSI7->setChecked(true);
        break;
    }
    // Going through toInt turns a stored text that is no number into 0, which lies below the
    // minimum of 10 and so greys OK. The two addresses below are shown as stored and judged by
    // their validators.
    m_ui->editTracelines->setText(QString::number(m_settings.value(kTraceLines, kDefaultTraceLines).toInt()));
    m_ui->editOSI2Address->setText(m_settings.value(kAddressOsi2, kDefaultAddressOsi2).toString());
    m_ui->editOSI7Address->setText(m_settings.value(kAddressOsi7, kDefaultAddressOsi7).toString());
    m_ui->checkBoxAssignAddress->setChecked(m_settings.value(kAddressAssign, kDefaultAddressAssign).toBool());
    SelectNumber(m_ui->comboBoxCyclePeriod,
                 m_settings.value(kFlasherCyclePeriod, kDefaultFlasherCyclePeriod).toInt());
    m_ui->spinSoftCycles->setValue(
        m_settings.value(kFlasherSoftSyncCycles, kDefaultFlasherSoftSyncCycles).toInt());
    m_ui->checkBoxOSI2Broadcast->setChecked(
        m_settings.value(kFlasherSyncOsi2Broadcast, kDefaultFlasherSyncOsi2Broadcast).toBool());
    m_ui->checkBoxOSI7Broadcast->setChecked(
        m_settings.value(kFlasherSyncOsi7Broadcast, kDefaultFlasherSyncOsi7Broadcast).toBool());
    m_ui->checkBoxIgnoreActValues->setChecked(
        m_settings.value(kBehaviorIgnoreActVal, kDefaultBehaviorIgnoreActVal).toBool());
    SelectNumber(m_ui->comboBoxBaudrateFirmware,
                 m_settings.value(kFirmwareBaudrate, kDefaultFirmwareBaudrate).toInt());
    m_ui->checkBoxWarnOldFirmware->setChecked(
        m_settings.value(kFirmwareWarnOutdated, kDefaultFirmwareWarning).toBool());
    m_ui->checkBoxWarnBaudrate->setChecked(
        m_settings.value(kFirmwareWarnBaudrate, kDefaultFirmwareWarning).toBool());
    m_ui->checkBoxWarnProgramming->setChecked(
        m_settings.value(kFirmwareWarnProgStart, kDefaultFirmwareWarning).toBool());
    m_ui->checkBoxRequireSignature->setChecked(
        m_settings.value(kFirmwareRequireSignature, kDefaultFirmwareRequireSignature).toBool());
    // Empty stands for the default folder, which the placeholder shows.
    m_ui->lineTrustedKeys->setPlaceholderText(TrustedKeysFolder::DefaultPath());
    m_ui->lineTrustedKeys->setText(m_settings.value(kFirmwareTrustedKeys).toString());
    // Searched by the stored value, not by the visible text; a value that matches no item falls
    // back to index 0, the system language.
    const int language = m_languageBox->findData(
        m_settings.value(kGeneralLanguage, QString::fromLatin1(kDefaultLanguage)).toString());
    m_languageBox->setCurrentIndex(language < 0 ? 0 : language);
    m_ui->spinRecordFileSize->setValue(
        m_settings.value(kRecordFileSizeMiB, kDefaultRecordFileSizeMiB).toInt());
    m_ui->spinRecordFileCount->setValue(m_settings.value(kRecordFileCount, kDefaultRecordFileCount).toInt());
    // Without a stored size the dialog keeps the one its layout gives it; converting a missing
    // value would yield an invalid size.
    if (m_settings.contains(kOptionsDlgSize))
        resize(m_settings.value(kOptionsDlgSize).toSize());
}

void OptionsDialog::savesettings()
{
    using namespace SettingsKeys;
    // Validated once more: OK may have been reached past a greyed button.
    if (!InvalidFields().isEmpty())
        return;
    const QString device = m_ui->lineDevicename->text();
    m_settings.setValue(kInterfaceDevice, device);
    // Local ports are left out, as ShowPorts gets those from the system. Removing the name before
    // putting it in front avoids duplicates and keeps the latest first: with A, B, C stored, using
    // C gives C, A, B. The loop then drops the oldest names beyond the limit.
    if (CDevicePort::IsNetworkName(device.toStdString()))
    {
        QStringList recent = m_settings.value(kInterfaceRecentRemote).toStringList();
        recent.removeAll(device);
        recent.prepend(device);
        while (recent.size() > kRecentRemoteCount)
            recent.removeLast();
        m_settings.setValue(kInterfaceRecentRemote, recent);
    }
    m_settings.setValue(kInterfaceBaudrate, Number(m_ui->comboBoxBaudrate->currentText()));
    m_settings.setValue(kInterfaceExtraDelayMs, m_extraDelaySpin->value());
    m_settings.setValue(kTraceEnabled, m_ui->groupTraceLevel->isChecked());
    // Mirrors the switch in LoadSettings: when neither of the two tested buttons is checked, OSI 7
    // is stored.
    const int level = m_ui->radioTraceOSI2->isChecked()     ? kTraceLevelOsi2
                      : m_ui->radioTraceIEC870->isChecked() ? kTraceLevelRaw
                                                            : kTraceLevelOsi7;
    m_settings.setValue(kTraceLevel, level);
    // The check at the top has accepted these three fields, so the 0 that Number returns for
    // unusable text cannot be stored for them.
    m_settings.setValue(kTraceLines, Number(m_ui->editTracelines->text()));
    m_settings.setValue(kAddressOsi2, Number(m_ui->editOSI2Address->text()));
    m_settings.setValue(kAddressOsi7, Number(m_ui->editOSI7Address->text()));
    m_settings.setValue(kAddressAssign, m_ui->checkBoxAssignAddress->isChecked());
    m_settings.setValue(kFlasherCyclePeriod, Number(m_ui->comboBoxCyclePeriod->currentText()));
    m_settings.setValue(kFlasherSoftSyncCycles, m_ui->spinSoftCycles->value());
    m_settings.setValue(kFlasherSyncOsi2Broadcast, m_ui->checkBoxOSI2Broadcast->isChecked());
    m_settings.setValue(kFlasherSyncOsi7Broadcast, m_ui->checkBoxOSI7Broadcast->isChecked());
    m_settings.setValue(kBehaviorIgnoreActVal, m_ui->checkBoxIgnoreActValues->isChecked());
    m_settings.setValue(kFirmwareBaudrate, Number(m_ui->comboBoxBaudrateFirmware->currentText()));
    m_settings.setValue(kFirmwareWarnOutdated, m_ui->checkBoxWarnOldFirmware->isChecked());
    m_settings.setValue(kFirmwareWarnBaudrate, m_ui->checkBoxWarnBaudrate->isChecked());
    m_settings.setValue(kFirmwareWarnProgStart, m_ui->checkBoxWarnProgramming->isChecked());
    m_settings.setValue(kFirmwareRequireSignature, m_ui->checkBoxRequireSignature->isChecked());
    // Stores the typed text and not the placeholder, so an empty field stays empty and goes on
    // meaning the default folder.
    m_settings.setValue(kFirmwareTrustedKeys, m_ui->lineTrustedKeys->text());
    m_settings.setValue(kGeneralLanguage, m_languageBox->currentData().toString());
    m_settings.setValue(kRecordFileSizeMiB, m_ui->spinRecordFileSize->value());
    m_settings.setValue(kRecordFileCount, m_ui->spinRecordFileCount->value());
    m_settings.setValue(kOptionsDlgSize, size());
}

QList<OptionsDialog::CheckedField> OptionsDialog::CheckedFields() const
{
    // The order matters: hints are joined in it, and ShowFirstInvalidField goes to the first
    // refused entry. Each name ends with its tab's title, because the field may be on a page that
    // is not showing.
    return {{m_ui->editTracelines, m_traceLinesValidator, tr("Lines in visible trace (Trace)")},
            {m_ui->editOSI2Address, m_osi2Validator, tr("OSI 2 Address (Target)")},
            {m_ui->editOSI7Address, m_osi7Validator, tr("OSI 7 (DE) Address (Target)")}};
}

QList<OptionsDialog::CheckedField> OptionsDialog::InvalidFields() const
{
    QList<CheckedField> invalid;
    for (const CheckedField& field : CheckedFields())
    {
        // validate takes text and position by reference and may alter them, so it works on copies
        // and the field stays as typed.
        QString text = field.edit->text();
        int position = 0;
        // Anything short of Acceptable is refused, which includes an empty field and a number that
        // is still too small, such as 5 trace lines.
        if (field.validator->validate(text, position) != QValidator::Acceptable)
            invalid << field;
    }
    return invalid;
}

void OptionsDialog::UpdateOk()
{
    // Every field counts, not only the one just edited: a refused value elsewhere keeps OK greyed.
    const QList<CheckedField> invalid = InvalidFields();
    QStringList why;
    // One sentence per refused field. An OSI 2 address of 200 gives "OK is not available: OSI 2
    // Address (Target) must be a number from 1 to 199."
    for (const CheckedField& field : invalid)
        why << tr("OK is not available: %1 must be a number from %2 to %3.")
                   .arg(field.name)
                   .arg(field.validator->bottom())
                   .arg(field.validator->top());
    if (m_okButton)
        m_okButton->setEnabled(invalid.isEmpty());
    m_okHint->setText(why.join(QLatin1Char(' ')));
    m_okHint->setVisible(!invalid.isEmpty());
}

bool OptionsDialog::ShowFirstInvalidField()
{
    const QList<CheckedField> invalid = InvalidFields();
    UpdateOk();
    if (invalid.isEmpty())
        return false;
    QWidget* field = invalid.first().edit;
    // The page holding the field is brought forward before the focus is set, since a field on a
    // hidden page could not be seen or typed into. Returning true tells accept to stay open.
    for (int i = 0; i < m_ui->tabWidge->count(); ++i)
        if (m_ui->tabWidge->widget(i)->isAncestorOf(field))
            m_ui->tabWidge->setCurrentIndex(i);
    field->setFocus(Qt::OtherFocusReason);
    return true;
}

void OptionsDialog::accept()
{
    // Whatever the OK button's state (a key, a script, a button enabled by other means): a refused
    // value neither closes the dialog nor is stored.
    if (ShowFirstInvalidField())
        return;
    // Closes with the accepted result but stores nothing itself; storing hangs on the button box's
    // accepted signal, which runs savesettings.
    QDialog::accept();
}

// This slot and the two below ignore the new text, because UpdateOk reads all three fields afresh.
void OptionsDialog::TraceLinesChanged(QString)
{
    UpdateOk();
}

void OptionsDialog::OSI2AddressChanged(QString)
{
    UpdateOk();
}

void OptionsDialog::OSI7AddressChanged(QString)
{
    UpdateOk();
}
