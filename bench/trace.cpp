// GUI-thread cost of one appended trace row at the OSI 2 level (14 columns) with the table already
// at its row limit, for two ways of keeping the table fitted to its contents:
//   Remeasure: after each row, scroll to the bottom and re-measure every row and column;
//   Fitter:    CTraceTableFitter, which measures the new row only and widens columns when needed.
// Each iteration appends one row (the oldest goes) and runs the event loop once, so the view's
// delayed layout counts as well. The view is not shown: painting costs the same for both ways and is
// not done per row on a busy line anyway (the event loop merges the update requests).
//   build/bench/bench_trace [--benchmark_filter=...]

#include "app/multicolumnlistmodel.h"
#include "app/tracetablefitter.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTime>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
const QStringList kTitles{"Direction", "Timestamp", "Frametype", "OSI3 Adr. ID", "Length",
                          "PRM",       "FCB",       "FCV",       "ACD",          "DFC",
                          "Function",  "Address",   "Checksum",  "Data"};

QStringList Row(int n)
{
    const bool inbound = n % 2;
    return {inbound ? "RX" : "TX",
            QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")),
            n % 3 ? "Long" : "Short",
            "0",
            QString::number(7 + n % 5),
            inbound ? "0" : "1",
            inbound ? "-" : QString::number(n % 2),
            inbound ? "-" : "1",
            inbound ? "0" : "-",
            inbound ? "0" : "-",
            n % 3 ? "D" : "RQD3",
            "1",
            QString::number(n % 256),
            n % 3 ? "00 07 04 15 0C 01 02 03 37" : ""};
}

enum class Approach
{
    Remeasure,
    Fitter
};

// A shown table with the trace view's settings, filled to its limit.
struct Table
{
    explicit Table(Approach approach, int limit) : approach(approach)
    {
        QPixmap rx(16, 16), tx(16, 16);
        rx.fill(Qt::green);
        tx.fill(Qt::blue);
        model.Configure(kTitles, {{"rx", rx}, {"tx", tx}}, limit);
        view.setShowGrid(false);
        view.setCornerButtonEnabled(false);
        view.setSelectionMode(QAbstractItemView::NoSelection);
        view.setFocusPolicy(Qt::NoFocus);
        view.verticalHeader()->hide();
        view.verticalHeader()->setDefaultSectionSize(16);
        view.horizontalHeader()->setStretchLastSection(true);
        view.horizontalHeader()->setSectionsClickable(false);
        view.horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
        view.setModel(&model);
        if (approach == Approach::Fitter)
            fitter = std::make_unique<CTraceTableFitter>(&view);
        view.resize(1000, 600);
        for (int i = 0; i < limit; ++i)
            model.AppendRow(i % 2 ? "rx" : "tx", Row(i));
        view.scrollToBottom();
        view.resizeRowsToContents();
        view.resizeColumnsToContents();
        QCoreApplication::processEvents();
        next = limit;
    }

    void AppendOne()
    {
        model.AppendRow(next % 2 ? "rx" : "tx", Row(next));
        ++next;
        if (approach == Approach::Remeasure)
        {
            view.scrollToBottom();
            view.resizeRowsToContents();
            view.resizeColumnsToContents();
        }
        else
        {
            fitter->RowAppended();
        }
        QCoreApplication::processEvents();
    }

    Approach approach;
    CMultiColumnListModel model;
    QTableView view;
    std::unique_ptr<CTraceTableFitter> fitter; // a child of the view; deleting it first unlinks it
    int next = 0;
};

void AppendRow(benchmark::State& state, Approach approach)
{
    const int limit = int(state.range(0));
    Table table(approach, limit);
    for (auto _ : state)
        table.AppendOne();
    state.counters["rows"] = table.model.rowCount();
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int limit : {100, 1000, 10000})
    {
        benchmark::RegisterBenchmark("TraceRow/Remeasure", AppendRow, Approach::Remeasure)
            ->Arg(limit)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(limit >= 10000 ? 3.0 : 1.0);
        benchmark::RegisterBenchmark("TraceRow/Fitter", AppendRow, Approach::Fitter)
            ->Arg(limit)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
