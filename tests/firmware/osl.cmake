# The bootloader protocol over a pseudo-terminal: timer and reader threads run in every test.
sarvik_add_qtest(tst_oslprotocol SOURCES tst_oslprotocol.cpp LIBS sarvik_osl LABELS threaded TIMEOUT 240)
# Against the simulated device's flasher, reached through the TLS link's firmware upload command.
if(TARGET sarvik_sim AND TARGET sarvik_device)
  sarvik_add_qtest(tst_oslprotocol_flasher SOURCES tst_oslprotocol_flasher.cpp
    LIBS sarvik_osl sarvik_device sarvik_sim LABELS threaded TIMEOUT 240)
endif()
