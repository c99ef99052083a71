# Settings every target of ours shares: includes by path from the root, C++20,
# warnings on. Third-party headers come in as SYSTEM so their warnings stay theirs.
add_library(quor_settings INTERFACE)
target_include_directories(quor_settings INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_features(quor_settings INTERFACE cxx_std_20)
target_compile_options(quor_settings INTERFACE -Wall -Wextra)
if(QUOR_WERROR)
  target_compile_options(quor_settings INTERFACE -Werror)
endif()
target_link_libraries(quor_settings INTERFACE Threads::Threads)

if(QUOR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUOR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUOR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUOR_SANITIZE must be empty, address or thread")
endif()

if(QUOR_FUZZ)
  # Every object is instrumented for coverage so the fuzzers see into the libraries.
  # Any UBSan report ends the run, as in the ASan stage: a fuzzer that only
  # prints it would pass.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# quor_add_library(name SOURCES ... [DEPS ...] [LAYER folder])
# LAYER places a small library of a folder lower in the layer order than its
# folder (a piece that lower layers share); see cmake/QuorLayerCheck.cmake.
function(quor_add_library name)
  cmake_parse_arguments(Q "" "LAYER" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${Q_SOURCES})
  target_link_libraries(${name} PUBLIC quor_settings ${Q_DEPS})
  if(Q_LAYER)
    quor_set_layer(${name} ${Q_LAYER})
  endif()
endfunction()

# quor_set_layer(target folder): the layer a library counts in, when it is not its folder's.
function(quor_set_layer name layer)
  set_target_properties(${name} PROPERTIES QUOR_LAYER ${layer})
endfunction()

# GoogleTest and the standard headers the tests include, parsed once per build
# instead of once per test source: one precompiled header that every test
# executable reuses. It is made in an executable of its own so that it is
# compiled with the tests' flags (-fPIE, not the libraries' -fPIC); a
# precompiled header made with other flags is refused by the compiler.
# A source that must not take it (see tests/platform/CMakeLists.txt) sets
# SKIP_PRECOMPILE_HEADERS.
option(QUOR_TEST_PCH "Test executables share one precompiled header" ON)
# Optimisation of the test sources alone, e.g. -O1 in CI: the libraries under
# test keep the build type's level, while the tests' own code, mostly
# GoogleTest macros and peer drivers, compiles in a fraction of -O2's time.
set(QUOR_TEST_OPTIMIZE "" CACHE STRING "Optimisation flag of test sources only (empty: as the build type says)")
function(quor_test_optimize name)
  if(QUOR_TEST_OPTIMIZE)
    target_compile_options(${name} PRIVATE ${QUOR_TEST_OPTIMIZE})
  endif()
endfunction()

function(quor_use_test_pch name deps)
  # Qt compiles its users with -fPIC, which the shared header was not made with.
  if(NOT QUOR_TEST_PCH OR deps MATCHES "Qt6::|quor_host_ui")
    return()
  endif()
  if(NOT TARGET quor_test_pch)
    add_executable(quor_test_pch EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/QuorTestPch.cpp)
    target_link_libraries(quor_test_pch PRIVATE quor_settings GTest::gtest GTest::gtest_main)
    target_compile_definitions(quor_test_pch PRIVATE QUOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    quor_test_optimize(quor_test_pch)
    target_precompile_headers(quor_test_pch PRIVATE
      <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable> <cstddef> <cstdint>
      <cstdio> <cstdlib> <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex>
      <set> <sstream> <string> <thread> <vector>)
  endif()
  target_precompile_headers(${name} REUSE_FROM quor_test_pch)
endfunction()

# quor_add_test(name SOURCES ... [DEPS ...] LABELS ...)
# Labels: unit, peer (needs an outside program), slow, smoke (fast, for the main
# job), tsan (also run in the ThreadSanitizer build). A fuzz build makes tests
# only when QUOR_ONLY_LABEL names some (QUOR_BUILD_TESTS).
function(quor_add_test name)
  cmake_parse_arguments(Q "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT QUOR_BUILD_TESTS)
    return()
  endif()
  if(NOT Q_LABELS)
    message(FATAL_ERROR "test ${name} has no label")
  endif()
  # Sanitizer stages build only the tests they run.
  if(QUOR_ONLY_LABEL AND NOT QUOR_ONLY_LABEL IN_LIST Q_LABELS)
    return()
  endif()
  add_executable(${name} ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE quor_settings ${Q_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QUOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  quor_test_optimize(${name})
  quor_use_test_pch(${name} "${Q_DEPS}")
  set_property(GLOBAL APPEND PROPERTY QUOR_CHECK_TARGETS ${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${Q_LABELS}" TIMEOUT ${Q_TIMEOUT})
  # A fresh build has no test times yet and ctest would start tests in the
  # order they were added: the long peer runs first, so that a parallel run
  # does not end waiting on one that started last.
  if("slow" IN_LIST Q_LABELS)
    set_tests_properties(${name} PROPERTIES COST 100)
  elseif("peer" IN_LIST Q_LABELS OR "gui" IN_LIST Q_LABELS)
    set_tests_properties(${name} PROPERTIES COST 10)
  endif()
endfunction()

# quor_add_fuzzer(name SOURCES ... [DEPS ...] [CORPUS dir...] [SECONDS n])
# Built only with QUOR_FUZZ=ON (clang); CTest runs it for a bounded time on
# every seed folder given. The run keeps everything it writes in folders of
# its own in the build tree: new inputs in <name>-corpus, crash reproducers in
# <name>-artifacts, and scratch files of the target in <name>-tmp, which is
# its working directory and its TMPDIR.
function(quor_add_fuzzer name)
  cmake_parse_arguments(Q "" "SECONDS" "SOURCES;DEPS;CORPUS" ${ARGN})
  if(NOT QUOR_FUZZ)
    return()
  endif()
  if(NOT Q_SECONDS)
    set(Q_SECONDS 10)
  endif()
  add_executable(${name} ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE quor_settings ${Q_DEPS})
  # The tests' support headers name files beside the sources, as the tests do.
  target_compile_definitions(${name} PRIVATE QUOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY QUOR_CHECK_TARGETS ${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  set(artifacts ${CMAKE_CURRENT_BINARY_DIR}/${name}-artifacts)
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}-tmp)
  file(MAKE_DIRECTORY ${work} ${artifacts} ${scratch})
  foreach(dir IN LISTS Q_CORPUS)
    if(NOT IS_DIRECTORY ${dir})
      message(FATAL_ERROR "fuzzer ${name}: seed folder ${dir} does not exist")
    endif()
  endforeach()
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${Q_SECONDS} -timeout=10 -rss_limit_mb=2048
           -artifact_prefix=${artifacts}/ ${work} ${Q_CORPUS}
           WORKING_DIRECTORY ${scratch})
  set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 600 ENVIRONMENT "TMPDIR=${scratch}")
endfunction()

# quor_add_bench(name SOURCES ... [DEPS ...]) — Google Benchmark or a small program.
function(quor_add_bench name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE quor_settings ${Q_DEPS})
endfunction()
