// What a call leaves in the log when its client has left, beside one that failed.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <string>
#include <vector>

#include "mall/server/mall_server.h"
#include "mall/server/rpc_mall/mall_rpc_testing.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "util/error_util/internal_error.h"
#include "util/rpc_util/http_request.h"
#include "util/rpc_util/prometheus.h"

namespace mallsvc::server::rpc_mall {
namespace {

using testenv::IsOk;
using testenv::LogCapture;

class MallRpcLogTest : public MallRpcTest {
 protected:
  // One GetList from 10.1.2.3:4567 on `ctx`, read whole at `arrived` (none:
  // when the seam sees it), through the seam that gives it its scope, with
  // the metrics hooks. Its handler cancels `cancel` (when given) and then
  // fails as a handler whose reads failed does: each of `reads` (by default
  // the cancellation's error, or a time-out without `cancel`) wrapped twice
  // in internal errors.
  int Call(const Context& ctx, const Context::Canceller* cancel, std::vector<Error> reads = {},
           std::chrono::steady_clock::time_point arrived = {}) {
    if (reads.empty()) {
      reads.push_back(cancel != nullptr ? Context::ErrCanceled()
                                        : Error::New("redis: i/o timeout"));
    }
    impl_.behaviour = [cancel, reads](const Context& call) -> Error {
      if (cancel != nullptr) cancel->Cancel();
      Error last;
      for (const Error& read : reads) {
        Error inner = util::error_util::InternalError(call, "GetCommodities", "read err", read);
        last = util::error_util::InternalError(call, "APIGetList", "get list err", inner);
      }
      return last;
    };
    Request r;
    r.method = "POST";
    EXPECT_THAT(platform::httpd::SetTarget(r, "/go/Mall/GetList"), IsOk());
    r.header.Set("Content-Type", "application/json");
    r.body = "{}";
    r.remote_addr = "10.1.2.3:4567";
    r.arrived = arrived;
    ResponseRecorder w;
    auto server =
        Server({rpc::WithServerHooks(util::rpc_util::DefaultRegisterer().NewServerHooks())});
    WithCallScopes(util::rpc_util::WithHTTPRequest(server->Handler()))(ctx, w, r);
    return w.status();
  }
};

TEST_F(MallRpcLogTest, ACallWhoseClientLeftLogsOneInfoLine) {
  LogCapture logs;
  auto [ctx, cancel] = Context::Background().WithCancel();
  Call(ctx, &cancel);
  ASSERT_EQ(logs.Lines().size(), 1u) << ::testing::PrintToString(logs.Lines());
  const std::vector<std::string> info = logs.Messages("INFO");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_TRUE(RE2::FullMatch(info[0],
                             R"(GetList: the client closed the connection before the reply, )"
                             R"(after \d+\.\d{3} s; caller 10\.1\.2\.3:4567)"))
      << info[0];
}

TEST_F(MallRpcLogTest, AFailedCallStillLogsItsErrors) {
  LogCapture logs;
  EXPECT_EQ(Call(Context::Background(), nullptr), 500);
  const std::vector<std::string> errs = logs.Messages("ERR");
  ASSERT_EQ(errs.size(), 3u) << ::testing::PrintToString(errs);
  EXPECT_EQ(errs[0].rfind("InternalError at:", 0), 0u) << errs[0];
  EXPECT_NE(errs[0].find("; stack: "), std::string::npos);
  EXPECT_EQ(errs[1].rfind("InternalError at:", 0), 0u) << errs[1];
  EXPECT_EQ(errs[2], "Prometheus: logged 500 in GetList");
  EXPECT_TRUE(logs.Messages("INFO").empty());
}

// During a database outage callers give up; their calls still leave the
// outage in the log, once each, beside the line of the leaving client.
TEST_F(MallRpcLogTest, ACancelledCallDuringAnOutageLogsTheOutageOnce) {
  LogCapture logs;
  auto [ctx, cancel] = Context::Background().WithCancel();
  const Error outage = Error::New("dial tcp 127.0.0.1:3306: connect: connection refused");
  Call(ctx, &cancel, {outage, Context::ErrCanceled(), outage});
  const std::vector<std::string> errs = logs.Messages("ERR");
  ASSERT_EQ(errs.size(), 1u) << ::testing::PrintToString(logs.Lines());
  EXPECT_EQ(errs[0].rfind("InternalError at:", 0), 0u) << errs[0];
  EXPECT_NE(errs[0].find("connection refused"), std::string::npos) << errs[0];
  EXPECT_EQ(errs[0].find("; stack: "), std::string::npos) << errs[0];
  EXPECT_EQ(logs.Messages("INFO").size(), 1u);
}

// A call that waited for a thread counts its time from its arrival: one read
// an hour before it ran reports an hour.
TEST_F(MallRpcLogTest, ACallsTimeCountsFromItsArrival) {
  LogCapture logs;
  auto [ctx, cancel] = Context::Background().WithCancel();
  Call(ctx, &cancel, {}, std::chrono::steady_clock::now() - std::chrono::hours(1));
  const std::vector<std::string> info = logs.Messages("INFO");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_TRUE(RE2::PartialMatch(info[0], R"(, after 36\d\d\.\d{3} s; )")) << info[0];
}

}  // namespace
}  // namespace mallsvc::server::rpc_mall
