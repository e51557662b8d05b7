# The device class: link procedure and OSI 7 layer (no Qt).
add_library(sarvik_device STATIC
  zeldevice.cpp
)
target_link_libraries(sarvik_device PUBLIC sarvik_link)
