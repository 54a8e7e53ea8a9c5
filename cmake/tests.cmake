# Unit and integration tests, the include check and the benchmarks.
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Includes point down the layers of src/ only, and the folders of a layer
# never include each other in a ring; the other two runs show that the
# check does refuse a tree that points up and one with a ring.
add_test(NAME include_layers
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check-layers ${CMAKE_SOURCE_DIR}/src)
add_test(NAME include_layers_refuses_upward
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check-layers
    ${CMAKE_SOURCE_DIR}/tests/fixtures/upward_include/src)
set_tests_properties(include_layers_refuses_upward PROPERTIES
  PASS_REGULAR_EXPRESSION "2 files, 2 includes pointing up")
add_test(NAME include_layers_refuses_rings
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check-layers
    ${CMAKE_SOURCE_DIR}/tests/fixtures/include_ring/src)
set_tests_properties(include_layers_refuses_rings PROPERTIES
  PASS_REGULAR_EXPRESSION "ring: features/grades -> features/roster [^\n]*; features/roster -> features/marks [^\n]*; features/marks -> features/grades.*0 includes pointing up, 1 rings")

# scripts/install-deps: what each mode installs, and that the services its
# packages bring are left switched off.
add_test(NAME install_deps
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/scripts/install_deps_test.py ${CMAKE_SOURCE_DIR})

file(GLOB_RECURSE TEST_SOURCES CONFIGURE_DEPENDS tests/*.cpp)
list(FILTER TEST_SOURCES EXCLUDE REGEX "/tests/(programs/desktop|ui|fuzz|stand_ins)/|/tests/assets/assets_test.cpp")
add_executable(halvorn_tests ${TEST_SOURCES})
target_include_directories(halvorn_tests PRIVATE tests)
target_link_libraries(halvorn_tests PRIVATE halvorn_core GTest::gtest GTest::gmock GTest::gtest_main SQLite::SQLite3)
# Only the sources that name the checkout's or the build's folder are given
# them, and there is no precompiled header (it names both): every other test
# object is then the same in any clone and comes from the compiler cache. A
# source that starts naming a folder needs cmake to run again.
foreach(src ${TEST_SOURCES})
  file(STRINGS ${src} names_a_folder REGEX "HALVORN_(SOURCE|BINARY)_DIR" LIMIT_COUNT 1)
  if(names_a_folder)
    set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS
      HALVORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      HALVORN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  endif()
endforeach()
# Programs of outside services that the tests start in their place.
add_executable(video_room_stand_in tests/stand_ins/video_room.cpp)
add_dependencies(halvorn_tests halvorn-invoke halvorn_server video_room_stand_in)
set(HALVORN_TEST_ENVIRONMENT "HALVORN_SOURCE_DIR=${CMAKE_SOURCE_DIR};HALVORN_BINARY_DIR=${CMAKE_BINARY_DIR}")
# The sync server's port is fixed (the headless server takes no other), and
# so is the video room's: the suites that start them there are named
# *OnPort8766 and *OnPort8443.
include(cmake/suite_tests.cmake)
halvorn_add_suite_tests(halvorn_tests FIXED_PORT "OnPort(8766|8443)"
  ENVIRONMENT ${HALVORN_TEST_ENVIRONMENT})

include(cmake/fuzz.cmake)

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
