#pragma once
// LineStatisticsDock: the "Line Statistics" dock window of the main window. It shows the counters of
// the device layer's CLineStatistics: telegrams sent and received by kind, response time-outs,
// repetitions, link losses, how long the link has been up, each assembly error of the framing layer
// by its name, and the round trip over the last 100 exchanges (minimum, median, maximum) with a plot
// of the last minute. It reads a snapshot twice a second while it is visible; Reset clears the
// counters (Connect does too, in the device layer).
//
// Threads: GUI thread only. The statistics are lock-free and may be read while the link counts.

#include "device/linestatistics.h"

#include <QDockWidget>
#include <QMap>
#include <QString>

class CRoundTripPlot;
class QLabel;
class QTimer;

class LineStatisticsDock : public QDockWidget
{
    Q_OBJECT
public:
    // Round trips summarised in the minimum, median and maximum.
    static constexpr std::size_t kSummaryWindow = 100;
    static constexpr int kRefreshMs = 500;
    static constexpr int kMinimumWidth = 250;

    explicit LineStatisticsDock(QWidget* parent = nullptr);

    // The counters shown; null shows nothing more (the device is gone).
    void SetStatistics(CLineStatistics* statistics);
    // Text of the value label `name` ("lblSentFixed", ...), for the window's own checks and tests.
    QString Value(const QString& name) const;

public slots:
    // Reads a snapshot and shows it.
    void Refresh();
    // Clears the counters and shows them.
    void Reset();

private:
    QLabel* AddValue(class QGridLayout* grid, int& row, const QString& title, const QString& name);

    CLineStatistics* m_statistics = nullptr;
    QTimer* m_timer;
    QMap<QString, QLabel*> m_values;
    CRoundTripPlot* m_plot;
};
