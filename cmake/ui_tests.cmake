# The user interface's tests: the browser suite (Playwright driving Debian's
# Chromium against a loopback host of the embedded interface over the real
# commands), the interface's own unit tests (Vitest) and its type check
# (svelte-check over the pages and modules).
#
# All read ui/node_modules, which the interface's build installs. They hold
# a shared lock on ui/package.json, the lock that scripts/build-ui takes
# alone, so that no `npm ci` of another build tree replaces the modules
# under a running test.

if(NOT TARGET halvorn_ui_assets)
  include(cmake/assets.cmake)
endif()

# The host is a program of its own (tests/ui/ stays out of halvorn_tests).
add_executable(halvorn_ui_host
  tests/ui/ui_host.cpp
  tests/ui/host_lifetime.cpp
  tests/fixtures/temp_db.cpp
  src/programs/desktop/command_queue.cpp
  src/programs/desktop/page.cpp)
target_include_directories(halvorn_ui_host PRIVATE tests)
target_link_libraries(halvorn_ui_host PRIVATE halvorn_core halvorn_ui_assets PkgConfig::BROTLI)
target_compile_definitions(halvorn_ui_host PRIVATE HALVORN_BINARY_DIR="${CMAKE_BINARY_DIR}")
# The test of the desktop's data directory beside other programs runs the
# desktop core in this host.
add_dependencies(halvorn_tests halvorn_ui_host)

# The web portal's pages are served by the sync server, not the interface:
# a host of the sync router over a seeded database.
add_executable(halvorn_portal_host
  tests/ui/portal_host.cpp
  tests/ui/host_lifetime.cpp
  tests/fixtures/temp_db.cpp)
target_include_directories(halvorn_portal_host PRIVATE tests)
target_link_libraries(halvorn_portal_host PRIVATE halvorn_core)
target_compile_definitions(halvorn_portal_host PRIVATE HALVORN_BINARY_DIR="${CMAKE_BINARY_DIR}")

find_program(HALVORN_NODE node REQUIRED)
find_program(HALVORN_NPM npm REQUIRED)
find_program(HALVORN_FLOCK flock REQUIRED)
set(halvorn_ui_dir ${CMAKE_SOURCE_DIR}/ui)

file(GLOB halvorn_ui_browser_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui/*.test.mjs)
foreach(test_file ${halvorn_ui_browser_tests})
  get_filename_component(name ${test_file} NAME_WE)
  set(command ${HALVORN_FLOCK} -s ${halvorn_ui_dir}/package.json ${HALVORN_NODE} --test ${test_file})
  set(private "")
  # A test named "no_gateway" or "no_network" needs a network of its own (an
  # interface pair without a route out, or nothing but the loopback): it runs
  # in a network namespace of its own, and is skipped where the machine gives
  # none.
  if(name MATCHES "no_gateway|no_network" AND HALVORN_PRIVATE_NETWORK)
    list(PREPEND command ${CMAKE_SOURCE_DIR}/scripts/private-network)
    set(private ";HALVORN_UI_PRIVATE_NETWORK=1")
  endif()
  add_test(NAME ui_browser_${name} COMMAND ${command})
  set_tests_properties(ui_browser_${name} PROPERTIES
    ENVIRONMENT "HALVORN_UI_HOST=$<TARGET_FILE:halvorn_ui_host>;HALVORN_PORTAL_HOST=$<TARGET_FILE:halvorn_portal_host>;HALVORN_UI_ARTIFACTS=${CMAKE_BINARY_DIR}/test-artifacts/ui${private}"
    TIMEOUT 300
    # A headless Chromium and a host built with the sanitizers keep about two
    # cores busy: counted so, a full parallel run never starves a page into
    # its time-outs.
    PROCESSORS 2)
  # Every page of every role, twice over, with axe and the keyboard: given
  # room to finish on a busy machine.
  if(name STREQUAL "accessibility")
    set_tests_properties(ui_browser_${name} PROPERTIES TIMEOUT 600)
  endif()
  # The pairing of two installations serves on the fixed sync port, and its
  # hosts make outgoing requests.
  if(name MATCHES "pairing")
    set_tests_properties(ui_browser_${name} PROPERTIES RESOURCE_LOCK halvorn_tests_fixed_port
      ENVIRONMENT_MODIFICATION "LSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/tests/ui/libcrypto_exit.supp")
  endif()
endforeach()

add_test(NAME ui_vitest
  COMMAND ${HALVORN_FLOCK} -s ${halvorn_ui_dir}/package.json ${HALVORN_NPM} test --silent
  WORKING_DIRECTORY ${halvorn_ui_dir})
set_tests_properties(ui_vitest PROPERTIES TIMEOUT 300)

# Any error or warning of the type check fails it.
add_test(NAME ui_svelte_check
  COMMAND ${HALVORN_FLOCK} -s ${halvorn_ui_dir}/package.json ${HALVORN_NPM} run check --silent -- --fail-on-warnings
  WORKING_DIRECTORY ${halvorn_ui_dir})
set_tests_properties(ui_svelte_check PROPERTIES TIMEOUT 300)
