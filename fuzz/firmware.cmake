# Firmware image: ParseRecords (both address modes, against the literal route) and Load (any file).
# The library sources are compiled into each target, so libFuzzer's coverage reaches the parser.
set(fuzz_firmware_sources ${CMAKE_SOURCE_DIR}/firmware/firmwareimage.cpp ${CMAKE_SOURCE_DIR}/firmware/firmwareexception.cpp)
set(fuzz_firmware_libs LibArchive::LibArchive LibXml2::LibXml2 OpenSSL::Crypto)
sarvik_add_fuzzer(fuzz_firmware_records SOURCES fuzz_firmware_records.cpp ${fuzz_firmware_sources}
                  LIBS ${fuzz_firmware_libs})
sarvik_add_fuzzer(fuzz_firmware_load SOURCES fuzz_firmware_load.cpp ${fuzz_firmware_sources}
                  LIBS ${fuzz_firmware_libs})
set_target_properties(fuzz_firmware_records fuzz_firmware_load PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
# Seeds: a few records and packages to start from.
foreach(target fuzz_firmware_records fuzz_firmware_load)
  file(GLOB seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${target}/*)
  if(seeds)
    file(COPY ${seeds} DESTINATION ${CMAKE_BINARY_DIR}/fuzz/${target}-corpus)
  endif()
endforeach()
