/*
 * Drives the RPC hooks, the refusal observer, the queue-wait wrapper and the metrics page
 * directly, without a server, and checks the resulting series together with the log lines written.
 * Most tests record into the private registry of a TestRegisterer, so exact counts can be
 * expected; the page test alone uses the process-wide one. The facts of a request travel in its
 * Context, so the context a hook returns is handed to the next: RequestReceived, then
 * RequestRouted, then ResponseSent. A LogCapture is created before the calls whose lines it is to
 * hold.
 */
#include "util/rpc_util/prometheus.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "platform/httpd/recorder.h"
#include "rpc/ctxsetters/ctxsetters.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "util/repeat_log.h"
#include "util/rpc_util/http_request.h"

namespace mallsvc::util::rpc_util {
namespace {

using platform::prometheus::MetricFamily;
using testenv::IsOk;
using ::testing::StartsWith;

// A registerer over a private registry, shaped like the default one.
struct TestRegisterer {
  // reg holds a plain pointer to this member, so a TestRegisterer has to stay where it was built:
  // a copied reg would still point at the first registry.
  platform::prometheus::Registry registry;
  Registerer reg;
  TestRegisterer() {
    using Names = std::vector<std::string>;
    platform::prometheus::SummaryOpts opts;
    // Each pair is a quantile and its allowed rank error: {0.9, 0.01} accepts a value ranked
    // between 0.89 and 0.91.
    opts.objectives = {{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}};
    reg.registry = &registry;
    reg.requests_received =
        std::make_shared<platform::prometheus::CounterVec>("req_total", "h", Names{"method"});
    reg.responses_sent = std::make_shared<platform::prometheus::CounterVec>(
        "resp_total", "h", Names{"method", "status"});
    reg.rpc_durations = std::make_shared<platform::prometheus::SummaryVec>(
        "resp_time_sec", "h", Names{"method", "status"}, opts);
    reg.http_refusals = std::make_shared<platform::prometheus::CounterVec>(
        "http_refused_total", "h", Names{"status", "reason"});
    reg.queue_waits = std::make_shared<platform::prometheus::SummaryVec>("queue_wait_seconds", "h",
                                                                        Names{}, opts);
    for (const auto& family : std::vector<std::shared_ptr<platform::prometheus::Collector>>{
             reg.requests_received, reg.responses_sent, reg.rpc_durations, reg.http_refusals,
             reg.queue_waits}) {
      EXPECT_THAT(registry.Register(family), IsOk());
    }
  }

  // The series with these label values, if any.
  std::optional<platform::prometheus::Metric> Series(const std::string& family,
                                                     const platform::prometheus::Labels& labels) {
    for (const MetricFamily& f : registry.Gather()) {
      if (f.name != family) continue;
      for (const auto& m : f.metrics) {
        // The whole label set must match: {method} alone does not find a series labelled {method,
        // status}.
        if (m.labels == labels) return m;
      }
    }
    return std::nullopt;
  }
  // Value of the series with these label values (a summary's count), or -1
  // when absent.
  double Value(const std::string& family, const platform::prometheus::Labels& labels) {
    std::optional<platform::prometheus::Metric> m = Series(family, labels);
    if (!m) return -1;
    // A counter has neither quantiles nor a count, so its value is returned; a summary gives its
    // count, even 0 when it has quantiles but no observations. A counter at 2 gives 2, a summary
    // observed once gives 1, and -1 stays distinct because neither can be negative.
    return m->quantiles.empty() && m->count == 0 ? m->value : static_cast<double>(m->count);
  }
};

// Runs the hooks for one request the way the RPC server does.
void RunRequest(const rpc::ServerHooks& hooks, std::optional<std::string> method,
                std::optional<int> status) {
  Context ctx = Context::Background();
  // The start time is carried by the returned context; ResponseSent times nothing if it gets one
  // without it.
  ctx = *hooks.RequestReceived(ctx);
  // Without a method the routing hook is skipped too, as for a request refused early, so req_total
  // does not move while resp_total counts it under "(Unknown)".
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

  // The 200 and the 400 share this series because req_total has no status label; the 404 never
  // reached RequestRouted, so its series is absent (-1), not 0.
  EXPECT_EQ(t.Value("req_total", {{"method", "GetList"}}), 2);
  EXPECT_EQ(t.Value("req_total", {{"method", "(Unknown)"}}), -1);
  EXPECT_EQ(t.Value("resp_total", {{"method", "GetList"}, {"status", "200"}}), 1);
  EXPECT_EQ(t.Value("resp_total", {{"method", "GetList"}, {"status", "400"}}), 1);
  EXPECT_EQ(t.Value("resp_total", {{"method", "(Unknown)"}, {"status", "404"}}), 1);
  EXPECT_EQ(t.Value("resp_total", {{"method", "GetData"}, {"status", "(Unknown)"}}), 1);
  EXPECT_EQ(t.Value("resp_time_sec", {{"method", "GetList"}, {"status", "200"}}), 1);
  EXPECT_EQ(t.Value("resp_time_sec", {{"method", "(Unknown)"}, {"status", "404"}}), 1);
  // The whole list is compared, order included: the 200 adds nothing, the 400 adds one line, and
  // the 404 and the status-less call add two each, the failed lookup before the line with the
  // status.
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
  // The logged caller address comes from this request, passed by pointer, so the local has to
  // outlive the last hook.
  ctx = *hooks.RequestReceived(SetHTTPRequest(ctx, &request));
  ctx = *hooks.RequestRouted(rpc::ctxsetters::WithMethodName(ctx, "GetList"));
  // Cancelled before ResponseSent, which picks the status: the cancellation wins over the 500 set
  // on the next line, so the call is counted once, as "canceled".
  cancel.Cancel();
  hooks.ResponseSent(rpc::ctxsetters::WithStatusCode(ctx, 500));
  EXPECT_EQ(t.Value("resp_total", {{"method", "GetList"}, {"status", "canceled"}}), 1);
  EXPECT_EQ(t.Value("resp_total", {{"method", "GetList"}, {"status", "500"}}), -1);
  EXPECT_EQ(t.Value("resp_time_sec", {{"method", "GetList"}, {"status", "canceled"}}), 1);
  // One INFO line, no error.
  EXPECT_TRUE(err.Messages("ERR").empty());
  const std::vector<std::string> info = err.Messages("INFO");
  ASSERT_EQ(info.size(), 1u);
  // The elapsed time differs from run to run, so only its form, with three decimals, is matched;
  // FullMatch still pins everything around it.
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
  // Built without RequestReceived, so the context has a method and a status but no start time: the
  // response is counted, the duration skipped.
  Context ctx = rpc::ctxsetters::WithMethodName(Context::Background(), "GetList");
  hooks.ResponseSent(rpc::ctxsetters::WithStatusCode(ctx, 200));
  EXPECT_EQ(t.Value("resp_total", {{"method", "GetList"}, {"status", "200"}}), 1);
  EXPECT_EQ(t.Value("resp_time_sec", {{"method", "GetList"}, {"status", "200"}}), -1)
      << "nothing is observed without a start time";
}

// A client looping on a call that is not routed, or that it leaves before
// its reply, gets its lines written whole once, the repeats counted.
TEST(MetricsHooks, LinesOfUnroutedAndLeftCallsAreBounded) {
  // whole holds the lines expected from the first call, counted those that sum up the repeats; a
  // call that writes two kinds of line, as "unrouted" does, lists two in each.
  struct Case {
    const char* name;
    std::function<void(const rpc::ServerHooks&)> call;
    const char* level;
    testenv::LineMatchers whole, counted;
  };
  platform::httpd::Request request;
  request.remote_addr = "10.0.0.7:51234";
  const Case cases[] = {
      {"unrouted",
       [](const rpc::ServerHooks& hooks) { RunRequest(hooks, std::nullopt, 404); },
       "ERR",
       {"rpc-util: prometheus: rpc.MethodName(ctx) failed", "Prometheus: logged 404 in (Unknown)"},
       {StartsWith("Prometheus: logged 404 in (Unknown): and 99 more in the last "),
        StartsWith("rpc-util: prometheus: rpc.MethodName(ctx) failed: and 99 more in the last ")}},
      {"routed without a method",
       [](const rpc::ServerHooks& hooks) { (void)hooks.RequestRouted(Context::Background()); },
       "ERR",
       {"rpc-util: prometheus: method missing"},
       {StartsWith("rpc-util: prometheus: method missing: and 99 more in the last ")}},
      {"client left",
       [&request](const rpc::ServerHooks& hooks) {
         auto [ctx, cancel] = Context::Background().WithCancel();
         ctx = *hooks.RequestReceived(SetHTTPRequest(ctx, &request));
         ctx = *hooks.RequestRouted(rpc::ctxsetters::WithMethodName(ctx, "GetList"));
         cancel.Cancel();
         hooks.ResponseSent(rpc::ctxsetters::WithStatusCode(ctx, 500));
       },
       "INFO",
       {StartsWith("GetList: the client closed the connection before the reply, after ")},
       {StartsWith("GetList: the client closed the connection before the reply: and 99 more in "
                   "the last ")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRegisterer t;
    const rpc::ServerHooks hooks = t.reg.NewServerHooks();
    testenv::LogCapture log;
    // Of 100 calls the first writes its lines whole and 99 are only counted, hence the "and 99
    // more" in the table.
    for (int i = 0; i < 100; ++i) c.call(hooks);
    testenv::ExpectWholeThenCounted(log, c.level, c.whole, c.counted);
  }
}

// Each refusal of the HTTP server is counted under its status and reason and
// logged once per kind and 10 s: at ERR when a reply was sent, at INFO when
// the connection was closed without one.
TEST(RefusalObserver, CountsEachRefusalAndLogsItsKindOnce) {
  using platform::httpd::Refusal;
  TestRegisterer t;
  const platform::httpd::RefusalObserver observe = t.reg.NewRefusalObserver();
  testenv::LogCapture log;
  // Three rounds give every series the value 3 and each kind one whole line plus 2 held repeats,
  // which the flush below brings out as "and 2 more".
  for (int i = 0; i < 3; ++i) {
    for (Refusal r : platform::httpd::kRefusals) observe(r, "10.0.0.7:51234");
  }
  // Goes over every kind with labels computed by httpd's own functions, so a refusal added to
  // kRefusals is covered without an edit here. A renamed label could pass unnoticed in this loop;
  // the literal table after it pins the spelled-out names.
  for (Refusal r : platform::httpd::kRefusals) {
    SCOPED_TRACE(platform::httpd::RefusalName(r));
    EXPECT_EQ(t.Value("http_refused_total", {{"status", std::string(RefusalStatusText(r))},
                                             {"reason", std::string(RefusalName(r))}}),
              3);
  }
  for (const auto& [status, reason] :
       std::vector<std::pair<std::string, std::string>>{{"431", "header_too_large"},
                                                        {"503", "request_memory"},
                                                        {"503", "queue_wait"},
                                                        {"503", "stopping"},
                                                        {"408", "body_timeout"},
                                                        {"none", "write_timeout"},
                                                        {"none", "client_left"}}) {
    EXPECT_EQ(t.Value("http_refused_total", {{"status", status}, {"reason", reason}}), 3)
        << status << " " << reason;
  }
  const std::vector<std::string> errs = log.Messages("ERR");
  const std::vector<std::string> infos = log.Messages("INFO");
  EXPECT_EQ(errs.size() + infos.size(), std::size(platform::httpd::kRefusals));
  EXPECT_NE(std::find(errs.begin(), errs.end(),
                      "HTTP server: header_too_large (431): a request head, header field line or "
                      "number of fields beyond the server's limit; client 10.0.0.7:51234"),
            errs.end())
      << ::testing::PrintToString(errs);
  EXPECT_NE(std::find(infos.begin(), infos.end(),
                      "HTTP server: client_left (no reply): the client closed the connection "
                      "before its reply; client 10.0.0.7:51234"),
            infos.end())
      << ::testing::PrintToString(infos);

  // Writes out the held repeat counts now instead of waiting for their interval to end.
  util::FailureLog().FlushAll(util::FailureLog().Now());
  const std::vector<std::string> counted = log.Messages("ERR");
  EXPECT_NE(std::find_if(counted.begin(), counted.end(),
                         [](const std::string& line) {
                           return line.starts_with(
                               "HTTP server: queue_wait (503): and 2 more in the last ");
                         }),
            counted.end())
      << ::testing::PrintToString(counted);
}

// The wait of a request for a thread, from its arrival until the handler
// begins; a request never stamped is not observed.
TEST(QueueWait, ObservedFromTheRequestsArrival) {
  using namespace std::chrono_literals;
  TestRegisterer t;
  int served = 0;
  const platform::httpd::Handler handler =
      t.reg.ObservingQueueWait([&served](const Context&, platform::httpd::ResponseWriter&,
                                         const platform::httpd::Request&) { ++served; });
  platform::httpd::Request waited;
  // Backdated, so the wait is at least 250 ms without sleeping.
  waited.arrived = std::chrono::steady_clock::now() - 250ms;
  platform::httpd::ResponseRecorder w;
  handler(Context::Background(), w, waited);
  // In seconds, and no longer than the request had waited when its handler
  // was done, however slow the machine.
  const std::chrono::duration<double> at_most = std::chrono::steady_clock::now() - waited.arrived;
  // A default Request carries no arrival time: it still reaches the wrapped handler, making served
  // 2, but adds nothing to the summary, whose count stays 1.
  handler(Context::Background(), w, platform::httpd::Request{});
  EXPECT_EQ(served, 2);
  const std::optional<platform::prometheus::Metric> m = t.Series("queue_wait_seconds", {});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->count, 1u);
  // The sum is that one wait in seconds: 0.25 plus the time taken to reach the handler. Recorded
  // in milliseconds it would be about 250 and break the upper bound.
  EXPECT_GE(m->sum, 0.25);
  EXPECT_LE(m->sum, at_most.count());
}

// Works on the registry shared by the whole process, so the exact zeros below hold only while no
// other test in the same process records refusals in it or asks for the page first.
TEST(DefaultRegisterer, PageShowsProcessFiguresAndNoEmptyFamilies) {
  InitMetrics();
  InitMetrics();  // a second call changes nothing
  const Registerer& reg = DefaultRegisterer();
  platform::httpd::Handler page = reg.NewMetricHandler();
  platform::httpd::ResponseRecorder w;
  page(Context::Background(), w, platform::httpd::Request{});
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header().Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // The page counts its own request: while it is being written that request is in flight (1) but
  // not yet finished (0 with code 200). The refusal series show 0 because InitMetrics creates them
  // up front. The dropped-lines entry ends before its value, which is not pinned.
  for (const char* present : {"# TYPE process_resident_memory_bytes gauge\n",
                              "promhttp_metric_handler_requests_total{code=\"200\"} 0\n",
                              "promhttp_metric_handler_requests_in_flight 1\n",
                              "http_refused_total{status=\"503\",reason=\"queue_wait\"} 0\n",
                              "http_refused_total{status=\"none\",reason=\"client_left\"} 0\n",
                              "# TYPE log_lines_dropped_total counter\nlog_lines_dropped_total "}) {
    EXPECT_NE(w.body().find(present), std::string::npos) << present << "\n" << w.body();
  }
  // These families have no series yet and so are left out of the page altogether. The space after
  // the name keeps a longer name with the same beginning from matching.
  for (const char* absent : {"req_total", "resp_total", "resp_time_sec", "data_quality",
                             "data_count", "queue_wait_seconds"}) {
    EXPECT_EQ(w.body().find(std::string("# TYPE ") + absent + " "), std::string::npos) << absent;
  }
  platform::httpd::ResponseRecorder again;
  page(Context::Background(), again, platform::httpd::Request{});
  EXPECT_NE(again.body().find("promhttp_metric_handler_requests_total{code=\"200\"} 1\n"),
            std::string::npos);
}

}  // namespace
}  // namespace mallsvc::util::rpc_util
