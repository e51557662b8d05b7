#include "app/focusringstyle.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <QWidget>

namespace
{
constexpr qreal kRingWidth = 2.0;
constexpr qreal kRingRadius = 2.0;

void DrawRing(const QStyleOption& option, const QRect& rect, QPainter* painter)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPen pen(option.palette.color(QPalette::Active, QPalette::Highlight), kRingWidth);
    pen.setStyle(Qt::DotLine);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const qreal inset = kRingWidth / 2;
    painter->drawRoundedRect(QRectF(rect).adjusted(inset, inset, -inset, -inset), kRingRadius, kRingRadius);
    painter->restore();
}
} // namespace

CFocusRingStyle::CFocusRingStyle() : QProxyStyle(QApplication::style()->name()) {}

void CFocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const
{
    if (element == PE_FrameFocusRect && option)
        DrawRing(*option, option->rect, painter);
    else
        QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void CFocusRingStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const
{
    SubElement ring = SE_PushButtonFocusRect;
    switch (element)
    {
    case CE_PushButton:
        ring = SE_PushButtonFocusRect;
        break;
    case CE_CheckBox:
        ring = SE_CheckBoxFocusRect;
        break;
    case CE_RadioButton:
        ring = SE_RadioButtonFocusRect;
        break;
    default:
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!button || !(button->state & State_HasFocus))
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // Drawn without its focus by the base style (which would show it only after a keyboard move, and
    // then like the default button's outline), with the ring on top.
    QStyleOptionButton unfocused = *button;
    unfocused.state &= ~State_HasFocus;
    QProxyStyle::drawControl(element, &unfocused, painter, widget);
    DrawRing(*button, subElementRect(ring, button, widget), painter);
}

void CFocusRingStyle::Apply(QWidget* root)
{
    // A widget does not own its style; the one instance lives as long as the application.
    static QPointer<CFocusRingStyle> style;
    if (!style)
    {
        style = new CFocusRingStyle;
        style->setParent(qApp);
    }
    // A widget's style does not pass on to its children by itself.
    root->setStyle(style);
    for (QWidget* child : root->findChildren<QWidget*>())
        child->setStyle(style);
}
