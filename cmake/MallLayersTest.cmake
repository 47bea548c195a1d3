# Checks the floors check itself: each case plants one file in an empty tree,
# runs cmake/MallLayers.cmake over it and expects it to pass, or to fail with
# the given text in its output.
#
#   cmake -DWORK_DIR=<scratch folder> -P cmake/MallLayersTest.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DWORK_DIR=<scratch folder> -P MallLayersTest.cmake")
endif()
set(check ${CMAKE_CURRENT_LIST_DIR}/MallLayers.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/MallPlanted.cmake)

# file | one line of it | "" to pass, else text the failure must show
set(cases
  "util/log.h|#include \"rpc/errors.h\"|util/log.h:1: includes \"rpc/errors.h\" (rpc/): util/ (outside util/error_util/, util/rpc_util/) may include only util/"
  "util/log.h|  #  include \"rpc/errors.h\"  // spaced|util/log.h:1: includes \"rpc/errors.h\""
  "util/log.h|// #include \"rpc/errors.h\"|"
  "util/log.h|#include \"util/rpc_util/prometheus.h\"|util/log.h:1: includes \"util/rpc_util/prometheus.h\" (util/rpc_util/)"
  "util/log.h|#include \"util/shared_proto/shared.pb.h\"|"
  "util/log.cpp|#include \"mall/server/rpc_mall/mall.pb.h\"|util/log.cpp:1: includes \"mall/server/rpc_mall/mall.pb.h\" (mall/): util/ (outside util/error_util/, util/rpc_util/) may include only util/"
  "platform/protojson/json_codec_test.cpp|#include \"mall/server/rpc_mall/mall.pb.h\"|platform/protojson/json_codec_test.cpp:1: includes \"mall/server/rpc_mall/mall.pb.h\" (mall/)"
  "platform/protojson/json_codec_test.cpp|#include \"platform/protojson/testdata/sample.pb.h\"|"
  "common/sdk/payment_sdk/contract.cpp|#include \"util/shared_proto/shared.pb.h\"|"
  "util/error_util/internal_error.cpp|#include \"rpc/errors.h\"|"
  "util/rpc_util/prometheus.h|#include \"rpc/hooks.h\"|"
  "orm/queries/query.h|#include \"rpc/errors.h\"|orm/queries/query.h:1: includes \"rpc/errors.h\" (rpc/): orm/ may include only orm/, util/"
  "rpc/errors.h|#include \"orm/quelm/error.h\"|rpc/errors.h:1: includes \"orm/quelm/error.h\" (orm/)"
  "rpc/server.cpp|#include \"platform/httpd/request.h\"|"
  "rpc/server.cpp|#include \"util/rpc_util/http_request.h\"|rpc/server.cpp:1: includes \"util/rpc_util/http_request.h\" (util/rpc_util/): rpc/ may include only rpc/, platform/, util/"
  "common/user/user.h|#include \"mall/deps/deps.h\"|common/user/user.h:1: includes \"mall/deps/deps.h\" (mall/)"
  "mall/main.cpp|#include \"common/user/user.h\"|"
  "mall/main.cpp|#include \"bench/call_recorder.h\"|mall/main.cpp:1: includes \"bench/call_recorder.h\" (bench/)"
  "mall/main.cpp|#include \"testing/matchers.h\"|mall/main.cpp:1: includes \"testing/matchers.h\" (testing/)"
  "util/log_test.cpp|#include \"testing/matchers.h\"|"
  "orm/table/db_testing.h|#include \"testing/servers.h\"|"
  "util/log_test.cpp|#include \"mall/deps/deps.h\"|util/log_test.cpp:1: includes \"mall/deps/deps.h\" (mall/): util/ (outside util/error_util/, util/rpc_util/), in a test, may include only util/, testing/, rpc/, platform/"
  "testing/matchers.h|#include \"rpc/errors.h\"|"
  "bench/calls_vs_floor.cpp|#include \"mall/deps/deps.h\"|"
  "util/log.h|#include \"platform/httpd/server.h\"|util/log.h:1: includes \"platform/httpd/server.h\" (platform/): util/ (outside util/error_util/, util/rpc_util/) may include only util/"
  "platform/httpd/server.cpp|#include \"rpc/errors.h\"|platform/httpd/server.cpp:1: includes \"rpc/errors.h\" (rpc/): platform/ may include only platform/, util/"
  "platform/httpd/server.cpp|#include \"util/log.h\"|"
  "util/rpc_util/prometheus.h|#include \"platform/prometheus/metrics.h\"|"
  "util/http_util/http_util_test.cpp|#include \"platform/http_post.h\"|"
  "util/http_util/http_util.cpp|#include \"platform/http_post.h\"|util/http_util/http_util.cpp:1: includes \"platform/http_post.h\" (platform/)"
  "rpc/errors.h|#include \"nowhere/x.h\"|rpc/errors.h:1: includes \"nowhere/x.h\", which lies in no zone of the layers table"
  "platform/httpd/server.cpp|#include \"platform/httpd/server_impl.h\"|"
  "platform/httpd/reactor_test.cpp|#include \"platform/httpd/reactor.h\"|"
  "platform/httpd/server.h|#include \"platform/httpd/server_config.h\"|"
  "mall/server/mall_server.cpp|#include \"platform/httpd/server.h\"|"
  "mall/server/mall_server.cpp|#include \"platform/httpd/server_impl.h\"|mall/server/mall_server.cpp:1: includes \"platform/httpd/server_impl.h\", which is private to platform/httpd/"
  "platform/prometheus/metrics.cpp|#include \"platform/httpd/reactor.h\"|platform/prometheus/metrics.cpp:1: includes \"platform/httpd/reactor.h\", which is private to platform/httpd/"
  "util/rpc_util/prometheus_test.cpp|#include \"platform/httpd/server_state.h\"|util/rpc_util/prometheus_test.cpp:1: includes \"platform/httpd/server_state.h\", which is private to platform/httpd/"
)

set(failures)
set(n 0)
foreach(case IN LISTS cases)
  math(EXPR n "${n} + 1")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(LENGTH parts count)
  set(want "")
  if(count GREATER 2)
    list(GET parts 2 want)
  endif()
  set(tree ${WORK_DIR}/case${n})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/${file} "// planted\n${line}\n")
  # The planted line is line 2 of the file.
  string(REPLACE "${file}:1:" "${file}:2:" want "${want}")
  mall_judge_planted(${check} MALL_LAYERS_ROOT ${tree} "case ${n} (${file}: ${line})" "${want}")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
mall_planted_report("layering check" ${n} "${failures}")
