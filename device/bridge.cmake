# The controller bridge (Qt Core): CTrafficLightController and the ZEL product table.
add_library(sarvik_bridge STATIC
  trafficlightcontroller.cpp
  zelproduct.cpp
)
set_target_properties(sarvik_bridge PROPERTIES AUTOMOC ON)
target_link_libraries(sarvik_bridge PUBLIC sarvik_device Qt6::Core)
