// What a call leaves in the log when its client has left, beside one that failed.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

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
  // One GetList from 10.1.2.3:4567 on `ctx`, with the metrics hooks; its
  // handler cancels `cancel` (when given) and then fails as a handler whose
  // read failed does: the read's error wrapped twice in internal errors.
  int Call(const Context& ctx, const Context::Canceller* cancel) {
    impl_.behaviour = [cancel](const Message&, Message&) -> Error {
      if (cancel != nullptr) cancel->Cancel();
      Error read = cancel != nullptr ? Context::ErrCanceled() : Error::New("redis: i/o timeout");
      Error inner = util::error_util::InternalError("GetCommodities", "read err", read);
      return util::error_util::InternalError("APIGetList", "get list err", inner);
    };
    Request r;
    r.method = "POST";
    EXPECT_THAT(platform::httpd::SetTarget(r, "/go/Mall/GetList"), IsOk());
    r.header.Set("Content-Type", kJson);
    r.body = "{}";
    r.remote_addr = "10.1.2.3:4567";
    ResponseRecorder w;
    auto server =
        Server({rpc::WithServerHooks(util::rpc_util::DefaultRegisterer().NewServerHooks())});
    util::rpc_util::WithHTTPRequest(server->Handler())(ctx, w, r);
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

}  // namespace
}  // namespace mallsvc::server::rpc_mall
