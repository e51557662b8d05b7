# Runs a fuzzer that keeps its input in a temporary file (cmake -DFUZZER=... -DWORK=... -P this):
# under TMPDIR=WORK/tmp it must leave that directory empty, and under a TMPDIR that does not exist it
# must fail, which shows the file really goes to TMPDIR.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tmp ${WORK}/corpus)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/tmp ${FUZZER} -runs=200 ${WORK}/corpus
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${rc}) with TMPDIR=${WORK}/tmp")
endif()
file(GLOB left ${WORK}/tmp/*)
if(left)
  message(FATAL_ERROR "${FUZZER} left files behind: ${left}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/missing ${FUZZER} -runs=10 ${WORK}/corpus
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} ran with TMPDIR=${WORK}/missing: its file is not under TMPDIR")
endif()
file(REMOVE_RECURSE ${WORK})
