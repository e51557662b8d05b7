# Tests of the device class: deterministic ones on a recording subclass, integration ones over a
# pseudo-terminal against the simulated device.
sarvik_add_qtest(tst_zeldevice
  SOURCES tst_zeldevice.cpp
  LIBS sarvik_device
  LABELS threaded
  TIMEOUT 120)

sarvik_add_qtest(tst_zeldevice_sim
  SOURCES tst_zeldevice_sim.cpp livedevice.h
  LIBS sarvik_device sarvik_sim
  LABELS threaded
  TIMEOUT 240)

# Soak: a few hundred exchanges by default; the long run (label "long") makes 2,500.
sarvik_add_qtest(tst_zeldevice_soak
  SOURCES tst_zeldevice_soak.cpp livedevice.h
  LIBS sarvik_device sarvik_sim
  LABELS threaded
  TIMEOUT 240)
sarvik_add_qtest(tst_zeldevice_soak_long
  SOURCES tst_zeldevice_soak.cpp livedevice.h
  LIBS sarvik_device sarvik_sim
  LABELS threaded long
  TIMEOUT 1800)
target_compile_definitions(tst_zeldevice_soak_long PRIVATE SOAK_EXCHANGES=2500)
# The long run takes about seven minutes, beyond Qt Test's five-minute watchdog per function.
set_property(TEST tst_zeldevice_soak_long APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=1500000")

# CPU time of an idle connected link: five seconds by default, the one-minute figure labelled long.
sarvik_add_qtest(tst_zeldevice_idlecpu
  SOURCES tst_zeldevice_idlecpu.cpp livedevice.h
  LIBS sarvik_device sarvik_sim
  TIMEOUT 60)
sarvik_add_qtest(tst_zeldevice_idlecpu_long
  SOURCES tst_zeldevice_idlecpu.cpp livedevice.h
  LIBS sarvik_device sarvik_sim
  LABELS long
  TIMEOUT 180)
target_compile_definitions(tst_zeldevice_idlecpu_long PRIVATE IDLE_SECONDS=60)
