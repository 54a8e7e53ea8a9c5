# One ctest per GoogleTest suite: a test program starts once for all the
# cases of a suite rather than once for each case, while ctest -j still runs
# the suites side by side. The suites are listed when the program is built.
include_guard(GLOBAL)

# Suites whose names match FIXED_PORT start a server on a port that the
# program cannot choose. Where the machine lets a test have a network
# namespace of its own they run there, side by side and out of the way of
# any other checkout's server; elsewhere they take a lock and run one at a
# time.
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/private-network true
  RESULT_VARIABLE halvorn_private_network_status OUTPUT_QUIET ERROR_QUIET)
if(halvorn_private_network_status EQUAL 0)
  set(HALVORN_PRIVATE_NETWORK ON)
else()
  set(HALVORN_PRIVATE_NETWORK OFF)
  message(STATUS "No private network namespace: the fixed-port tests run one at a time")
endif()

# halvorn_add_suite_tests(<target> [TIMEOUT s] [FIXED_PORT regex] [ENVIRONMENT A=1 B=2 ...])
function(halvorn_add_suite_tests target)
  cmake_parse_arguments(ARG "" "TIMEOUT;FIXED_PORT" "ENVIRONMENT" ${ARGN})
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D OUTPUT=${list_file}
      -P ${CMAKE_SOURCE_DIR}/cmake/list_suites.cmake
    BYPRODUCTS ${list_file}
    COMMENT "Listing the test suites of ${target}"
    VERBATIM)

  set(properties "")
  if(ARG_TIMEOUT)
    string(APPEND properties " TIMEOUT ${ARG_TIMEOUT}")
  endif()
  if(ARG_ENVIRONMENT)
    list(JOIN ARG_ENVIRONMENT ";" environment)
    # A bracket argument stays one argument, semicolons and all.
    string(APPEND properties " ENVIRONMENT [==[${environment}]==]")
  endif()
  set(before "")
  set(after "")
  if(ARG_FIXED_PORT AND HALVORN_PRIVATE_NETWORK)
    set(before "
  if(suite MATCHES [==[${ARG_FIXED_PORT}]==])
    set(command [==[${CMAKE_SOURCE_DIR}/scripts/private-network]==] \${command})
  endif()")
  elseif(ARG_FIXED_PORT)
    set(after "
  if(suite MATCHES [==[${ARG_FIXED_PORT}]==])
    set_tests_properties(\"\${suite}\" PROPERTIES RESOURCE_LOCK [==[${target}_fixed_port]==])
  endif()")
  endif()
  # Suites named *SilentResolver* meet a DNS server that never answers: one
  # they are themselves, in namespaces of their own (scripts/silent-resolver).
  string(APPEND before "
  if(suite MATCHES [==[SilentResolver]==])
    set(command [==[${CMAKE_SOURCE_DIR}/scripts/silent-resolver]==] \${command})
  endif()")
  file(GENERATE OUTPUT ${include_file} CONTENT "\
if(EXISTS [==[${list_file}]==])
  include([==[${list_file}]==])
else()
  set(suites ${target}_NOT_BUILT)
endif()
foreach(suite IN LISTS suites)
  set(command [==[$<TARGET_FILE:${target}>]==])${before}
  add_test(\"\${suite}\" \${command} \"--gtest_filter=\${suite}.*\")
  set_tests_properties(\"\${suite}\" PROPERTIES LABELS ${target}${properties})${after}
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
