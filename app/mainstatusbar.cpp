#include "app/mainstatusbar.h"

#include "app/copy2clipboardlabel.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace
{
// Between two fields of the bar, and the bar's own margins left and right (with room to spare: a
// field that is a few pixels short clips its last letters).
constexpr int kFieldSpacing = 8;
constexpr int kBarMargins = 16;
} // namespace

MainStatusBar::MainStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setObjectName(QStringLiteral("statusBar"));
    // Left: the messages, the link's first; each takes room only while it has something to say.
    m_linkStatus = NewField("lblLinkStatus", 1);
    m_linkStatus->setIndent(6);
    m_confirmation = NewField("lblConfirmation", 1);
    m_confirmationTimer = NewClearTimer(m_confirmation);
    m_traceStatus = NewField("lblTraceStatus", 1);
    m_traceStatusTimer = NewClearTimer(m_traceStatus);
    m_commandStatus = NewField("lblCommandStatus", 1);
    m_commandStatusTimer = NewClearTimer(m_commandStatus);

    // Right: identifier, versions, port settings, link icon. The identifier no longer stretches: an
    // empty one took the whole width from the messages.
    m_uid = new CCopy2ClipboardLabel;
    m_uid->setObjectName(QStringLiteral("lblUID"));
    m_uid->hide();
    connect(m_uid, &CCopy2ClipboardLabel::Copied, this, &MainStatusBar::Message);
    m_version = new QLabel;
    m_version->setObjectName(QStringLiteral("lblVersion"));
    m_version->setAccessibleName(tr("Device versions"));
    m_version->hide();
    m_linkSettings = new QLabel;
    m_linkSettings->setObjectName(QStringLiteral("lblLinkSettings"));
    m_linkSettings->hide();
    m_connection = new QLabel;
    m_connection->setObjectName(QStringLiteral("lblConnection"));
    addPermanentWidget(m_uid, 0);
    addPermanentWidget(m_version, 0);
    addPermanentWidget(m_linkSettings, 0);
    addPermanentWidget(m_connection, 0);

    m_disconnectedPixmap = QPixmap(QStringLiteral(":/16x16/disconnected"));
    m_connectedPixmap = QPixmap(QStringLiteral(":/16x16/connected"));
    m_offlinePixmap = style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16);
    SetLinkUp(false);
}

QLabel* MainStatusBar::NewField(const char* name, int stretch)
{
    auto* label = new QLabel;
    label->setObjectName(QLatin1String(name));
    label->setMinimumWidth(1); // a narrow window clips the text instead of growing
    label->hide();
    addWidget(label, stretch);
    return label;
}

QTimer* MainStatusBar::NewClearTimer(QLabel* label)
{
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, label,
            [this, label]
            {
                label->clear();
                label->setToolTip(QString());
                label->hide();
                ShowTraceStatusBehindConfirmation();
            });
    return timer;
}

void MainStatusBar::Show(QLabel* label, QTimer* timer, const QString& text, int timeoutMs)
{
    label->setText(text);
    label->setToolTip(text);
    label->setAccessibleName(text);
    label->setVisible(!text.isEmpty());
    if (!timer)
        return;
    if (timeoutMs > 0 && !text.isEmpty())
        timer->start(timeoutMs);
    else
        timer->stop();
}

void MainStatusBar::SetLinkUp(bool bUp)
{
    m_linkUp = bUp;
    if (m_offline)
    {
        m_connection->setPixmap(m_offlinePixmap);
        m_connection->setToolTip(tr("Offline: %1 is shown, not the device").arg(m_offlineWhat));
    }
    else
    {
        m_connection->setPixmap(bUp ? m_connectedPixmap : m_disconnectedPixmap);
        m_connection->setToolTip(bUp ? tr("Link up: the device answers") : tr("Link down"));
    }
    m_connection->setAccessibleName(m_connection->toolTip());
    if (!bUp)
    {
        SetUID(QString());
        SetVersionText(QString());
    }
}

void MainStatusBar::SetOffline(bool bOffline, const QString& qstrWhat)
{
    m_offline = bOffline;
    m_offlineWhat = qstrWhat;
    SetLinkUp(m_linkUp);
}

void MainStatusBar::SetUID(const QString& qstrUID)
{
    m_uid->setText(qstrUID);
    m_uid->setVisible(!qstrUID.isEmpty());
}

void MainStatusBar::SetVersionText(const QString& qstrText)
{
    m_version->setText(qstrText);
    m_version->setVisible(!qstrText.isEmpty());
}

void MainStatusBar::SetLinkSettings(const QString& qstrText, const QString& qstrToolTip)
{
    m_linkSettings->setText(qstrText);
    m_linkSettings->setToolTip(qstrToolTip);
    m_linkSettings->setVisible(!qstrText.isEmpty());
}

void MainStatusBar::SetLinkStatus(const QString& qstrText)
{
    const bool changed = qstrText != m_linkStatus->toolTip();
    m_linkStatusText.clear();
    m_linkStatusName.clear();
    Show(m_linkStatus, nullptr, qstrText, 0);
    if (changed && !qstrText.isEmpty())
        emit Message(qstrText);
}

void MainStatusBar::SetLinkStatus(const QString& qstrText, const QString& qstrName)
{
    const QString whole = qstrText.arg(qstrName);
    const bool changed = whole != m_linkStatus->toolTip();
    m_linkStatusText = qstrText;
    m_linkStatusName = qstrName;
    Show(m_linkStatus, nullptr, whole, 0);
    FitLinkStatus();
    if (changed && !whole.isEmpty())
        emit Message(whole);
}

void MainStatusBar::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    FitLinkStatus();
}

void MainStatusBar::FitLinkStatus()
{
    if (m_linkStatusText.isEmpty())
        return;
    if (!isVisible())
    {
        // Not laid out yet: the first resize on showing fits it.
        m_linkStatus->setText(m_linkStatus->toolTip());
        return;
    }
    // The room is what the bar leaves beside every other field it shows (their own widths, the
    // spacing between them, the size grip and the margins); the words of the text keep theirs.
    int others = 0;
    const QList<QWidget*> fields{m_confirmation, m_traceStatus,  m_commandStatus, m_uid,
                                 m_version,      m_linkSettings, m_connection};
    for (QWidget* field : fields)
    {
        if (!field->isHidden())
            others += field->sizeHint().width() + kFieldSpacing;
    }
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    {
        if (child->inherits("QSizeGrip") && !child->isHidden())
            others += child->sizeHint().width();
    }
    const QFontMetrics metrics = m_linkStatus->fontMetrics();
    const int words = metrics.horizontalAdvance(m_linkStatusText.arg(QString()));
    const int room = width() - others - kFieldSpacing - 2 * m_linkStatus->indent() - kBarMargins - words;
    // Some of the name is kept however narrow the window: its start and end say which port it is.
    const int nameRoom = std::max(room, metrics.horizontalAdvance(QStringLiteral("/dev/tty…")));
    const QString text =
        m_linkStatusText.arg(metrics.elidedText(m_linkStatusName, Qt::ElideMiddle, nameRoom));
    m_linkStatus->setText(text);
    m_linkStatus->setAccessibleName(m_linkStatus->toolTip());
}

QString MainStatusBar::LinkStatus() const
{
    return m_linkStatus->text();
}

void MainStatusBar::ShowConfirmation(const QString& qstrText, int timeoutMs)
{
    Show(m_confirmation, m_confirmationTimer, qstrText, timeoutMs);
    ShowTraceStatusBehindConfirmation();
    if (!qstrText.isEmpty())
        emit Message(qstrText);
}

QString MainStatusBar::Confirmation() const
{
    return m_confirmation->text();
}

void MainStatusBar::ShowTraceStatusBehindConfirmation()
{
    // One place for both: a confirmation covers the trace's state (a paused trace updates its count
    // several times a second, which would push the confirmation out of view or off the bar); the
    // state is back when the confirmation goes.
    m_traceStatus->setVisible(!m_traceStatus->text().isEmpty() && m_confirmation->text().isEmpty());
}

void MainStatusBar::ShowTraceStatus(const QString& qstrText, int timeoutMs)
{
    Show(m_traceStatus, m_traceStatusTimer, qstrText, timeoutMs);
    ShowTraceStatusBehindConfirmation();
    // A paused trace counts its waiting rows in the same text many times a second: the log gets the
    // pause once, not every count.
    const QString kind = qstrText.section(QLatin1Char(':'), 0, 0);
    if (qstrText.isEmpty() || (timeoutMs == 0 && kind == m_traceStatusLogged))
        return;
    m_traceStatusLogged = timeoutMs == 0 ? kind : QString();
    emit Message(qstrText);
}

void MainStatusBar::ShowCommandNotSent(const QString& qstrText)
{
    Show(m_commandStatus, m_commandStatusTimer, qstrText, kCommandNotSentMs);
    if (!qstrText.isEmpty())
        emit Message(qstrText);
}
