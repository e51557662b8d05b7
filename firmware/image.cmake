# Firmware image: S-record parser, upgrade package loader (libarchive, libxml2, OpenSSL MD5), no Qt;
# and the tool sarvik-fw that inspects and packs firmware the way the upgrade reads it.
add_library(sarvik_firmware STATIC
  firmwareexception.cpp
  firmwareimage.cpp
)
target_link_libraries(sarvik_firmware PUBLIC LibArchive::LibArchive LibXml2::LibXml2 OpenSSL::Crypto)

add_executable(sarvik-fw sarvikfw.cpp)
target_link_libraries(sarvik-fw PRIVATE sarvik_firmware)
# No Qt here: nothing for moc or uic.
set_target_properties(sarvik_firmware sarvik-fw PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
