#pragma once
// OptionsDialog: the one place where the user edits the settings. It shows every key except the
// window geometry and the firmware directory when it opens and writes them all back, in the order
// of the key list, when it is closed with OK; Cancel writes nothing. Beside the free-text device
// name it offers the serial ports this machine has.
//
// Threads: GUI thread only; the settings are read and written through m_settings.

#include <QDialog>
#include <QList>
#include <QSettings>

namespace Ui
{
class OptionsDialog;
}
class QComboBox;
class QSpinBox;
class QIntValidator;
class QLabel;
class QLineEdit;
class QPushButton;
struct SerialPortEntry;

class OptionsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit OptionsDialog(QWidget* parent = nullptr);
    ~OptionsDialog() override;

    // Fills the port list (the constructor and Refresh list what the machine has now).
    void ShowPorts(const QList<SerialPortEntry>& ports);

private slots:
    // Writes every key from the widgets (connected to OK after the dialog's own accept).
    void savesettings();
    // Each enables OK exactly when its own field's validator accepts the new text.
    void TraceLinesChanged(QString qstrData);
    void OSI2AddressChanged(QString qstrData);
    void OSI7AddressChanged(QString qstrData);

private:
    void LoadSettings();
    // `field` names the edited field in the hint below the pages while OK is greyed.
    void EnableOkFor(QIntValidator* validator, QString text, const QString& field);
    // General: the language of the next start (General/language).
    void AddGeneralPage();
    void AddExtraDelayRow();
    // Selects the port entry whose device is the device name, or none.
    void MatchPortToDeviceName();

    Ui::OptionsDialog* m_ui;
    QSettings m_settings;
    QIntValidator* m_traceLinesValidator = nullptr;
    QIntValidator* m_osi2Validator = nullptr;
    QIntValidator* m_osi7Validator = nullptr;
    QPushButton* m_okButton = nullptr;
    QComboBox* m_languageBox = nullptr;
    QSpinBox* m_extraDelaySpin = nullptr; // interface/extradelayms, on the Interface page
    QLabel* m_okHint = nullptr;
};
