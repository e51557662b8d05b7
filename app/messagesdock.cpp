/*
 * Keeps a bounded, read-only text log in a dock: Add stamps a text with the current time and
 * passes it to AddAt, which appends it as one line, and Lines splits the same widget's text again,
 * so no second list has to be kept in step.
 */
#include "app/messagesdock.h"

#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollBar>

MessagesDock::MessagesDock(QWidget* parent) : QDockWidget(tr("Messages"), parent)
{
    setObjectName(QStringLiteral("dockMessages"));
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("textMessages"));
    m_text->setReadOnly(true);
    // Read-only, but selectable and copyable by keyboard as well as by mouse.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setMaximumBlockCount(kMaxMessages);
    m_text->setAccessibleName(tr("Messages"));
    m_text->setAccessibleDescription(tr("What the window said while the program runs, newest last"));
    setWidget(m_text);
}

void MessagesDock::Add(const QString& qstrText)
{
    AddAt(QTime::currentTime(), qstrText);
}

void MessagesDock::AddAt(const QTime& time, const QString& qstrText)
{
    if (qstrText.trimmed().isEmpty())
        return;
    QScrollBar* bar = m_text->verticalScrollBar();
    // Must be read before the append, which can raise the maximum: the view follows new messages
    // if it stood at the end, while a user who has scrolled up keeps the place.
    const bool atEnd = bar->value() == bar->maximum();
    // One line each: a text with line breaks (a message box's) keeps them as blanks.
    QString text = qstrText;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_text->appendPlainText(QLocale().toString(time, QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") +
                            text);
    if (atEnd)
        bar->setValue(bar->maximum());
}

QStringList MessagesDock::Lines() const
{
    return m_text->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
