#include "device/control/keymodpushbutton.h"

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
