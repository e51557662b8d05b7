#pragma once
// CKeyModPushButton: a push button that tells a click with Shift or with Ctrl held apart from a plain
// one. The remote-control dialog uses it for the yellow lamp, which so carries three commands.
//
// Threads: GUI thread only.

#include <QPushButton>

class CKeyModPushButton : public QPushButton
{
    Q_OBJECT
public:
    explicit CKeyModPushButton(QWidget* parent = nullptr);

signals:
    void clickedWithShift();
    void clickedWithCtrl();

protected:
    // Exactly Shift: clickedWithShift(); exactly Ctrl: clickedWithCtrl(); neither emits clicked().
    // Any other combination, none included, is an ordinary release.
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Space released with exactly Shift or exactly Ctrl: the same two signals, no clicked().
    void keyReleaseEvent(QKeyEvent* event) override;
};
