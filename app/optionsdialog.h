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

public slots:
    // Closes with OK only when every checked field is valid; otherwise shows the first refused one.
    void accept() override;

private slots:
    // Writes every key from the widgets (connected to OK after the dialog's own accept).
    void savesettings();
    // Each re-checks every validated field: OK is enabled exactly when all of them are acceptable.
    void TraceLinesChanged(QString qstrData);
    void OSI2AddressChanged(QString qstrData);
    void OSI7AddressChanged(QString qstrData);

private:
    // A line edit with its validator and the name the hint below the pages gives it.
    struct CheckedField
    {
        QLineEdit* edit;
        QIntValidator* validator;
        QString name;
    };
    QList<CheckedField> CheckedFields() const;
    QList<CheckedField> InvalidFields() const;
    // OK and the hint follow the validity of every checked field.
    void UpdateOk();
    // Shows the page of the first refused field and focuses it; false when every field is valid.
    bool ShowFirstInvalidField();
    void LoadSettings();
    // Each field with a label is named by it for screen readers (not by its value).
    void NameFieldsByTheirLabels();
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
