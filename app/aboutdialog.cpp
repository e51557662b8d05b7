#include "app/aboutdialog.h"

#include "settings/appidentity.h"
#include "ui_aboutdialog.h"

#include <QLabel>

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), m_ui(new Ui::AboutDialog)
{
    m_ui->setupUi(this);
    // Beside the program's own version line, the release this build is (the project's version, the
    // one sarvik --version and the tools print).
    auto* release = new QLabel(tr("Sarvik release %1").arg(QString::fromLatin1(AppIdentity::kVersion)), this);
    release->setObjectName(QStringLiteral("lblRelease"));
    release->setAlignment(Qt::AlignCenter);
    m_ui->verticalLayoutText->insertWidget(m_ui->verticalLayoutText->indexOf(m_ui->lblVersion) + 1, release);
}

AboutDialog::~AboutDialog()
{
    delete m_ui;
}

void AboutDialog::SetVersionText(const QString& text)
{
    m_ui->lblVersion->setText(text);
}
