# Block upload through COSLProtocol against the plain write/poll/read round trip over a pty.
sarvik_add_bench(bench_osl SOURCES bench_osl.cpp LIBS sarvik_osl)
