#pragma once
// AboutDialog: the program's name, logo, version, the release of the build and the maker's line.
// GUI thread only.

#include <QDialog>

namespace Ui
{
class AboutDialog;
}

class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    // The text of the version line (the form holds only a placeholder).
    void SetVersionText(const QString& text);

private:
    Ui::AboutDialog* m_ui;
};
