# The bootloader protocol COSLProtocol (no Qt).
add_library(sarvik_osl STATIC
  oslprotocol.cpp
)
target_link_libraries(sarvik_osl PUBLIC sarvik_transport)
