# Files compressed with Brotli at build time into a generated table that is
# compiled into the program (the user interface, the servers' pages).
include_guard(GLOBAL)

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

add_executable(halvorn_embed_assets src/assets/embed_assets.cpp)
target_link_libraries(halvorn_embed_assets PRIVATE PkgConfig::BROTLIENC)

# halvorn_embed_folder(<library> <function> <folder> [DEPENDS files...]):
# a static library defining `hv::assets::AssetTable hv::assets::<function>()`
# with every file below <folder>.
function(halvorn_embed_folder library function folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(generated ${CMAKE_BINARY_DIR}/generated/${function}.cpp)
  add_custom_command(OUTPUT ${generated}
    COMMAND halvorn_embed_assets ${folder} ${generated} ${function}
    DEPENDS halvorn_embed_assets ${ARG_DEPENDS}
    COMMENT "Embedding ${folder}"
    VERBATIM)
  add_library(${library} STATIC ${generated})
  target_include_directories(${library} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()
