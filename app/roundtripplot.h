#pragma once
// CRoundTripPlot: a small chart of the round trips of the last minute, drawn with QPainter: time on
// the horizontal axis (one minute ago on the left, now on the right), milliseconds upwards, one dot
// per exchange joined by a line. The scale grows with the largest round trip shown.
//
// Threads: GUI thread only. Nothing is guarded.

#include <QPointF>
#include <QVector>
#include <QWidget>

class CRoundTripPlot : public QWidget
{
    Q_OBJECT
public:
    // The span shown, in seconds.
    static constexpr double kSpanSeconds = 60.0;

    explicit CRoundTripPlot(QWidget* parent = nullptr);

    // Points as (seconds before now, milliseconds), oldest first; those older than the span are not drawn.
    void SetSamples(const QVector<QPointF>& samples);
    const QVector<QPointF>& Samples() const { return m_samples; }
    // The top of the vertical scale in milliseconds for the samples shown.
    double ScaleMs() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVector<QPointF> m_samples;
};
