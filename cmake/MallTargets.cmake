# Helpers that turn one top-level folder into one static library with its tests.
#
#   mall_folder_library(<name> [DIRS <subdirs...>] [EXCLUDE_DIRS <subdirs...>] DEPS <libs...>
#                       [TEST_DEPS <libs...>])
#     Library <name> from every .cpp below the calling folder (only below the
#     subfolders DIRS when given; never below EXCLUDE_DIRS), except tests
#     (*_test.cpp, *_db_test.cpp), fuzz targets (*_fuzz.cpp) and main.cpp.
#     Unit tests (*_test.cpp) go into <name>_unit_tests (label "unit");
#     tests that need the MariaDB/Redis servers (*_db_test.cpp) go into
#     <name>_db_tests (label "db", run one at a time); tests that run the
#     built `mall` binary (*_e2e_test.cpp) go into <name>_e2e_tests (label "e2e");
#     tests that break servers of their own under the running binary
#     (*_fault_test.cpp) go into <name>_fault_tests (label "fault").
#     Every test binary links <name>, mall_testing (testing) and TEST_DEPS.
#     The library and its tests stand on the floor of their folders: they
#     link nothing of a floor above it (ctest link_floors).
#
#   mall_fuzz_target(<name> SOURCE <file> CORPUS <dir> DEPS <libs...>)
#     With MALL_FUZZ=ON (clang): a libFuzzer binary with ASan/UBSan and a
#     bounded fuzzing run as a test labelled "fuzz". Otherwise: a replay binary
#     that feeds every corpus file to the target, as a test labelled "unit".

set(MALL_ROOT ${CMAKE_SOURCE_DIR})
set(MALL_FUZZ_SECONDS 60 CACHE STRING "Seconds of each bounded fuzzing run")
set(MALL_TEST_MAIN ${CMAKE_SOURCE_DIR}/testing/test_main.cpp)
set(MALL_FUZZ_REPLAY_MAIN ${CMAKE_SOURCE_DIR}/testing/fuzz_replay_main.cpp)

# The kinds of test binary of a folder library: the file suffix that puts a
# test source into the kind, and the test's properties besides its label
# (the kind). A file goes to the last kind whose suffix it ends with, so
# plain "_test" comes first.
#
# A binary's time-out is a multiple of what it needs; a sanitized build runs
# several times slower, and slower still on a busy machine (the end-to-end
# tests under AddressSanitizer: 134 s idle, over 600 s at a load of 40), so
# its time-outs are three times as long.
if(MALL_SANITIZE)
  set(MALL_TEST_TIMEOUT_SCALE 3)
else()
  set(MALL_TEST_TIMEOUT_SCALE 1)
endif()
math(EXPR MALL_TEST_TIMEOUT_300 "300 * ${MALL_TEST_TIMEOUT_SCALE}")
math(EXPR MALL_TEST_TIMEOUT_600 "600 * ${MALL_TEST_TIMEOUT_SCALE}")
math(EXPR MALL_TEST_TIMEOUT_900 "900 * ${MALL_TEST_TIMEOUT_SCALE}")
set(MALL_TEST_KINDS unit db e2e fault)
set(MALL_TEST_unit_SUFFIX _test)
set(MALL_TEST_unit_PROPERTIES TIMEOUT ${MALL_TEST_TIMEOUT_600})
set(MALL_TEST_db_SUFFIX _db_test)
set(MALL_TEST_db_PROPERTIES RESOURCE_LOCK db_servers TIMEOUT ${MALL_TEST_TIMEOUT_900})
set(MALL_TEST_e2e_SUFFIX _e2e_test)
# They share the servers' tables with the database tests.
set(MALL_TEST_e2e_PROPERTIES RESOURCE_LOCK db_servers TIMEOUT ${MALL_TEST_TIMEOUT_600})
set(MALL_TEST_fault_SUFFIX _fault_test)
# They start, kill and stop servers of their own; one at a time with the
# tests of the scripts, which do too (the lock own_servers), so that neither
# slows the other's servers.
set(MALL_TEST_fault_PROPERTIES TIMEOUT ${MALL_TEST_TIMEOUT_300} RESOURCE_LOCK own_servers)

function(mall_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_SOURCES;DIRS;EXCLUDE_DIRS;TEST_DEPS" ${ARGN})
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
  foreach(kind IN LISTS MALL_TEST_KINDS)
    set(${kind}_sources)
  endforeach()
  foreach(src IN LISTS all_sources)
    get_filename_component(fname ${src} NAME)
    set(src_kind)
    foreach(kind IN LISTS MALL_TEST_KINDS)
      if(fname MATCHES "${MALL_TEST_${kind}_SUFFIX}\\.cpp$")
        set(src_kind ${kind})
      endif()
    endforeach()
    if(src_kind)
      list(APPEND ${src_kind}_sources ${src})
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
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_DIRS)
    list(TRANSFORM ARG_DIRS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE folders)
  endif()
  mall_set_folders(${name} ${folders})
  foreach(kind IN LISTS MALL_TEST_KINDS)
    if(NOT ${kind}_sources)
      continue()
    endif()
    set(test ${name}_${kind}_tests)
    add_executable(${test} ${${kind}_sources} ${MALL_TEST_MAIN})
    target_link_libraries(${test} PRIVATE ${name} ${ARG_TEST_DEPS} mall_testing GTest::gtest
                                          GTest::gmock)
    mall_set_folders(${test} ${folders})
    set_target_properties(${test} PROPERTIES MALL_TEST_BINARY ON)
    add_test(NAME ${test} COMMAND ${test})
    set_tests_properties(${test} PROPERTIES LABELS ${kind} ${MALL_TEST_${kind}_PROPERTIES})
  endforeach()
endfunction()

# Marks `target` as holding the code of `folders` (absolute paths), whose
# floor it stands on (cmake/MallLinks.cmake). Targets without the mark stand
# on the floor of the folder that declares them.
function(mall_set_folders target)
  set(rel)
  foreach(folder IN LISTS ARGN)
    file(RELATIVE_PATH r ${MALL_ROOT} ${folder})
    list(APPEND rel ${r})
  endforeach()
  set_target_properties(${target} PROPERTIES MALL_FOLDERS "${rel}")
endfunction()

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
    set_tests_properties(${name}_replay PROPERTIES LABELS unit TIMEOUT ${MALL_TEST_TIMEOUT_600})
  endif()
endfunction()
