/*
 * Keeps the metrics of the service: one process-wide registry, a set of instruments registered on
 * it once, and the adapters that feed and expose them. An RPC call gets its start time on receipt,
 * is counted when routed, and on its response adds to a counter and a latency summary under method
 * and status. HTTP refusals and queue waits come in through an observer and a wrapping handler. A
 * further handler renders the registry as text. Adapters copy or refer to the instruments when
 * built, so registration must come first; DefaultRegisterer sees to that.
 */
#include "util/rpc_util/prometheus.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/prometheus/process_collector.h"
#include "rpc/context_values.h"
#include "util/call_scope.h"
#include "util/log.h"
#include "util/repeat_log.h"
#include "util/rpc_util/http_request.h"

namespace mallsvc::util::rpc_util {
namespace {

constexpr char kReqStartTimestampKey[] = "rpc_util:reqStartTimestampKey";
constexpr char kUnknown[] = "(Unknown)";
constexpr char kCanceled[] = "canceled";

using Clock = std::chrono::steady_clock;

// A local static, so it exists from its first use on; InitMetrics fills in its fields.
Registerer& DefaultRegistererStorage() {
  static Registerer reg;
  return reg;
}

template <typename T>
std::shared_ptr<T> MustRegister(platform::prometheus::Registry& registry, std::shared_ptr<T> c) {
  // A failed registration throws instead of returning an instrument that the metrics page would
  // not show.
  if (Error err = registry.Register(c); err) throw Panic(err);
  return c;
}

// The metrics page's own request counter and in-flight gauge.
struct PageInstruments {
  std::shared_ptr<platform::prometheus::CounterVec> requests;
  std::shared_ptr<platform::prometheus::GaugeVec> in_flight;
};

// The static initializer registers the pair on the first call; later calls return the same pair
// without registering the names again.
const PageInstruments& Instruments(platform::prometheus::Registry& registry) {
  static const PageInstruments inst = [&registry] {
    PageInstruments i;
    i.requests = MustRegister(registry, std::make_shared<platform::prometheus::CounterVec>(
                                            "promhttp_metric_handler_requests_total",
                                            "Total number of scrapes by HTTP status code.",
                                            std::vector<std::string>{"code"}));
    // Asking for a label value creates its series, so these codes appear with 0 before anything is
    // counted.
    for (const char* code : {"200", "500", "503"}) i.requests->WithLabelValues({code});
    i.in_flight = MustRegister(
        registry, std::make_shared<platform::prometheus::GaugeVec>(
                      "promhttp_metric_handler_requests_in_flight",
                      "Current number of scrapes being served.", std::vector<std::string>{}));
    return i;
  }();
  return inst;
}

// log_lines_dropped_total: the log lines that the streams did not take in
// time or lost when broken (util/log.h), read at each gathering.
class DroppedLogLines : public platform::prometheus::Collector {
 public:
  static constexpr char kName[] = "log_lines_dropped_total";
  std::vector<std::string> FamilyNames() const override { return {kName}; }
  // Builds the family afresh from the logger's own count, so there is no second counter here to
  // keep in step.
  void Collect(std::vector<platform::prometheus::MetricFamily>& out) const override {
    platform::prometheus::MetricFamily f{
        kName,
        "Log lines dropped because standard output or error did not take them in time, or lost "
        "to a broken stream.",
        platform::prometheus::MetricType::kCounter,
        {}};
    platform::prometheus::Metric m;
    m.value = static_cast<double>(log::DroppedLines());
    f.metrics.push_back(std::move(m));
    out.push_back(std::move(f));
  }
};

// The line of a call whose client closed the connection before its reply:
// no failure of the service, so INFO; its repeats of a method are bounded.
void LogCanceled(const Context& ctx, std::string_view method,
                 const std::optional<std::chrono::duration<double>>& took) {
  // Holds the method but not the caller or the duration, so that repeats for one method share the
  // same text; the varying details are added in the callback below.
  const std::string what =
      fmt::format("{}: the client closed the connection before the reply", method);
  util::LogBounded(log::Level::kInfo, what, {}, Error(), [&] {
    const platform::httpd::Request* request = GetHTTPRequest(ctx);
    const std::string caller =
        request != nullptr && !request->remote_addr.empty() ? request->remote_addr : kUnknown;
    return fmt::format("{}, after {}; caller {}", what,
                       took ? fmt::format("{:.3f} s", took->count()) : "(unknown)", caller);
  });
}

}  // namespace

platform::prometheus::Registry& DefaultPrometheusRegistry() {
  // The registry is never deleted, so references to it remain valid even while static objects are
  // destroyed at exit.
  static platform::prometheus::Registry& registry = *[] {
    auto* r = new platform::prometheus::Registry;  // lives for the whole process
    if (Error err = r->Register(platform::prometheus::NewProcessCollector()); err) throw Panic(err);
    if (Error err = r->Register(std::make_shared<DroppedLogLines>()); err) throw Panic(err);
    return r;
  }();
  return registry;
}

void InitMetrics() {
  static std::once_flag once;
  // Concurrent first callers wait here until the registration has finished, so none of them goes
  // on with half-filled fields.
  std::call_once(once, [] {
    platform::prometheus::Registry& registry = DefaultPrometheusRegistry();
    using platform::prometheus::CounterVec;
    using platform::prometheus::GaugeVec;
    using platform::prometheus::SummaryVec;
    using Names = std::vector<std::string>;
    platform::prometheus::SummaryOpts opts;
    // Each pair is a quantile and its allowed rank error: 0.99 with 0.001 accepts a value ranked
    // between 0.989 and 0.991.
    opts.objectives = {{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}};
    Registerer& reg = DefaultRegistererStorage();
    reg.registry = &registry;
    reg.requests_received = MustRegister(
        registry, std::make_shared<CounterVec>("req_total", "Number of RPC requests received.",
                                               Names{"method"}));
    reg.responses_sent = MustRegister(
        registry, std::make_shared<CounterVec>("resp_total", "Number of RPC responses sent.",
                                               Names{"method", "status"}));
    reg.rpc_durations = MustRegister(
        registry, std::make_shared<SummaryVec>("resp_time_sec", "RPC latency distributions.",
                                               Names{"method", "status"}, opts));
    reg.data_quality = MustRegister(
        registry, std::make_shared<CounterVec>(
                      "data_quality", "Count of query result grouped by its quality level.",
                      Names{"query", "input_group", "output_group"}));
    reg.gauge = MustRegister(
        registry, std::make_shared<GaugeVec>("data_count", "Count of current active entities",
                                             Names{"query", "input_group", "output_group"}));
    reg.http_refusals = MustRegister(
        registry, std::make_shared<CounterVec>(
                      "http_refused_total",
                      "HTTP requests refused and connections ended before their request was "
                      "answered, by the status sent (none: closed without a reply) and reason.",
                      Names{"status", "reason"}));
    // Creates the series of each refusal up front, so that a reason that has not yet occurred
    // reads 0 instead of being absent.
    for (platform::httpd::Refusal r : platform::httpd::kRefusals) {
      reg.http_refusals->WithLabelValues(
          {platform::httpd::RefusalStatusText(r), platform::httpd::RefusalName(r)});
    }
    reg.queue_waits = MustRegister(
        registry, std::make_shared<SummaryVec>(
                      "queue_wait_seconds",
                      "Seconds that complete HTTP requests waited for a thread.", Names{}, opts));
  });
}

const Registerer& DefaultRegisterer() {
  InitMetrics();
  return DefaultRegistererStorage();
}

// Takes the arrival time from the call scope if there is one, otherwise the present moment.
// ResponseSent reads the value back as a Clock::time_point, so the stored type must stay the same.
Context MarkReqStart(const Context& ctx) {
  const CallScope* scope = CallScopeOf(ctx);
  return ctx.WithValue(kReqStartTimestampKey, scope != nullptr ? scope->arrived() : Clock::now());
}

// The hooks capture shared pointers to the instruments, not `this`, so they may outlive this
// Registerer. The start time travels from the first hook to the last in the context.
rpc::ServerHooks Registerer::NewServerHooks() const {
  rpc::ServerHooks hooks;
  hooks.RequestReceived = [](const Context& ctx) -> Result<Context> { return MarkReqStart(ctx); };
  hooks.RequestRouted = [received = requests_received](const Context& ctx) -> Result<Context> {
    if (std::optional<std::string> method = rpc::MethodName(ctx)) {
      received->WithLabelValues({*method}).Inc();
    } else {
      util::LogBounded(log::Level::kErr, "rpc-util: prometheus: method missing");
    }
    return ctx;
  };
  hooks.ResponseSent = [sent = responses_sent, durations = rpc_durations](const Context& ctx) {
    std::optional<std::string> method = rpc::MethodName(ctx);
    if (!method) {
      util::LogBounded(log::Level::kErr, "rpc-util: prometheus: rpc.MethodName(ctx) failed");
      method = kUnknown;
    }
    // A call whose client went away before its reply is counted as such.
    std::optional<std::string> status =
        ctx.Done() ? std::optional<std::string>(kCanceled) : rpc::StatusCode(ctx);
    if (!status) {
      util::LogBounded(log::Level::kErr, "rpc-util: prometheus: rpc.StatusCode(ctx) failed");
      status = kUnknown;
    }
    // Null if the context did not pass through MarkReqStart; the response is then counted, but no
    // duration is observed.
    const auto* start = ctx.Value<Clock::time_point>(kReqStartTimestampKey);
    const std::optional<std::chrono::duration<double>> took =
        start ? std::optional<std::chrono::duration<double>>(Clock::now() - *start) : std::nullopt;
    // The status is compared as text, so anything except "200" and "canceled" gives an error line,
    // "(Unknown)" included.
    if (*status == kCanceled) {
      LogCanceled(ctx, *method, took);
    } else if (*status != "200") {
      util::LogBounded(log::Level::kErr,
                       fmt::format("Prometheus: logged {} in {}", *status, *method));
    }
    sent->WithLabelValues({*method, *status}).Inc();
    if (took) durations->WithLabelValues({*method, *status}).Observe(took->count());
  };
  return hooks;
}

platform::httpd::RefusalObserver Registerer::NewRefusalObserver() const {
  return [refused = http_refusals](platform::httpd::Refusal r, std::string_view client) {
    const std::string_view status = platform::httpd::RefusalStatusText(r);
    const std::string_view reason = platform::httpd::RefusalName(r);
    refused->WithLabelValues({status, reason}).Inc();
    // The status text "none" means the connection was closed without a reply; such refusals are
    // logged at INFO, answered ones as errors.
    const bool answered = status != "none";
    // Leaves out the client, so that refusals of one kind share this text; the callback adds the
    // client.
    const std::string kind =
        fmt::format("HTTP server: {} ({})", reason, answered ? status : "no reply");
    const log::Level level = answered ? log::Level::kErr : log::Level::kInfo;
    util::LogBounded(level, kind, {}, Error(), [&] {
      return fmt::format("{}: {}; client {}", kind, platform::httpd::RefusalText(r), client);
    });
  };
}

platform::httpd::Handler Registerer::ObservingQueueWait(platform::httpd::Handler next) const {
  // The summary has no labels, so its single series is looked up once. The handler also holds
  // `family`, which keeps the series behind the reference alive.
  platform::prometheus::Summary& waits = queue_waits->WithLabelValues({});
  return [family = queue_waits, &waits, next = std::move(next)](const Context& ctx,
                                                               platform::httpd::ResponseWriter& w,
                                                               const platform::httpd::Request& r) {
    // A default time point means that no arrival was recorded; measuring from it would observe the
    // clock's whole reading as a wait.
    if (r.arrived != Clock::time_point()) {
      // Observed before `next` runs, so the handler's own time is not included.
      waits.Observe(std::chrono::duration<double>(Clock::now() - r.arrived).count());
    }
    next(ctx, w, r);
  };
}

platform::httpd::Handler Registerer::NewMetricHandler() const {
  // The handler keeps a plain pointer, so the registry must be set by now and outlive the handler.
  platform::prometheus::Registry* reg = registry;
  const PageInstruments& inst = Instruments(*reg);
  return [reg, &inst](const Context&, platform::httpd::ResponseWriter& w,
                      const platform::httpd::Request&) {
    platform::prometheus::Gauge& in_flight = inst.in_flight->WithLabelValues({});
    // Raised before gathering, so a lone scrape sees itself as 1 in flight.
    in_flight.Inc();
    std::string body = platform::prometheus::ExpositionText(reg->Gather());
    w.Header().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    w.WriteHeader(200);
    (void)w.Write(body);
    // Counted after gathering, so a scrape first shows up in the next page: the first one still
    // reads 0 for "200".
    inst.requests->WithLabelValues({"200"}).Inc();
    in_flight.Dec();
  };
}

}  // namespace mallsvc::util::rpc_util
