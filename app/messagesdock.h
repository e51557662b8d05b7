#pragma once
// MessagesDock (View > Messages): the log of what the window said while the program runs: every
// status message, warning, refused command and link event, each with the time of day, in the
// user's language. The texts can be selected and copied (Ctrl+C, the context menu); the oldest go
// once kMaxMessages are kept. Nothing is written to disk.
//
// Threads: GUI thread only.

#include <QDockWidget>
#include <QStringList>
#include <QTime>

class QPlainTextEdit;

class MessagesDock : public QDockWidget
{
    Q_OBJECT
public:
    explicit MessagesDock(QWidget* parent = nullptr);

    // The lines kept, oldest first ("12:03:04  text").
    QStringList Lines() const;

    static constexpr int kMaxMessages = 1000;

public slots:
    // Appends one message stamped with the current time; empty texts are not logged.
    void Add(const QString& qstrText);
    // The same with a given time (tests, and messages that happened a moment before).
    void AddAt(const QTime& time, const QString& qstrText);

private:
    QPlainTextEdit* m_text = nullptr;
};
