/*
 * A press reduces the label's text to the bare identifier, copies it and keeps the confirmation
 * for Confirmation to return.
 */
#include "app/copy2clipboardlabel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QToolTip>

CCopy2ClipboardLabel::CCopy2ClipboardLabel(QWidget* parent) : QLabel(parent)
{
    setToolTip(tr("The device's unique identifier; a click copies it to the clipboard"));
}

void CCopy2ClipboardLabel::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    QString uid = text();
    if (uid.isEmpty())
        return;
    // "UID: 12 AB" becomes " 12 AB" here and "12AB" after the next line; the label itself keeps
    // its text.
    uid.remove(QStringLiteral("UID:"), Qt::CaseSensitive);
    uid.remove(QLatin1Char(' '));
    QGuiApplication::clipboard()->setText(uid);
    // Nothing else on the screen changes: say that it worked.
    m_confirmation = tr("Copied to the clipboard: %1").arg(uid);
    QToolTip::showText(event->globalPosition().toPoint(), m_confirmation, this);
}

QString CCopy2ClipboardLabel::Confirmation() const
{
    return m_confirmation;
}
