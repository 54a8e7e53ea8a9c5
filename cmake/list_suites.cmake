# Run after a test program is built: writes the names of its GoogleTest
# suites, as `set(suites ...)`, to OUTPUT. Called with PROGRAM and OUTPUT.
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}${listing}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  # A suite stands at the start of its line with a dot behind it; a typed
  # one has "  # TypeParam = ..." after that.
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(JOIN suites "\n  " text)
file(WRITE ${OUTPUT}.new "set(suites\n  ${text})\n")
file(RENAME ${OUTPUT}.new ${OUTPUT})
