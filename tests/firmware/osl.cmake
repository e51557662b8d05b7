# The bootloader protocol over a pseudo-terminal: timer and reader threads run in every test.
sarvik_add_qtest(tst_oslprotocol SOURCES tst_oslprotocol.cpp LIBS sarvik_osl LABELS threaded TIMEOUT 240)
# Against the simulated device's flasher, reached through the TLS link's firmware upload command.
if(TARGET sarvik_sim AND TARGET sarvik_device)
  sarvik_add_qtest(tst_oslprotocol_flasher SOURCES tst_oslprotocol_flasher.cpp
    LIBS sarvik_osl sarvik_device sarvik_sim LABELS threaded TIMEOUT 240)
endif()
# Soak, run by hand: 50,000 blocks chained from the result, with refusals.
add_test(NAME tst_oslprotocol_soak COMMAND tst_oslprotocol chainFromResult)
set_tests_properties(tst_oslprotocol_soak PROPERTIES
  LABELS "long;threaded"
  TIMEOUT 1800
  ENVIRONMENT "SARVIK_OSL_SOAK_BLOCKS=50000;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
