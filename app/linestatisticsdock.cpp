/*
 * Builds one label per figure and fills them all from a single snapshot of the statistics. The
 * constructor registers each label in m_values under a name, and Refresh and Value find it again
 * by that name, so the names in both places must agree. The timer runs only while the dock reports
 * itself visible; new statistics, a reset and becoming visible each refresh at once rather than
 * wait for the next tick. The statistics object is borrowed, not owned.
 */
#include "app/linestatisticsdock.h"

#include "app/roundtripplot.h"
#include "link/tlsosi2.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
using Clock = CLineStatistics::Clock;

QString Count(std::uint64_t n)
{
    return QLocale().toString(qulonglong(n));
}

// 1234 microseconds become 1.23 in a locale with a decimal point.
QString Millis(std::chrono::microseconds t)
{
    return QLocale().toString(double(t.count()) / 1000.0, 'f', 2);
}

// The receive assembler's error names (CTlsOsi2::AssemblyErrorName), for lupdate: the dock shows
// them translated, the link layer keeps them in English in its messages.
[[maybe_unused]] constexpr const char* kAssemblyErrorNames[] = {
    QT_TRANSLATE_NOOP("LineStatisticsDock", "The 2 length indicators do not match"),
    QT_TRANSLATE_NOOP("LineStatisticsDock", "Second start byte of long telegram not found"),
    QT_TRANSLATE_NOOP("LineStatisticsDock", "Effective numer of data bytes does not match header"),
    QT_TRANSLATE_NOOP("LineStatisticsDock", "Wrong checksum"),
    QT_TRANSLATE_NOOP("LineStatisticsDock", "Telegram end byte missing"),
    QT_TRANSLATE_NOOP("LineStatisticsDock", "Data stream out of sync"),
};

// "2 h 03 min 07 s", "4 min 09 s", "12 s".
QString Duration(Clock::duration d)
{
    const long long s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    // 7384 s gives h = 2, m = 123 % 60 = 3 and sec = 4, shown as "2 h 03 min 04 s"; the cast has
    // already cut off fractions of a second.
    const long long h = s / 3600, m = s / 60 % 60, sec = s % 60;
    if (h > 0)
        return LineStatisticsDock::tr("%1 h %2 min %3 s")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(sec, 2, 10, QLatin1Char('0'));
    if (m > 0)
        return LineStatisticsDock::tr("%1 min %2 s").arg(m).arg(sec, 2, 10, QLatin1Char('0'));
    return LineStatisticsDock::tr("%1 s").arg(sec);
}

// Section heading across both columns.
void AddHeading(QGridLayout* grid, int& row, const QString& text)
{
    // The text is put inside markup, so a character such as & or < in a translation must be
    // escaped to be shown as itself.
    auto* label = new QLabel(QStringLiteral("<b>%1</b>").arg(text.toHtmlEscaped()));
    grid->addWidget(label, row++, 0, 1, 2);
}
} // namespace

LineStatisticsDock::LineStatisticsDock(QWidget* parent) : QDockWidget(tr("Line Statistics"), parent)
{
    setObjectName(QStringLiteral("dockLineStatistics"));
    auto* body = new QWidget;
    auto* outer = new QVBoxLayout(body);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(0, 1);
    grid->setVerticalSpacing(2);
    int row = 0;

    AddHeading(grid, row, tr("Telegrams sent"));
    AddValue(grid, row, tr("Short", "telegram kind: fixed length"), QStringLiteral("lblSentFixed"));
    AddValue(grid, row, tr("Long", "telegram kind: variable length"), QStringLiteral("lblSentVariable"));
    AddHeading(grid, row, tr("Telegrams received"));
    AddValue(grid, row, tr("Acknowledge", "telegram kind: single character"),
             QStringLiteral("lblReceivedSingle"));
    AddValue(grid, row, tr("Short", "telegram kind: fixed length"), QStringLiteral("lblReceivedFixed"));
    AddValue(grid, row, tr("Long", "telegram kind: variable length"), QStringLiteral("lblReceivedVariable"));
    AddHeading(grid, row, tr("Link", "heading: the OSI 2 link's supervision"));
    AddValue(grid, row, tr("Response time-outs"), QStringLiteral("lblTimeouts"));
    AddValue(grid, row, tr("Repetitions"), QStringLiteral("lblRepetitions"));
    AddValue(grid, row, tr("Link losses"), QStringLiteral("lblLinkLosses"));
    AddValue(grid, row, tr("Link up for"), QStringLiteral("lblLinkUpFor"));
    AddHeading(grid, row, tr("Assembly errors"));
    // Numbering starts at 1 and includes the last error; Refresh walks the same range and builds
    // the same names. The text reaches tr() only at run time, which is why its source strings are
    // marked separately in kAssemblyErrorNames.
    for (int e = 1; e <= CTlsOsi2::kAssemblyErrorCount; ++e)
        AddValue(grid, row, tr(CTlsOsi2::AssemblyErrorName(e)), QStringLiteral("lblAssemblyError%1").arg(e));
    AddHeading(grid, row, tr("Round trip, last %1 (ms)").arg(kSummaryWindow));
    AddValue(grid, row, tr("Minimum"), QStringLiteral("lblRoundTripMin"));
    AddValue(grid, row, tr("Median"), QStringLiteral("lblRoundTripMedian"));
    AddValue(grid, row, tr("Maximum"), QStringLiteral("lblRoundTripMax"));
    outer->addLayout(grid);

    grid->setColumnStretch(1, 0);
    m_plot = new CRoundTripPlot;
    outer->addWidget(m_plot, 1);
    auto* reset = new QPushButton(tr("&Reset", "sets the statistics back to zero"));
    reset->setObjectName(QStringLiteral("pbReset"));
    outer->addWidget(reset, 0, Qt::AlignRight);
    connect(reset, &QPushButton::clicked, this, &LineStatisticsDock::Reset);

    auto* scroll = new QScrollArea;
    body->setMinimumWidth(kMinimumWidth);
    // The body already has its layout here: QScrollArea does not show a widget whose layout is
    // added afterwards.
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    setWidget(scroll);

    // Twice a second, and only while someone can see it.
    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &LineStatisticsDock::Refresh);
    connect(this, &QDockWidget::visibilityChanged, this,
            [this](bool visible)
            {
                if (visible)
                {
                    // The figures may date from before the dock was hidden, and the first tick is
                    // 500 ms away.
                    Refresh();
                    m_timer->start();
                }
                else
                {
                    m_timer->stop();
                }
            });
    // No statistics are set yet, so this gives every label its zero state.
    Refresh();
}

QLabel* LineStatisticsDock::AddValue(QGridLayout* grid, int& row, const QString& title, const QString& name)
{
    auto* caption = new QLabel(title);
    // The framing layer's error names are long; they wrap rather than push the counts out of view.
    caption->setWordWrap(true);
    auto* value = new QLabel;
    // Room for eight digits from the start, so the column does not move as a count grows.
    value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("00000000")));
    value->setObjectName(name);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    caption->setBuddy(value);
    grid->addWidget(caption, row, 0);
    grid->addWidget(value, row, 1);
    ++row;
    // A second label under the same name would take over the entry, and Refresh would no longer
    // reach the first.
    m_values.insert(name, value);
    return value;
}

void LineStatisticsDock::SetStatistics(CLineStatistics* statistics)
{
    // The timer keeps reading through this pointer, so the owner must pass null before the
    // statistics are destroyed.
    m_statistics = statistics;
    Refresh();
}

QString LineStatisticsDock::Value(const QString& name) const
{
    const QLabel* label = m_values.value(name);
    return label ? label->text() : QString();
}

void LineStatisticsDock::Reset()
{
    if (m_statistics)
        m_statistics->Reset();
    Refresh();
}

void LineStatisticsDock::Refresh()
{
    // Without statistics a default snapshot is shown, so the old figures do not stay on the
    // screen.
    const CLineStatistics::Snapshot s = m_statistics ? m_statistics->Take() : CLineStatistics::Snapshot();
    const auto set = [this](const char* name, const QString& text)
    { m_values.value(QLatin1String(name))->setText(text); };
    set("lblSentFixed", Count(s.sent[kTraceKindFixed]));
    set("lblSentVariable", Count(s.sent[kTraceKindVariable]));
    set("lblReceivedSingle", Count(s.received[kTraceKindSingleChar]));
    set("lblReceivedFixed", Count(s.received[kTraceKindFixed]));
    set("lblReceivedVariable", Count(s.received[kTraceKindVariable]));
    set("lblTimeouts", Count(s.timeouts));
    set("lblRepetitions", Count(s.repetitions));
    set("lblLinkLosses", Count(s.linkLosses));
    // One moment serves the link time and every plot age, so they agree with each other.
    const Clock::time_point now = Clock::now();
    set("lblLinkUpFor", s.linkUp ? Duration(now - s.linkUpSince) : tr("link down"));
    for (int e = 1; e <= CTlsOsi2::kAssemblyErrorCount; ++e)
        m_values.value(QStringLiteral("lblAssemblyError%1").arg(e))
            ->setText(Count(s.assemblyErrors[std::size_t(e)]));

    const CLineStatistics::Summary summary = CLineStatistics::Summarise(s.roundTrips, kSummaryWindow);
    // With no round trip counted a dash is shown; 0.00 would read as a measurement.
    const QString none = QStringLiteral("-");
    set("lblRoundTripMin", summary.count ? Millis(summary.min) : none);
    set("lblRoundTripMedian", summary.count ? Millis(summary.median) : none);
    set("lblRoundTripMax", summary.count ? Millis(summary.max) : none);

    QVector<QPointF> samples;
    for (const CLineStatistics::RoundTrip& r : s.roundTrips)
    {
        // The point is the age in seconds against the round trip in milliseconds: 12500
        // microseconds measured 3 s ago becomes (3, 12.5). Trips older than the plot's span are
        // left out here but can still count in the summary, whose window is a number of trips and
        // not an age.
        const double ago = std::chrono::duration<double>(now - r.at).count();
        if (ago <= CRoundTripPlot::kSpanSeconds)
            samples << QPointF(ago, double(r.time.count()) / 1000.0);
    }
    m_plot->SetSamples(samples);
}
