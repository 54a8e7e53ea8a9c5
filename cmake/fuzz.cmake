# Fuzz targets of the readers that take outside bytes: the JSON reader and
# the backup document reader. Every build replays their corpus (the seeds
# and every input the fuzzer ever kept under tests/fuzz/corpus/) as a test;
# with clang and HALVORN_FUZZ=ON the targets are also built as libFuzzer
# programs (see tests/fuzz/README.md).
option(HALVORN_FUZZ "Build the libFuzzer programs (clang only)" OFF)

set(halvorn_fuzz_targets json_reader backup_document)
foreach(name ${halvorn_fuzz_targets})
  add_executable(fuzz_replay_${name} tests/fuzz/${name}_fuzz.cpp tests/fuzz/replay.cpp)
  target_link_libraries(fuzz_replay_${name} PRIVATE halvorn_core)
  add_test(NAME fuzz_corpus_${name}
    COMMAND fuzz_replay_${name} ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
endforeach()

# The fuzzer steers by the coverage of the code under test, so the readers
# and what they use are built again with its instrumentation: only these,
# not the whole core.
if(HALVORN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HALVORN_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  file(GLOB halvorn_fuzz_sources CONFIGURE_DEPENDS src/base/*.cpp src/json/*.cpp)
  add_library(halvorn_fuzz_readers STATIC ${halvorn_fuzz_sources} src/features/backup/backup_document.cpp)
  target_include_directories(halvorn_fuzz_readers PUBLIC src)
  target_compile_options(halvorn_fuzz_readers PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_libraries(halvorn_fuzz_readers PUBLIC nlohmann_json::nlohmann_json PkgConfig::UUID PkgConfig::XCRYPT PkgConfig::ICU)
  foreach(name ${halvorn_fuzz_targets})
    add_executable(fuzz_${name} tests/fuzz/${name}_fuzz.cpp)
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_${name} PRIVATE halvorn_fuzz_readers)
  endforeach()
endif()
