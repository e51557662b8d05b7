# The bootloader protocol over a pseudo-terminal: timer and reader threads run in every test.
sarvik_add_qtest(tst_oslprotocol SOURCES tst_oslprotocol.cpp LIBS sarvik_osl LABELS threaded TIMEOUT 240)
