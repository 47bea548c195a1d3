# Helpers that turn one top-level folder into one static library with its tests.
#
#   mall_folder_library(<name> [DIRS <subdirs...>] [EXCLUDE_DIRS <subdirs...>] DEPS <libs...>)
#     Library <name> from every .cpp below the calling folder (only below the
#     subfolders DIRS when given; never below EXCLUDE_DIRS), except tests
#     (*_test.cpp, *_db_test.cpp), fuzz targets (*_fuzz.cpp) and main.cpp.
#     Unit tests (*_test.cpp) go into <name>_unit_tests (label "unit");
#     tests that need the MariaDB/Redis servers (*_db_test.cpp) go into
#     <name>_db_tests (label "db", run one at a time); tests that run the
#     built `mall` binary (*_e2e_test.cpp) go into <name>_e2e_tests (label "e2e");
#     tests that break servers of their own under the running binary
#     (*_fault_test.cpp) go into <name>_fault_tests (label "fault").
#     Every test binary also links mall_testing (util/testing).
#
#   mall_fuzz_target(<name> SOURCE <file> CORPUS <dir> DEPS <libs...>)
#     With MALL_FUZZ=ON (clang): a libFuzzer binary with ASan/UBSan and a
#     bounded fuzzing run as a test labelled "fuzz". Otherwise: a replay binary
#     that feeds every corpus file to the target, as a test labelled "unit".

set(MALL_ROOT ${CMAKE_SOURCE_DIR})
set(MALL_FUZZ_SECONDS 60 CACHE STRING "Seconds of each bounded fuzzing run")
set(MALL_TEST_MAIN ${CMAKE_SOURCE_DIR}/util/testing/test_main.cpp)
set(MALL_FUZZ_REPLAY_MAIN ${CMAKE_SOURCE_DIR}/util/testing/fuzz_replay_main.cpp)

function(mall_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_SOURCES;DIRS;EXCLUDE_DIRS" ${ARGN})
  if(ARG_DIRS)
    set(all_sources)
    foreach(dir IN LISTS ARG_DIRS)
      file(GLOB_RECURSE dir_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
      list(APPEND all_sources ${dir_sources})
    endforeach()
  else()
    file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  foreach(dir IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER all_sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  set(lib_sources)
  set(unit_sources)
  set(db_sources)
  set(e2e_sources)
  set(fault_sources)
  foreach(src IN LISTS all_sources)
    get_filename_component(fname ${src} NAME)
    if(fname MATCHES "_db_test\\.cpp$")
      list(APPEND db_sources ${src})
    elseif(fname MATCHES "_e2e_test\\.cpp$")
      list(APPEND e2e_sources ${src})
    elseif(fname MATCHES "_fault_test\\.cpp$")
      list(APPEND fault_sources ${src})
    elseif(fname MATCHES "_test\\.cpp$")
      list(APPEND unit_sources ${src})
    elseif(fname MATCHES "_fuzz\\.cpp$" OR fname STREQUAL "main.cpp" OR src MATCHES "/testing/.*_main\\.cpp$")
      # built by their own targets
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  if(NOT lib_sources AND NOT ARG_EXTRA_SOURCES)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "// no sources yet\n")
    set(lib_sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  endif()
  add_library(${name} STATIC ${lib_sources} ${ARG_EXTRA_SOURCES})
  target_include_directories(${name} PUBLIC ${MALL_ROOT} ${CMAKE_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(unit_sources)
    add_executable(${name}_unit_tests ${unit_sources} ${MALL_TEST_MAIN})
    target_link_libraries(${name}_unit_tests PRIVATE ${name} mall_all_libs mall_testing GTest::gtest GTest::gmock)
    add_test(NAME ${name}_unit_tests COMMAND ${name}_unit_tests)
    set_tests_properties(${name}_unit_tests PROPERTIES LABELS unit TIMEOUT 600)
  endif()
  if(db_sources)
    add_executable(${name}_db_tests ${db_sources} ${MALL_TEST_MAIN})
    target_link_libraries(${name}_db_tests PRIVATE ${name} mall_all_libs mall_testing GTest::gtest GTest::gmock)
    add_test(NAME ${name}_db_tests COMMAND ${name}_db_tests)
    set_tests_properties(${name}_db_tests PROPERTIES LABELS db RESOURCE_LOCK db_servers TIMEOUT 900)
  endif()
  if(e2e_sources)
    add_executable(${name}_e2e_tests ${e2e_sources} ${MALL_TEST_MAIN})
    target_link_libraries(${name}_e2e_tests PRIVATE ${name} mall_all_libs mall_testing GTest::gtest GTest::gmock)
    add_test(NAME ${name}_e2e_tests COMMAND ${name}_e2e_tests)
    # They share the servers' tables with the database tests.
    set_tests_properties(${name}_e2e_tests PROPERTIES LABELS e2e RESOURCE_LOCK db_servers TIMEOUT 600)
  endif()
  if(fault_sources)
    add_executable(${name}_fault_tests ${fault_sources} ${MALL_TEST_MAIN})
    target_link_libraries(${name}_fault_tests PRIVATE ${name} mall_all_libs mall_testing GTest::gtest GTest::gmock)
    add_test(NAME ${name}_fault_tests COMMAND ${name}_fault_tests)
    # They start, kill and stop servers of their own.
    set_tests_properties(${name}_fault_tests PROPERTIES LABELS fault TIMEOUT 300
                         ENVIRONMENT MALL_SOURCE_DIR=${CMAKE_SOURCE_DIR})
  endif()
endfunction()

# Every folder library, for tests and binaries that may use any of them.
add_library(mall_all_libs INTERFACE)

function(mall_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  if(MALL_FUZZ)
    add_executable(${name} ${ARG_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    add_test(NAME ${name}_fuzzing
             COMMAND ${name} -max_total_time=${MALL_FUZZ_SECONDS} -timeout=10
                     -rss_limit_mb=2048 ${CMAKE_CURRENT_BINARY_DIR}/${name}_work ${ARG_CORPUS})
    set_tests_properties(${name}_fuzzing PROPERTIES LABELS fuzz TIMEOUT 900)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}_work)
  else()
    add_executable(${name}_replay ${ARG_SOURCE} ${MALL_FUZZ_REPLAY_MAIN})
    target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${ARG_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES LABELS unit TIMEOUT 600)
  endif()
endfunction()
