/*
 * A label that puts its text, freed of prefix and spaces, on the clipboard. A click and the copy
 * keys both go through CopyToClipboard, which stores the confirmation that the tooltip then shows.
 */
#include "app/copy2clipboardlabel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QToolTip>

CCopy2ClipboardLabel::CCopy2ClipboardLabel(QWidget* parent) : QLabel(parent)
{
    setToolTip(tr("The device's unique identifier; a click copies it to the clipboard, and so does Ctrl+C "
                  "when it has the focus"));
    // Reachable by Tab, so the identifier can be copied without a mouse.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Unique identifier of the device"));
}

// An empty label gives false, leaves the clipboard alone and emits nothing.
bool CCopy2ClipboardLabel::CopyToClipboard()
{
    QString uid = text();
    if (uid.isEmpty())
        return false;
    // "UID: 12 34" is copied as "1234"; the label itself keeps its text.
    uid.remove(QStringLiteral("UID:"), Qt::CaseSensitive);
    uid.remove(QLatin1Char(' '));
    QGuiApplication::clipboard()->setText(uid);
    m_confirmation = tr("Copied to the clipboard: %1").arg(uid);
    emit Copied(m_confirmation);
    return true;
}

void CCopy2ClipboardLabel::mousePressEvent(QMouseEvent* event)
{
    // Accepted even when there is nothing to copy, so the click does not travel on to the parent
    // widget.
    event->accept();
    // Nothing else on the screen changes: say that it worked.
    if (CopyToClipboard())
        QToolTip::showText(event->globalPosition().toPoint(), m_confirmation, this);
}

void CCopy2ClipboardLabel::keyPressEvent(QKeyEvent* event)
{
    const bool copy = event->matches(QKeySequence::Copy) || event->key() == Qt::Key_Space ||
                      event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!copy)
    {
        // Other keys keep their usual handling.
        QLabel::keyPressEvent(event);
        return;
    }
    event->accept();
    // A key press has no pointer position, so the tooltip appears at the label's lower left
    // corner.
    if (CopyToClipboard())
        QToolTip::showText(mapToGlobal(rect().bottomLeft()), m_confirmation, this);
}

void CCopy2ClipboardLabel::paintEvent(QPaintEvent* event)
{
    // The text is painted first, so that the focus frame lies on top of it.
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

QString CCopy2ClipboardLabel::Confirmation() const
{
    return m_confirmation;
}
