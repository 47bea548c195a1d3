# Checks the link floors check itself: a small project of four floors (util,
# platform, testing, mall: a library, a test each, and a contract file in
# mall/) is configured with the tree's own helpers, once per case with the
# case's lines added at its end; cmake/MallLinks.cmake then judges the link
# graph of that configuration, and must pass, or fail with the given text.
#
#   cmake -DWORK_DIR=<scratch folder> [-DCMAKE_CXX_COMPILER=...] [-DCMAKE_GENERATOR=...]
#         -P cmake/MallLinksTest.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DWORK_DIR=<scratch folder> -P MallLinksTest.cmake")
endif()
set(check ${CMAKE_CURRENT_LIST_DIR}/MallLinks.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/MallPlanted.cmake)

set(util_rule "util/ (outside util/error_util/, util/rpc_util/) may link only util/")
# the case's lines | "" to pass, else text the failure must show
set(cases
  "|"
  "target_link_libraries(mall_core PUBLIC mall_util)|"
  "target_link_libraries(mall_util_unit_tests PRIVATE mall_platform)|"
  "target_link_libraries(mall_util PUBLIC mall_contracts_proto)|mall_util (util/) links mall_contracts_proto (mall/): ${util_rule}"
  "target_link_libraries(mall_util PRIVATE mall_core)|mall_util (util/) links mall_core (mall/): ${util_rule}"
  "target_link_libraries(mall_platform_unit_tests PRIVATE mall_core)|mall_platform_unit_tests (a test of platform/) links mall_core (mall/): platform/, in a test, may link only platform/, util/, testing/, rpc/"
  "target_link_libraries(mall_platform INTERFACE mall_testing)|mall_platform (platform/) links mall_testing (testing/): platform/ may link only platform/, util/"
  "add_library(every_library INTERFACE)\ntarget_link_libraries(every_library INTERFACE mall_core)\ntarget_link_libraries(mall_util_unit_tests PRIVATE every_library)|mall_util_unit_tests (a test of util/) links mall_core through every_library (mall/): util/ (outside util/error_util/, util/rpc_util/), in a test, may link only util/, testing/, rpc/, platform/"
  "add_library(planted::core ALIAS mall_core)\ntarget_link_libraries(mall_util PUBLIC planted::core)|mall_util (util/) links mall_core (mall/): ${util_rule}"
  "target_link_libraries(mall_util PUBLIC $<$<CONFIG:Test>:mall_core>)|mall_util (util/) links $<$<CONFIG:Test>:mall_core>, which this check cannot read"
  "add_library(tool STATIC util/a.cpp)\nmall_set_folders(tool \${CMAKE_SOURCE_DIR}/tools)|tool: its folder tools/ lies in no zone of the layers table"
)

# The project: a library and a unit test in each floor's folder.
set(tree ${WORK_DIR}/tree)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${tree}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(planted LANGUAGES CXX)
find_package(GTest REQUIRED)
find_package(Protobuf REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/MallTargets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/MallProto.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/MallLinks.cmake)
add_subdirectory(util)
add_subdirectory(platform)
add_subdirectory(testing)
add_subdirectory(mall)
include(case.cmake)
")
file(WRITE ${tree}/util/CMakeLists.txt "mall_folder_library(mall_util)\n")
file(WRITE ${tree}/platform/CMakeLists.txt "mall_folder_library(mall_platform DEPS mall_util)\n")
file(WRITE ${tree}/testing/CMakeLists.txt "mall_folder_library(mall_testing DEPS mall_platform)\n")
file(WRITE ${tree}/mall/CMakeLists.txt
     "mall_proto_library(mall_contracts_proto PROTOS mall/contract.proto)
mall_folder_library(mall_core DEPS mall_contracts_proto mall_platform)\n")
file(WRITE ${tree}/mall/contract.proto "syntax = \"proto3\";\nmessage Planted {}\n")
foreach(folder util platform testing mall)
  file(WRITE ${tree}/${folder}/a.cpp "// planted\n")
  file(WRITE ${tree}/${folder}/a_test.cpp "// planted\n")
endforeach()
file(WRITE ${tree}/testing/test_main.cpp "// planted\n")

set(configure_args)
if(CMAKE_CXX_COMPILER)
  list(APPEND configure_args -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
endif()
if(CMAKE_GENERATOR)
  list(APPEND configure_args -G ${CMAKE_GENERATOR})
endif()

set(failures)
set(n 0)
foreach(case IN LISTS cases)
  math(EXPR n "${n} + 1")
  string(FIND "${case}" "|" bar REVERSE)
  string(SUBSTRING "${case}" 0 ${bar} lines)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${case}" ${bar} -1 want)
  file(WRITE ${tree}/case.cmake "${lines}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${build} ${configure_args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(APPEND failures "case ${n} (${lines}): the project does not configure:\n${out}")
    continue()
  endif()
  mall_judge_planted(${check} MALL_LINK_GRAPH ${build}/link_graph.txt "case ${n} (${lines})"
                     "${want}")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
mall_planted_report("link floors check" ${n} "${failures}")
