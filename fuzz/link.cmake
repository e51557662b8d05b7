# Receive assembler of the link layer: chunk-split invariance and telegram rebuild.
sarvik_add_fuzzer(fuzz_assembler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_assembler.cpp
  LIBS sarvik_link
  SHORT_SECONDS 10
  LONG_SECONDS 600)
