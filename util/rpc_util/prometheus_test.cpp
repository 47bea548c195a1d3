#include "util/rpc_util/prometheus.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "platform/httpd/recorder.h"
#include "rpc/ctxsetters/ctxsetters.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "util/rpc_util/http_request.h"

namespace mallsvc::util::rpc_util {
namespace {

using platform::prometheus::MetricFamily;
using testenv::IsOk;

// A registerer over a private registry, shaped like the default one.
struct TestRegisterer {
  platform::prometheus::Registry registry;
  Registerer reg;
  TestRegisterer() {
    using Names = std::vector<std::string>;
    platform::prometheus::SummaryOpts opts;
    opts.objectives = {{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}};
    reg.registry = &registry;
    reg.requestsReceived =
        std::make_shared<platform::prometheus::CounterVec>("req_total", "h", Names{"method"});
    reg.responsesSent = std::make_shared<platform::prometheus::CounterVec>(
        "resp_total", "h", Names{"method", "status"});
    reg.rpcDurations = std::make_shared<platform::prometheus::SummaryVec>(
        "resp_time_sec", "h", Names{"method", "status"}, opts);
    EXPECT_THAT(registry.Register(reg.requestsReceived), IsOk());
    EXPECT_THAT(registry.Register(reg.responsesSent), IsOk());
    EXPECT_THAT(registry.Register(reg.rpcDurations), IsOk());
  }

  // Value of the series with these label values, or -1 when absent.
  double Value(const std::string& family, const platform::prometheus::Labels& labels) {
    for (const MetricFamily& f : registry.Gather()) {
      if (f.name != family) continue;
      for (const auto& m : f.metrics) {
        if (m.labels == labels)
          return f.type == platform::prometheus::MetricType::kSummary ? static_cast<double>(m.count)
                                                                      : m.value;
      }
    }
    return -1;
  }
};

// Runs the hooks for one request the way the RPC server does.
void RunRequest(const rpc::ServerHooks& hooks, std::optional<std::string> method,
                std::optional<int> status) {
  Context ctx = Context::Background();
  ctx = *hooks.RequestReceived(ctx);
  if (method) {
    ctx = rpc::ctxsetters::WithMethodName(ctx, *method);
    ctx = *hooks.RequestRouted(ctx);
  }
  if (status) ctx = rpc::ctxsetters::WithStatusCode(ctx, *status);
  hooks.ResponseSent(ctx);
}

TEST(MetricsHooks, OnlyThreeHooksAreSet) {
  TestRegisterer t;
  rpc::ServerHooks hooks = t.reg.NewServerHooks();
  EXPECT_TRUE(hooks.RequestReceived && hooks.RequestRouted && hooks.ResponseSent);
  EXPECT_FALSE(hooks.ResponsePrepared);
  EXPECT_FALSE(hooks.Error);
}

TEST(MetricsHooks, CountsAndTimesRequests) {
  TestRegisterer t;
  rpc::ServerHooks hooks = t.reg.NewServerHooks();
  testenv::LogCapture err;
  RunRequest(hooks, "GetList", 200);
  EXPECT_TRUE(err.Messages("ERR").empty());
  RunRequest(hooks, "GetList", 400);
  RunRequest(hooks, std::nullopt, 404);  // refused before routing
  RunRequest(hooks, "GetData", std::nullopt);

  EXPECT_EQ(t.Value("req_total", {{"method", "GetList"}}), 2);
  EXPECT_EQ(t.Value("req_total", {{"method", "(Unknown)"}}), -1);
  EXPECT_EQ(t.Value("resp_total", {{"method", "GetList"}, {"status", "200"}}), 1);
  EXPECT_EQ(t.Value("resp_total", {{"method", "GetList"}, {"status", "400"}}), 1);
  EXPECT_EQ(t.Value("resp_total", {{"method", "(Unknown)"}, {"status", "404"}}), 1);
  EXPECT_EQ(t.Value("resp_total", {{"method", "GetData"}, {"status", "(Unknown)"}}), 1);
  EXPECT_EQ(t.Value("resp_time_sec", {{"method", "GetList"}, {"status", "200"}}), 1);
  EXPECT_EQ(t.Value("resp_time_sec", {{"method", "(Unknown)"}, {"status", "404"}}), 1);
  EXPECT_EQ(err.Messages("ERR"), (std::vector<std::string>{
                                     "Prometheus: logged 400 in GetList",
                                     "rpc-util: prometheus: rpc.MethodName(ctx) failed",
                                     "Prometheus: logged 404 in (Unknown)",
                                     "rpc-util: prometheus: rpc.StatusCode(ctx) failed",
                                     "Prometheus: logged (Unknown) in GetData",
                                 }));
}

TEST(MetricsHooks, CallsWhoseClientLeftCountAsCanceled) {
  TestRegisterer t;
  rpc::ServerHooks hooks = t.reg.NewServerHooks();
  testenv::LogCapture err;
  auto [ctx, cancel] = Context::Background().WithCancel();
  platform::httpd::Request request;
  request.remote_addr = "10.0.0.7:51234";
  ctx = *hooks.RequestReceived(SetHTTPRequest(ctx, &request));
  ctx = *hooks.RequestRouted(rpc::ctxsetters::WithMethodName(ctx, "GetList"));
  cancel.Cancel();
  hooks.ResponseSent(rpc::ctxsetters::WithStatusCode(ctx, 500));
  EXPECT_EQ(t.Value("resp_total", {{"method", "GetList"}, {"status", "canceled"}}), 1);
  EXPECT_EQ(t.Value("resp_total", {{"method", "GetList"}, {"status", "500"}}), -1);
  EXPECT_EQ(t.Value("resp_time_sec", {{"method", "GetList"}, {"status", "canceled"}}), 1);
  // One INFO line, no error.
  EXPECT_TRUE(err.Messages("ERR").empty());
  const std::vector<std::string> info = err.Messages("INFO");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_TRUE(RE2::FullMatch(info[0],
                             R"(GetList: the client closed the connection before the reply, )"
                             R"(after \d+\.\d{3} s; caller 10\.0\.0\.7:51234)"))
      << info[0];
}

TEST(MetricsHooks, RoutedWithoutMethodAndSentWithoutStart) {
  TestRegisterer t;
  rpc::ServerHooks hooks = t.reg.NewServerHooks();
  testenv::LogCapture err;
  (void)hooks.RequestRouted(Context::Background());
  EXPECT_EQ(err.Messages("ERR"), std::vector<std::string>{"rpc-util: prometheus: method missing"});
  Context ctx = rpc::ctxsetters::WithMethodName(Context::Background(), "GetList");
  hooks.ResponseSent(rpc::ctxsetters::WithStatusCode(ctx, 200));
  EXPECT_EQ(t.Value("resp_total", {{"method", "GetList"}, {"status", "200"}}), 1);
  EXPECT_EQ(t.Value("resp_time_sec", {{"method", "GetList"}, {"status", "200"}}), -1)
      << "nothing is observed without a start time";
}

TEST(DefaultRegisterer, PageShowsProcessFiguresAndNoEmptyFamilies) {
  InitMetrics();
  InitMetrics();  // a second call changes nothing
  const Registerer& reg = DefaultRegisterer();
  platform::httpd::Handler page = reg.NewMetricHandler();
  platform::httpd::ResponseRecorder w;
  page(Context::Background(), w, platform::httpd::Request{});
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header().Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  for (const char* present : {"# TYPE process_resident_memory_bytes gauge\n",
                              "promhttp_metric_handler_requests_total{code=\"200\"} 0\n",
                              "promhttp_metric_handler_requests_in_flight 1\n"}) {
    EXPECT_NE(w.body().find(present), std::string::npos) << present << "\n" << w.body();
  }
  for (const char* absent :
       {"req_total", "resp_total", "resp_time_sec", "data_quality", "data_count"}) {
    EXPECT_EQ(w.body().find(std::string("# TYPE ") + absent + " "), std::string::npos) << absent;
  }
  platform::httpd::ResponseRecorder again;
  page(Context::Background(), again, platform::httpd::Request{});
  EXPECT_NE(again.body().find("promhttp_metric_handler_requests_total{code=\"200\"} 1\n"),
            std::string::npos);
}

}  // namespace
}  // namespace mallsvc::util::rpc_util
