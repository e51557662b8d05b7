#pragma once
// CFocusRingStyle: the application's style, with the keyboard focus always in view. Fusion draws
// the focus frame only after the focus was moved by keyboard, so a dialog opened by mouse shows no
// sign of which button Space would press. This style draws the frame whenever a widget has the
// focus, as a dotted ring in the palette's highlight colour, apart from the default button's outline.
//
// Threads: GUI thread only.

#include <QProxyStyle>

class CFocusRingStyle : public QProxyStyle
{
    Q_OBJECT
public:
    // Over the style the application uses (by its name).
    CFocusRingStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

    // Gives `root` and all its children this style (one instance, owned by the application).
    static void Apply(QWidget* root);
};
