#pragma once
// CCopy2ClipboardLabel: the status-bar label with the device's unique identifier ("UID: ..."). A
// mouse press puts the bare identifier on the clipboard and confirms it in a tool tip.
//
// Threads: GUI thread only.

#include <QLabel>

class CCopy2ClipboardLabel : public QLabel
{
    Q_OBJECT
public:
    explicit CCopy2ClipboardLabel(QWidget* parent = nullptr);
    // What the last copy said in its tool tip (empty before the first).
    QString Confirmation() const;

protected:
    // Any button: the text without "UID:" and without blanks goes to the clipboard; nothing when empty.
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString m_confirmation;
};
