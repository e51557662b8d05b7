# Warnings, sanitizers and the test helper shared by every folder.

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Qt Test's QSKIP(message) leaves its variadic part empty.
  add_compile_options(-Wno-gnu-zero-variadic-macro-arguments)
endif()

if(SARVIK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
elseif(SARVIK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
elseif(NOT SARVIK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "SARVIK_SANITIZE must be empty, 'address' or 'thread'")
endif()

# With the fuzz targets, every library is built with coverage instrumentation, so the fuzzers
# are guided by the code they exercise and not only by their own entry file.
if(SARVIK_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# sarvik_add_qtest(NAME SOURCES a.cpp ... LIBS lib ... [LABELS threaded ...] [TIMEOUT s] [ARGS ...]
#                  [RUN_SERIAL] [LONG_TIMEOUT s [LONG_ARGS ...]])
# One Qt Test executable registered with CTest. Label "threaded" marks the tests that also run in the
# ThreadSanitizer build. RUN_SERIAL keeps a test that measures the machine from running beside others.
# LONG_TIMEOUT registers the same executable a second time as NAME_long with label "long" (soaks and
# long figures, run by hand with ctest -L long; the default test run excludes them), with the test
# functions LONG_ARGS; that run sees SARVIK_LONG_RUN=1 (LongRun() in tests/common/testutil.h) and
# takes its bigger size from it.
function(sarvik_add_qtest name)
  cmake_parse_arguments(T "RUN_SERIAL" "TIMEOUT;LONG_TIMEOUT" "SOURCES;LIBS;LABELS;ARGS;LONG_ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test sarvik_testutil ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # The tests read English output and C-locale numbers whatever the developer's own locale; a test
  # of the language sets the locale of the program it starts itself.
  set(environment
    "LC_ALL=C.UTF-8"
    "LANGUAGE="
    "QT_QPA_PLATFORM=offscreen"
    "ASAN_OPTIONS=detect_leaks=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
  # Qt Test's watchdog (five minutes by default) is meant per test function, but Qt 6.4's keeps its
  # first deadline while functions and data rows follow each other faster than its thread wakes: it
  # then ends a whole executable after five minutes, in whatever function runs at that moment. Its
  # limit is set just below CTest's, so a test that really hangs still ends with Qt Test's stack trace.
  math(EXPR watchdog_ms "${T_TIMEOUT} * 1000 - 5000")
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    RUN_SERIAL ${T_RUN_SERIAL}
    ENVIRONMENT "${environment};QTEST_FUNCTION_TIMEOUT=${watchdog_ms}")
  if(T_LONG_TIMEOUT)
    # The long run allows its whole time (see the watchdog above).
    math(EXPR watchdog_ms "${T_LONG_TIMEOUT} * 1000")
    add_test(NAME ${name}_long COMMAND ${name} ${T_LONG_ARGS})
    set_tests_properties(${name}_long PROPERTIES
      LABELS "${T_LABELS};long"
      TIMEOUT ${T_LONG_TIMEOUT}
      RUN_SERIAL ${T_RUN_SERIAL}
      ENVIRONMENT "${environment};SARVIK_LONG_RUN=1;QTEST_FUNCTION_TIMEOUT=${watchdog_ms}")
  endif()
endfunction()

# sarvik_expose(TARGET FOLDER)
# Makes the headers of FOLDER (a path from the source root) includable as "FOLDER/name.h" by TARGET
# and by every target that links it, and by nothing else: the include root of each folder is a
# directory in the build tree that holds FOLDER with one link per header of that folder, and none
# for its sub-folders (each sub-folder is a library of its own with a root of its own). A header of
# a layer a target does not link is therefore not found, and a wrong-way include fails to compile.
# A header added later is found after the next configure (CONFIGURE_DEPENDS).
function(sarvik_expose target folder)
  string(MAKE_C_IDENTIFIER "${folder}" id)
  set(root ${CMAKE_BINARY_DIR}/include/${id})
  set(dir ${root}/${folder})
  if(IS_SYMLINK ${dir})
    file(REMOVE ${dir})
  endif()
  file(MAKE_DIRECTORY ${dir})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/${folder}
       ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  foreach(header ${headers})
    if(NOT EXISTS ${dir}/${header})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder}/${header} ${dir}/${header} SYMBOLIC)
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
