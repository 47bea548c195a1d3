# The include floors of the tree, and their check (run by ctest as "layering").
#
#   cmake -DMALL_LAYERS_ROOT=<tree> -P cmake/MallLayers.cmake
#
# Scans every .h/.cpp file below the zones of the table for `#include "…"`
# lines and fails, naming file, line and rule, on each include that the
# including file's zone may not make. Exit status 0 when all are allowed.
#
# Included by another script, it only reads the table: `zones`, each zone's
# reach (`reach_<zone>`), `mall_zone_of` and `mall_rule_of` (the check of the
# libraries' links, cmake/MallLinks.cmake, judges by the same table).

cmake_minimum_required(VERSION 3.25)

# The table, bottom up. Each entry: a zone (a folder, or a single file), then
# what it may include besides itself: zones, whose own allowances come with
# them, or single headers. A file, and an included path, belong to the
# longest zone their path starts with: a sub-folder listed here is a zone of
# its own, cut out of its parent.
#
# A row "private to <folder>: <headers>" keeps those headers to the files of
# that folder: no file elsewhere may include them, whatever its zone allows.
#
# Beside the table: test sources (`*_test.cpp`) and test helpers
# (`*_testing.h`, `*_testing.cpp`) may include what their zone may, plus what
# the "<tests>" entry may. Generated contract headers (`*.pb.h`, generated
# under the same path in the build tree) belong to the zone of their .proto
# file's folder, as any header.
set(MALL_LAYERS
  # The host utilities: the ground of everything.
  "util:"
  # Our own platform layers: the HTTP server, the protobuf JSON codec, the
  # metrics registry.
  "platform: util"
  # The RPC runtime serves over the HTTP server and the protobuf JSON codec.
  "rpc: platform"
  # The relational-mapping runtime.
  "orm: util"
  # The service glue above the RPC runtime (error builders, RPC helpers).
  "util/error_util: rpc platform"
  "util/rpc_util: rpc platform"
  # Shared packages of the service.
  "common: orm util/error_util util/rpc_util"
  # The service itself.
  "mall: common"
  # Benchmarks and load tools, over everything.
  "bench: mall testing"
  # The test kit (matchers, log capture, server addresses, processes).
  "testing: rpc platform"
  # What tests may include beyond their zone's floors: the test kit.
  "<tests>: testing"
  # The client test of form posting posts through the platform's form writer.
  "util/http_util/http_util_test.cpp: util platform/http_post.h"
  # The HTTP server's inner parts; the rest of the tree knows its front
  # (server.h), its requests, replies and router.
  "private to platform/httpd: platform/httpd/clock.h platform/httpd/conn_state.h
     platform/httpd/connection.h platform/httpd/reactor.h platform/httpd/request_codec.h
     platform/httpd/scheduler.h platform/httpd/server_impl.h platform/httpd/server_state.h
     platform/httpd/socket.h"
)

# Zones, their direct allowances, the private headers, and the folders to scan.
set(zones)
set(private_headers)
foreach(entry IN LISTS MALL_LAYERS)
  if(entry MATCHES "^private to ([^: ]+):(.*)$")
    set(folder ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" headers)
    separate_arguments(headers UNIX_COMMAND "${headers}")
    foreach(header IN LISTS headers)
      list(APPEND private_headers ${header})
      set(private_to_${header} ${folder})
    endforeach()
    continue()
  endif()
  if(NOT entry MATCHES "^([^: ]+):(.*)$")
    message(FATAL_ERROR "layers table: \"${entry}\" is not \"zone: zones it may include\"")
  endif()
  set(zone ${CMAKE_MATCH_1})
  if(zone STREQUAL "<tests>")
    set(zone TESTS)  # a name no path has, usable in variable names
  endif()
  string(STRIP "${CMAKE_MATCH_2}" deps)
  separate_arguments(deps UNIX_COMMAND "${deps}")
  list(APPEND zones ${zone})
  set(direct_${zone} ${deps})
endforeach()
foreach(zone IN LISTS zones)
  foreach(dep IN LISTS direct_${zone})
    if(NOT dep IN_LIST zones AND NOT dep MATCHES "\\.h$")
      message(FATAL_ERROR "layers table: ${zone} names ${dep}, which has no entry")
    endif()
  endforeach()
endforeach()

# Each zone's reach: itself, the zones it names, and theirs.
foreach(zone IN LISTS zones)
  set(reach_${zone} ${zone} ${direct_${zone}})
endforeach()
set(changed TRUE)
while(changed)
  set(changed FALSE)
  foreach(zone IN LISTS zones)
    foreach(dep IN LISTS reach_${zone})
      if(NOT dep IN_LIST zones)
        continue()  # a single header
      endif()
      foreach(far IN LISTS reach_${dep})
        if(NOT far IN_LIST reach_${zone})
          list(APPEND reach_${zone} ${far})
          set(changed TRUE)
        endif()
      endforeach()
    endforeach()
  endforeach()
endwhile()

# The zone of `path` (longest zone it starts with) into `out`; "" for none.
function(mall_zone_of path out)
  set(best "")
  string(LENGTH "" best_len)
  foreach(zone IN LISTS zones)
    if(path STREQUAL zone OR path MATCHES "^${zone}/")
      string(LENGTH "${zone}" len)
      if(len GREATER best_len)
        set(best ${zone})
        set(best_len ${len})
      endif()
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# The rule of `zone` in words, for the failure message: "util/ (outside
# util/error_util/, …) may include only util/" (`tests`: in a test; `verb`:
# include, or link, which leaves out the single headers the zone may include).
function(mall_rule_of zone tests verb out)
  set(cut)
  foreach(other IN LISTS zones)
    if(other MATCHES "^${zone}/" AND NOT other MATCHES "\\.(h|cpp)$")
      list(APPEND cut ${other}/)
    endif()
  endforeach()
  set(text "${zone}")
  if(NOT zone MATCHES "\\.(h|cpp)$")
    string(APPEND text "/")
  endif()
  if(cut)
    list(JOIN cut ", " cut)
    string(APPEND text " (outside ${cut})")
  endif()
  set(may ${reach_${zone}})
  if(tests)
    string(APPEND text ", in a test,")
    list(APPEND may ${reach_TESTS})
    list(REMOVE_ITEM may TESTS)
    list(REMOVE_DUPLICATES may)
  endif()
  if(verb STREQUAL "link")
    list(FILTER may EXCLUDE REGEX "\\.(h|cpp)$")
  endif()
  list(TRANSFORM may APPEND "/" REGEX "^[^.]*$")
  list(JOIN may ", " may)
  string(APPEND text " may ${verb} only ${may}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()  # included for the table
endif()
if(NOT MALL_LAYERS_ROOT)
  message(FATAL_ERROR "usage: cmake -DMALL_LAYERS_ROOT=<tree> -P MallLayers.cmake")
endif()

set(top_folders)
foreach(zone IN LISTS zones)
  if(zone STREQUAL "TESTS")
    continue()
  endif()
  string(REGEX REPLACE "/.*" "" top ${zone})
  if(IS_DIRECTORY ${MALL_LAYERS_ROOT}/${top})
    list(APPEND top_folders ${top})
  endif()
endforeach()
list(REMOVE_DUPLICATES top_folders)

set(problems)
set(scanned 0)
set(checked 0)
foreach(top IN LISTS top_folders)
  file(GLOB_RECURSE files RELATIVE ${MALL_LAYERS_ROOT}
       ${MALL_LAYERS_ROOT}/${top}/*.h ${MALL_LAYERS_ROOT}/${top}/*.cpp)
  foreach(file IN LISTS files)
    mall_zone_of(${file} zone)
    math(EXPR scanned "${scanned} + 1")
    set(allowed ${reach_${zone}})
    set(is_test FALSE)
    if(file MATCHES "(_test\\.cpp|_testing\\.h|_testing\\.cpp)$")
      set(is_test TRUE)
      list(APPEND allowed ${reach_TESTS})
    endif()
    file(STRINGS ${MALL_LAYERS_ROOT}/${file} includes
         REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" target "${line}")
      math(EXPR checked "${checked} + 1")
      mall_zone_of(${target} target_zone)
      set(private_to "")
      if(target IN_LIST private_headers AND NOT file MATCHES "^${private_to_${target}}/")
        set(private_to ${private_to_${target}})
      endif()
      if(NOT private_to AND
         ((target_zone AND target_zone IN_LIST allowed) OR target IN_LIST allowed))
        continue()
      endif()
      # Where: the line number of the first such include.
      file(READ ${MALL_LAYERS_ROOT}/${file} text)
      string(FIND "${text}" "\"${target}\"" at)
      string(SUBSTRING "${text}" 0 ${at} before)
      string(REGEX MATCHALL "\n" breaks "${before}")
      list(LENGTH breaks line_no)
      math(EXPR line_no "${line_no} + 1")
      if(private_to)
        list(APPEND problems
             "${file}:${line_no}: includes \"${target}\", which is private to ${private_to}/")
      elseif(target_zone)
        mall_rule_of(${zone} ${is_test} include rule)
        list(APPEND problems
             "${file}:${line_no}: includes \"${target}\" (${target_zone}/): ${rule}")
      else()
        list(APPEND problems
             "${file}:${line_no}: includes \"${target}\", which lies in no zone of the layers table")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(LENGTH problems count)
  list(JOIN problems "\n" text)
  message("${text}")
  message(FATAL_ERROR "${count} include(s) against the floors of cmake/MallLayers.cmake")
endif()
message(STATUS "layering: ${checked} includes of ${scanned} files keep to the floors")
