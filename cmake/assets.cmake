include_guard(GLOBAL)

# The user interface's files, compressed with Brotli at build time into a
# generated table that is compiled into the program.
#
# HALVORN_UI_DIST names an already built interface folder to embed. Left
# empty, the build runs the interface's own build in ui/ (`npm ci` when its
# lock file changed, then `npm run build`) and embeds ui/dist; without ui/
# it embeds the window tests' page instead.

include(cmake/embed.cmake)

set(HALVORN_UI_DIST "" CACHE PATH "A built user-interface folder to embed instead of building ui/")
set(HALVORN_TEST_PAGE ${CMAKE_SOURCE_DIR}/tests/programs/desktop/page)
file(GLOB_RECURSE HALVORN_TEST_PAGE_FILES CONFIGURE_DEPENDS ${HALVORN_TEST_PAGE}/*)
# Seen again at every build, so that a ui/ that appears later is picked up.
file(GLOB HALVORN_UI_MANIFEST CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/package.json)

if(HALVORN_UI_DIST)
  file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS ${HALVORN_UI_DIST}/*)
  halvorn_embed_folder(halvorn_ui_assets ui_assets ${HALVORN_UI_DIST} DEPENDS ${ui_files})
elseif(HALVORN_UI_MANIFEST)
  find_program(HALVORN_NPM npm REQUIRED)
  file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/ui/src/* ${CMAKE_SOURCE_DIR}/ui/public/* ${CMAKE_SOURCE_DIR}/ui/static/*)
  file(GLOB ui_top_files CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/ui/*.json ${CMAKE_SOURCE_DIR}/ui/*.js ${CMAKE_SOURCE_DIR}/ui/*.ts
    ${CMAKE_SOURCE_DIR}/ui/*.html)
  set(ui_built ${CMAKE_BINARY_DIR}/ui-dist)
  add_custom_command(OUTPUT ${ui_built}.stamp
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-ui ${CMAKE_SOURCE_DIR}/ui ${ui_built}
    COMMAND ${CMAKE_COMMAND} -E touch ${ui_built}.stamp
    DEPENDS ${ui_sources} ${ui_top_files} ${CMAKE_SOURCE_DIR}/scripts/build-ui
    COMMENT "Building the user interface in ui/"
    VERBATIM)
  halvorn_embed_folder(halvorn_ui_assets ui_assets ${ui_built} DEPENDS ${ui_built}.stamp)
else()
  message(WARNING "ui/package.json not found: the program embeds the window tests' page instead of the user interface")
  halvorn_embed_folder(halvorn_ui_assets ui_assets ${HALVORN_TEST_PAGE} DEPENDS ${HALVORN_TEST_PAGE_FILES})
endif()
