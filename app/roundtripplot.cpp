/*
 * Paints a line chart from a stored list of points, each an age in seconds and a duration in
 * milliseconds. SetSamples replaces the list and schedules a repaint; paintEvent then asks ScaleMs
 * for the top of the vertical axis, sizes the left margin from that label's width and maps the
 * samples into the rectangle that remains. Nothing is cached between paints, so scale, margins and
 * colours follow the current samples, font and palette.
 */
#include "app/roundtripplot.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kMinScaleMs = 50.0; // a quiet line is not drawn as a mountain range
constexpr int kMargin = 4;
constexpr int kTimeGridSeconds = 10;
constexpr double kDotRadius = 1.5;
} // namespace

CRoundTripPlot::CRoundTripPlot(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("plotRoundTrips"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setToolTip(tr("Round trips of the last minute"));
}

void CRoundTripPlot::SetSamples(const QVector<QPointF>& samples)
{
    m_samples = samples;
    update();
}

double CRoundTripPlot::ScaleMs() const
{
    // Starting from the minimum keeps the logarithm below defined even for an empty list.
    double top = kMinScaleMs;
    for (const QPointF& s : m_samples)
        if (s.x() <= kSpanSeconds)
            top = std::max(top, s.y());
    // Round up to 1, 2 or 5 times a power of ten, so the grid lines fall on plain numbers.
    const double power = std::pow(10.0, std::floor(std::log10(top)));
    // A top of 130 has power 100 and becomes 200; 730 passes 500 and becomes 1000; the minimum of
    // 50 has power 10 and stays 50.
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (top <= step * power)
            return step * power;
    return 10.0 * power;
}

QSize CRoundTripPlot::sizeHint() const
{
    return {260, 110};
}

QSize CRoundTripPlot::minimumSizeHint() const
{
    return {160, 90};
}

void CRoundTripPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    painter.fillRect(rect(), pal.base());

    const QFontMetrics fm(font());
    const double scale = ScaleMs();
    const QString topText = tr("%1 ms").arg(scale);
    const int left = kMargin + fm.horizontalAdvance(topText) + kMargin;
    // Half a text line is kept free above, because the top label is centred on the upper edge, and
    // a full line below for the time labels.
    const QRectF area(left, kMargin + fm.height() / 2.0, width() - left - kMargin,
                      height() - 2 * kMargin - fm.height() * 1.5);
    if (area.width() <= 0 || area.height() <= 0)
        return;

    // Frame, the scale's top and middle, and a line every ten seconds.
    QColor grid = pal.color(QPalette::Text);
    grid.setAlpha(50);
    painter.setPen(grid);
    painter.drawRect(area);
    painter.drawLine(QPointF(area.left(), area.center().y()), QPointF(area.right(), area.center().y()));
    // The loop stops short of 60 because the frame's left edge already marks it; 10 seconds lies a
    // sixth of the width from the right.
    for (int s = kTimeGridSeconds; s < int(kSpanSeconds); s += kTimeGridSeconds)
    {
        const double x = area.right() - area.width() * s / kSpanSeconds;
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    painter.setPen(pal.color(QPalette::Text));
    painter.drawText(QRectF(kMargin, area.top() - fm.height() / 2.0, left - 2 * kMargin, fm.height()),
                     Qt::AlignRight | Qt::AlignVCenter, topText);
    painter.drawText(QRectF(kMargin, area.bottom() - fm.height() / 2.0, left - 2 * kMargin, fm.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0"));
    painter.drawText(QRectF(area.left(), area.bottom(), area.width(), fm.height() * 1.2),
                     Qt::AlignLeft | Qt::AlignBottom, tr("-60 s"));
    painter.drawText(QRectF(area.left(), area.bottom(), area.width(), fm.height() * 1.2),
                     Qt::AlignRight | Qt::AlignBottom, tr("now"));

    QPainterPath path;
    QVector<QPointF> dots;
    for (const QPointF& s : m_samples)
    {
        // A skipped sample leaves no gap: the line joins its drawn neighbours.
        if (s.x() > kSpanSeconds || s.x() < 0)
            continue;
        // Age 0 falls on the right edge and 60 on the left. Widget coordinates grow downwards, so
        // 100 ms on a scale of 200 is half the height above the bottom.
        const QPointF p(area.right() - area.width() * s.x() / kSpanSeconds,
                        area.bottom() - area.height() * std::min(s.y(), scale) / scale);
        if (path.elementCount() == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
        dots << p;
    }
    const QColor ink = pal.color(QPalette::Highlight);
    // The clip is wider than the frame by one dot radius, so that dots on an edge are drawn whole.
    painter.setClipRect(area.adjusted(-kDotRadius, -kDotRadius, kDotRadius, kDotRadius));
    painter.setPen(QPen(ink, 1));
    // The path must be drawn before the brush is set, or the area under the line would be filled
    // too.
    painter.drawPath(path);
    painter.setBrush(ink);
    // With a single sample the path has no segment to draw, and its dot is all that shows.
    for (const QPointF& p : dots)
        painter.drawEllipse(p, kDotRadius, kDotRadius);
}
