# The trace table: cost of one appended row, re-measuring everything versus CTraceTableFitter.
sarvik_add_bench(bench_trace SOURCES trace.cpp LIBS sarvik_app)
