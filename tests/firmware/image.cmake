# Firmware image and package tests. The helper writes records and packages with libarchive and
# hashes with Qt, independently of the library under test.
add_library(sarvik_fwtestutil STATIC fwtestutil.cpp)
target_link_libraries(sarvik_fwtestutil PUBLIC Qt6::Core LibArchive::LibArchive)

sarvik_add_qtest(tst_firmwarerecords SOURCES tst_firmwarerecords.cpp LIBS sarvik_firmware sarvik_fwtestutil)
sarvik_add_qtest(tst_firmwarepackage SOURCES tst_firmwarepackage.cpp LIBS sarvik_firmware sarvik_fwtestutil
                 LibXml2::LibXml2 TIMEOUT 600)

# Cross-check with the srecord package; without srec_cat the test skips itself.
find_program(SARVIK_SREC_CAT_EXECUTABLE srec_cat)
sarvik_add_qtest(tst_firmwaresrec SOURCES tst_firmwaresrec.cpp LIBS sarvik_firmware sarvik_fwtestutil TIMEOUT 600)
if(SARVIK_SREC_CAT_EXECUTABLE)
  target_compile_definitions(tst_firmwaresrec PRIVATE SARVIK_SREC_CAT="${SARVIK_SREC_CAT_EXECUTABLE}")
endif()

# The tool sarvik-fw, run as a process.
sarvik_add_qtest(tst_firmwaretool SOURCES tst_firmwaretool.cpp LIBS sarvik_firmware sarvik_fwtestutil TIMEOUT 300)
target_compile_definitions(tst_firmwaretool PRIVATE SARVIK_FW="$<TARGET_FILE:sarvik-fw>")
add_dependencies(tst_firmwaretool sarvik-fw)
