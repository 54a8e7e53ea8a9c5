# Unit and integration tests, the command-line driver and the benchmarks.
find_package(GTest REQUIRED)
include(GoogleTest)

# Drives the command interface from standard input: one JSON call per line.
add_executable(halvorn-invoke src/programs/invoke/main.cpp)
target_link_libraries(halvorn-invoke PRIVATE halvorn_core)

file(GLOB_RECURSE TEST_SOURCES CONFIGURE_DEPENDS tests/*.cpp)
list(FILTER TEST_SOURCES EXCLUDE REGEX "/tests/(programs/desktop|assets|ui)/")
add_executable(halvorn_tests ${TEST_SOURCES})
target_include_directories(halvorn_tests PRIVATE tests)
target_link_libraries(halvorn_tests PRIVATE halvorn_core GTest::gtest GTest::gmock GTest::gtest_main SQLite::SQLite3)
target_precompile_headers(halvorn_tests PRIVATE <gtest/gtest.h> <nlohmann/json.hpp> <string> <vector>)
target_compile_definitions(halvorn_tests PRIVATE
  HALVORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  HALVORN_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(halvorn_tests halvorn-invoke halvorn_server)
set(HALVORN_TEST_ENVIRONMENT "HALVORN_SOURCE_DIR=${CMAKE_SOURCE_DIR};HALVORN_BINARY_DIR=${CMAKE_BINARY_DIR}")
gtest_discover_tests(halvorn_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-*OnPort8766*"
  PROPERTIES ENVIRONMENT "${HALVORN_TEST_ENVIRONMENT}")
# The sync server's port is fixed (the headless server takes no other), so
# the tests that start it there, named *OnPort8766*, run one at a time. The
# lock comes first: the discovery splits the environment list into separate
# arguments, and whatever follows it would be misread.
gtest_discover_tests(halvorn_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "*OnPort8766*"
  PROPERTIES RESOURCE_LOCK sync_port_8766 ENVIRONMENT "${HALVORN_TEST_ENVIRONMENT}")

# Benchmarks are built with the tests (so they keep compiling) but run by hand.
find_package(benchmark QUIET)
file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS bench/*.cpp)
if(benchmark_FOUND)
  foreach(src ${BENCH_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(bench_${name} ${src})
    target_link_libraries(bench_${name} PRIVATE halvorn_core benchmark::benchmark)
  endforeach()
endif()
