/*
 * Fills the dialog from its generated form, which the dialog owns and deletes itself.
 */
#include "app/aboutdialog.h"

#include "ui_aboutdialog.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), m_ui(new Ui::AboutDialog)
{
    m_ui->setupUi(this);
}

AboutDialog::~AboutDialog()
{
    delete m_ui;
}

void AboutDialog::SetVersionText(const QString& text)
{
    m_ui->lblVersion->setText(text);
}
