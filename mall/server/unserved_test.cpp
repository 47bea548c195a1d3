// Calls that the HTTP server does not run: refused by the RPC server under
// their method, whatever the route they take, and never run.
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <memory>
#include <string>

#include "mall/server/mall_server.h"
#include "mall/server/rpc_mall/mall_rpc_testing.h"
#include "platform/httpd/recorder.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "util/rpc_util/prometheus.h"

namespace mallsvc::server {
namespace {

using platform::httpd::Request;
using platform::httpd::ResponseRecorder;
using rpc_mall::FakeMall;
using testenv::IsOk;

// The bodies are compared whole, so a change of wording, key order or spacing in either answer
// fails the test. UnservedError(false) has to give this one and UnservedError(true) the next.
constexpr char kBusy[] =
    R"({"code":"unavailable","msg":"server busy: the call waited too long to run"})";
constexpr char kStopping[] =
    R"({"code":"unavailable","msg":"server stopping: the call was not run"})";

Request Post(const std::string& target) {
  Request r;
  r.method = "POST";
  EXPECT_THAT(platform::httpd::SetTarget(r, target), IsOk());
  r.header.Set("Content-Type", "application/json");
  r.body = "{}";
  return r;
}

// req_total and resp_total of the process's metrics.
double Received(const std::string& method) {
  // The counters belong to the whole process and keep what earlier calls added, so a caller reads
  // them before and after and compares the difference, not the value itself.
  return util::rpc_util::DefaultRegisterer().requests_received->WithLabelValues({method}).Value();
}
double Sent(const std::string& method, const std::string& status) {
  return util::rpc_util::DefaultRegisterer()
      .responses_sent->WithLabelValues({method, status})
      .Value();
}

// The Mall server with the metrics hooks and an interceptor that notes every
// call it sees, mounted as the service object mounts it.
class UnservedTest : public ::testing::Test {
 protected:
  // The interceptor counts and then passes the call on, so a call that runs still gets its normal
  // reply. It holds `this`, so the fixture must outlive every call.
  UnservedTest()
      : rpc_(rpc_mall::NewMallServer(
            fake_.Methods(),
            {rpc::WithServerPathPrefix("/go"),
             rpc::WithServerHooks(util::rpc_util::DefaultRegisterer().NewServerHooks()),
             rpc::WithServerInterceptors({[this](rpc::Method next) -> rpc::Method {
               return [this, next](const Context& ctx, const std::any& req, std::any& reply) {
                 ++intercepted_;
                 return next(ctx, req, reply);
               };
             }})})),
        routes_(MountRoutes(*rpc_, {}, nullptr, stopping_)) {}

  testenv::LogCapture logs_;  // "Prometheus: logged 503 in GetData"
  FakeMall fake_;
  int intercepted_ = 0;
  // Members are built in the order of declaration: the flag and rpc_ must stay above routes_,
  // whose initialiser uses both. The flag is shared with the routes, so a later store() reaches
  // them without mounting again.
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<rpc::RPCServer> rpc_;
  ServiceRoutes routes_;
};

TEST_F(UnservedTest, ARefusedCallIsCountedUnderItsMethodAndRunsNothingWhateverTheRoute) {
  struct Case {
    std::string name;
    platform::httpd::Handler route;
    bool stopping;
    std::string body;
  };
  // The first two cases fix the reason themselves and go straight to rpc_. The last two use one
  // handler, routes_.unserved, which must choose its body from stopping_ at the time of the call.
  const Case kCases[] = {
      {"the refusal entry, without the call's layers",
       [this](const Context& ctx, platform::httpd::ResponseWriter& w, const Request& r) {
         rpc_->Refuse(ctx, w, r, UnservedError(false));
       },
       false, kBusy},
      {"its handler, without the call's layers",
       rpc_->RefusalHandler([] { return UnservedError(true); }), false, kStopping},
      {"the routes' answer, busy", routes_.unserved, false, kBusy},
      {"the routes' answer, stopping", routes_.unserved, true, kStopping},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    stopping_->store(c.stopping);
    const double received = Received("GetData");
    const double refused = Sent("GetData", "503");
    const Request r = Post("/go/Mall/GetData");
    ResponseRecorder w;
    c.route(Context::Background(), w, r);
    EXPECT_EQ(w.status(), 503);
    EXPECT_EQ(w.body(), c.body);
    EXPECT_EQ(Received("GetData"), received + 1);
    EXPECT_EQ(Sent("GetData", "503"), refused + 1);
  }
  // Checked once after the loop: both are totals over all four cases, so a single call that ran
  // would show here.
  EXPECT_EQ(fake_.last_method, "");  // no handler ran
  EXPECT_EQ(intercepted_, 0);        // nor any interceptor

  // The same call, run, reaches both.
  const Request r = Post("/go/Mall/GetData");
  // This shows that the two recorders work; without it, the checks above would also pass if
  // nothing were ever recorded. stopping_ is still true from the last case, so the router is seen
  // to run calls whatever the flag says.
  ResponseRecorder w;
  routes_.router->ServeHTTP(Context::Background(), w, r);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(fake_.last_method, "GetData");
  EXPECT_EQ(intercepted_, 1);
}

}  // namespace
}  // namespace mallsvc::server
