/*
 * Ties OK to accept while Escape still rejects; ShowAgain reads the box, not the result, so its
 * answer is the same either way.
 */
#include "firmware/window/warningdialog.h"

#include "ui_warndialog.h"

CWarningDialog::CWarningDialog(QWidget* parent) : QDialog(parent), m_ui(new Ui::WarnDialog)
{
    m_ui->setupUi(this);
    connect(m_ui->btOk, &QPushButton::clicked, this, &QDialog::accept);
}

CWarningDialog::~CWarningDialog()
{
    delete m_ui;
}

void CWarningDialog::SetText(const QString& text)
{
    m_ui->lblWarnText->setText(text);
    adjustSize();
}

bool CWarningDialog::ShowAgain() const
{
    return !m_ui->checkBoxHide->isChecked();
}
