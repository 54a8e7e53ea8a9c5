# The desktop application: GTK 3 and WebKitGTK are seen by src/programs/desktop only.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

include(cmake/assets.cmake)

add_library(halvorn_desktop STATIC
  src/programs/desktop/bridge.cpp
  src/programs/desktop/command_queue.cpp
  src/programs/desktop/page.cpp
  src/programs/desktop/run.cpp
  src/programs/desktop/save_dialog.cpp
  src/programs/desktop/saved_files.cpp
  src/programs/desktop/window.cpp)
target_link_libraries(halvorn_desktop
  PUBLIC halvorn_core halvorn_ui_assets PkgConfig::GTK3 PkgConfig::WEBKITGTK
  PRIVATE PkgConfig::BROTLI)
# A program that loads WebKit keeps its copies of library templates (the
# standard shared pointer's release among them) to itself: exported, they
# would stand in for the ones WebKit calls, and the sanitizers' type checks
# then reject WebKit's objects, which carry no type information.
target_link_options(halvorn_desktop INTERFACE -Wl,--exclude-libs,ALL)

add_executable(halvorn src/programs/desktop/main.cpp)
target_link_libraries(halvorn PRIVATE halvorn_desktop)

if(HALVORN_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  halvorn_embed_folder(halvorn_test_page_assets test_page_assets ${HALVORN_TEST_PAGE}
    DEPENDS ${HALVORN_TEST_PAGE_FILES})

  set(desktop_test_definitions
    HALVORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    HALVORN_BINARY_DIR="${CMAKE_BINARY_DIR}"
    HALVORN_PROGRAM="$<TARGET_FILE:halvorn>")

  # Without a display.
  add_executable(halvorn_desktop_tests
    tests/assets/assets_test.cpp
    tests/programs/desktop/command_queue_test.cpp
    tests/programs/desktop/page_test.cpp
    tests/programs/desktop/saved_files_test.cpp
    tests/programs/desktop/help_test.cpp
    tests/programs/program_process.cpp
    tests/fixtures/temp_db.cpp)
  target_include_directories(halvorn_desktop_tests PRIVATE tests)
  add_dependencies(halvorn_desktop_tests halvorn)
  target_link_libraries(halvorn_desktop_tests PRIVATE halvorn_desktop halvorn_test_page_assets GTest::gtest GTest::gtest_main)
  target_compile_definitions(halvorn_desktop_tests PRIVATE ${desktop_test_definitions})
  include(cmake/suite_tests.cmake)
  halvorn_add_suite_tests(halvorn_desktop_tests)

  # On a display and in a home folder of their own, one process a case.
  # LeakSanitizer counts GTK's and WebKit's own
  # start-up allocations as leaks, so it is off for these only. Each case
  # runs a web process beside its own, so it counts as two processors, as
  # the browser tests do.
  add_executable(halvorn_window_tests
    tests/programs/desktop/window_test.cpp
    tests/programs/desktop/typed_numbers_window_test.cpp
    tests/programs/desktop/program_test.cpp
    tests/programs/desktop/window_support.cpp
    tests/fixtures/temp_db.cpp)
  target_include_directories(halvorn_window_tests PRIVATE tests)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  target_link_libraries(halvorn_window_tests PRIVATE halvorn_desktop halvorn_test_page_assets PkgConfig::X11
    GTest::gtest GTest::gtest_main)
  target_compile_definitions(halvorn_window_tests PRIVATE ${desktop_test_definitions})
  target_link_options(halvorn_window_tests PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/tests/programs/desktop/window_tests.map)
  set_property(TARGET halvorn_window_tests APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/tests/programs/desktop/window_tests.map)
  add_dependencies(halvorn_window_tests halvorn)
  set_target_properties(halvorn_window_tests PROPERTIES
    CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/with-xvfb)
  gtest_discover_tests(halvorn_window_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 300 PROCESSORS 2)
endif()
