# Run after every link of the unit-test program: writes its ctest entries, one per test
# suite (`unit.SUITE`, which runs `--gtest_filter=SUITE.*`), from the program's own list of
# its tests. A process per test cost more than most tests themselves: the sanitizer build's
# start alone is a second of CPU, some seven hundred times over. The suites still run in
# processes of their own, so that no suite's state reaches another's.
#     cmake -DPROGRAM=... -DOUTPUT=... -DLIMIT=seconds -P unit_suites.cmake
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "unit_suites: ${PROGRAM} --gtest_list_tests failed: ${status}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
set(count 0)
foreach(line IN LISTS lines)
  # A suite's line starts at the margin and ends its name with a dot; its tests are indented.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    string(REPLACE "/" "_" name "${suite}")
    string(APPEND content
      "add_test([=[unit.${name}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[unit.${name}]=] PROPERTIES TIMEOUT ${LIMIT} ENVIRONMENT KEL_GC_STRESS_BOOT=0)\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "unit_suites: ${PROGRAM} listed no test suite")
endif()
file(WRITE "${OUTPUT}" "${content}")
