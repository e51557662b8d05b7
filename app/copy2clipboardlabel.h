#pragma once
// CCopy2ClipboardLabel: the status-bar label with the device's unique identifier ("UID: ..."). A
// mouse press, or Ctrl+C, Space or Enter while it has the keyboard focus (Tab reaches it while it
// shows an identifier), puts the bare identifier on the clipboard and confirms it in a tool tip.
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
    // The bare identifier to the clipboard; false (and nothing copied) while the label is empty.
    bool CopyToClipboard();

signals:
    // The identifier went to the clipboard; the text says so.
    void Copied(const QString& qstrConfirmation);

protected:
    // Any button: the text without "UID:" and without blanks goes to the clipboard; nothing when empty.
    void mousePressEvent(QMouseEvent* event) override;
    // Ctrl+C, Space, Enter: the same copy.
    void keyPressEvent(QKeyEvent* event) override;
    // The frame of the keyboard focus.
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_confirmation;
};
