# Tests of the controller bridge: decoders and trace conversions, and the bridge against the
# simulated device over a pseudo-terminal.
sarvik_add_qtest(tst_trafficlightcontroller
  SOURCES tst_trafficlightcontroller.cpp
  LIBS sarvik_bridge
  LABELS threaded
  TIMEOUT 60)
set_target_properties(tst_trafficlightcontroller PROPERTIES AUTOMOC ON)
