# Tests of the controller bridge: decoders and trace conversions, and the bridge against the
# simulated device over a pseudo-terminal.
sarvik_add_qtest(tst_trafficlightcontroller
  SOURCES tst_trafficlightcontroller.cpp
  LIBS sarvik_bridge
  LABELS threaded
  TIMEOUT 60)
set_target_properties(tst_trafficlightcontroller PROPERTIES AUTOMOC ON)

if(TARGET sarvik_sim)
  sarvik_add_qtest(tst_controllerlink
    SOURCES tst_controllerlink.cpp
    LIBS sarvik_bridge sarvik_sim
    LABELS threaded
    TIMEOUT 120)
  set_target_properties(tst_controllerlink PROPERTIES AUTOMOC ON)
endif()
