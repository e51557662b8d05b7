#include "app/copy2clipboardlabel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>

CCopy2ClipboardLabel::CCopy2ClipboardLabel(QWidget* parent) : QLabel(parent) {}

void CCopy2ClipboardLabel::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    QString uid = text();
    if (uid.isEmpty())
        return;
    uid.remove(QStringLiteral("UID:"), Qt::CaseSensitive);
    uid.remove(QLatin1Char(' '));
    QGuiApplication::clipboard()->setText(uid);
}
