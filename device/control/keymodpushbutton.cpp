#include "device/control/keymodpushbutton.h"

#include <QKeyEvent>
#include <QMouseEvent>

CKeyModPushButton::CKeyModPushButton(QWidget* parent) : QPushButton(parent) {}

void CKeyModPushButton::mouseReleaseEvent(QMouseEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers != Qt::ShiftModifier && modifiers != Qt::ControlModifier)
    {
        QPushButton::mouseReleaseEvent(event);
        return;
    }
    // The toolkit's release handling is skipped so that clicked() stays silent; it would also have
    // released the button, so do that here, or it would stay drawn pressed until the next click.
    setDown(false);
    event->accept();
    if (modifiers == Qt::ShiftModifier)
        emit clickedWithShift();
    else
        emit clickedWithCtrl();
}

void CKeyModPushButton::keyReleaseEvent(QKeyEvent* event)
{
    // Space on the focused button is its click from the keyboard; Shift or Ctrl with it are the
    // modified clicks. The press made the button down; release it without clicked().
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool modified = modifiers == Qt::ShiftModifier || modifiers == Qt::ControlModifier;
    if (event->key() != Qt::Key_Space || event->isAutoRepeat() || !modified || !isDown())
    {
        QPushButton::keyReleaseEvent(event);
        return;
    }
    setDown(false);
    event->accept();
    if (modifiers == Qt::ShiftModifier)
        emit clickedWithShift();
    else
        emit clickedWithCtrl();
}
