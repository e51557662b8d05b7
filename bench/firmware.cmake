# Firmware image: ParseRecords throughput (Google Benchmark). The comparison of a whole load with
# srec_cat is the script bench/firmware_load.sh, run by hand on a build's sarvik-fw.
sarvik_add_bench(bench_firmware SOURCES bench_firmware.cpp LIBS sarvik_firmware)
set_target_properties(bench_firmware PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
