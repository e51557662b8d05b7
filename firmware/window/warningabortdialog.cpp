/*
 * Turns the two buttons into the dialog's accept and reject results and keeps Enter on Abort: the
 * constructor sets that default, and showEvent sets it again with the focus at each showing.
 */
#include "firmware/window/warningabortdialog.h"

#include "ui_warnabortdialog.h"

#include <QShowEvent>

CWarningAbortDialog::CWarningAbortDialog(QWidget* parent) : QDialog(parent), m_ui(new Ui::WarnAbortDialog)
{
    m_ui->setupUi(this);
    connect(m_ui->btContinue, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->pbAbort, &QPushButton::clicked, this, &QDialog::reject);
    // A focused push button becomes the dialog's default: Continue must never be Enter's button.
    m_ui->btContinue->setAutoDefault(false);
    m_ui->pbAbort->setDefault(true);
}

void CWarningAbortDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_ui->pbAbort->setDefault(true);
    m_ui->pbAbort->setFocus(Qt::OtherFocusReason);
}

CWarningAbortDialog::~CWarningAbortDialog()
{
    delete m_ui;
}

void CWarningAbortDialog::SetText(const QString& text)
{
    m_ui->lblWarnText->setText(text);
    adjustSize();
}

bool CWarningAbortDialog::ShowAgain() const
{
    return !m_ui->checkBoxHide->isChecked();
}

void CWarningAbortDialog::SetShowAgainOffered(bool offered)
{
    m_ui->checkBoxHide->setVisible(offered);
    // ShowAgain reads the box even while it is hidden, so a tick left from before would make it
    // return false with no box in sight to untick.
    if (!offered)
        m_ui->checkBoxHide->setChecked(false);
    adjustSize();
}
