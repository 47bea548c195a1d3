// RPC and HTTP metrics: the metric families, the server hooks that count
// and time every RPC request, the HTTP server's refusals and queue wait, and
// the metrics page.
//
// `InitMetrics` (called once at process start) registers the families in
// the process-wide default registry, which also holds the process figures:
//
//   Registerer& reg = DefaultRegisterer();
//   rpc::ServerHooks hooks = reg.NewServerHooks();
//   config.on_refusal = reg.NewRefusalObserver();
//   auto server = Server::Create(addr, reg.ObservingQueueWait(handler), ctx, config);
//   router.Handle("/internal/metric", reg.NewMetricHandler());
#pragma once

#include <memory>

#include "platform/httpd/refusal.h"
#include "platform/httpd/response_writer.h"
#include "platform/prometheus/metrics.h"
#include "rpc/hooks.h"
#include "util/context.h"

namespace mallsvc::util::rpc_util {

struct Registerer {
  platform::prometheus::Registry* registry = nullptr;
  std::shared_ptr<platform::prometheus::CounterVec> requests_received;  // req_total{method}
  std::shared_ptr<platform::prometheus::CounterVec> responses_sent;     // resp_total{method,status}
  std::shared_ptr<platform::prometheus::SummaryVec> rpc_durations;  // resp_time_sec{method,status}
  std::shared_ptr<platform::prometheus::CounterVec> data_quality;   // data_quality{query,...}
  std::shared_ptr<platform::prometheus::GaugeVec> gauge;            // data_count{query,...}
  std::shared_ptr<platform::prometheus::CounterVec>
      http_refusals;  // http_refused_total{status,reason}
  std::shared_ptr<platform::prometheus::SummaryVec> queue_waits;  // queue_wait_seconds

  // Hooks with RequestReceived (marks the start time), RequestRouted (counts
  // req_total) and ResponseSent (counts resp_total, observes resp_time_sec,
  // logs every status other than "200" at ERR level, the repeats of a status
  // and method bounded as util/repeat_log.h says) set. The status of a
  // call whose context was cancelled (its client went away) is "canceled";
  // such a call is logged once at INFO level, with its method, its time and
  // the peer's address ("GetList: the client closed the connection before the
  // reply, after 1.250 s; caller 10.0.0.7:51234").
  rpc::ServerHooks NewServerHooks() const;
  // The metrics page: the registry in the text format, for any method. Its
  // own requests are counted in the registry too.
  platform::httpd::Handler NewMetricHandler() const;
  // The HTTP server's refusal observer (ServerConfig::on_refusal): counts
  // each refusal in http_refused_total under its status ("none": closed
  // without a reply) and reason, and logs it, at ERR when a reply was sent
  // and at INFO when none was ("HTTP server: header_too_large (431): ...;
  // client 10.0.0.7:51234"), the repeats of a reason bounded as
  // util/repeat_log.h says.
  platform::httpd::RefusalObserver NewRefusalObserver() const;
  // `next`, observing first in queue_wait_seconds how long each request it
  // serves waited for a thread: from its arrival, whole, until now.
  platform::httpd::Handler ObservingQueueWait(platform::httpd::Handler next) const;
};

// Builds the families and registers them, in order, in the default
// registry; the series of every refusal start at 0. Throws Panic when a
// registration fails. Runs once; later calls do nothing.
void InitMetrics();

// The registerer over the default registry (InitMetrics runs first if it
// has not).
const Registerer& DefaultRegisterer();

// The process-wide registry; it holds the process figures from the start.
platform::prometheus::Registry& DefaultPrometheusRegistry();

// `ctx` with the request's start: when it arrived (util::CallScope), so that
// a call's time includes its wait for a thread; the current time outside a
// call.
Context MarkReqStart(const Context& ctx);

}  // namespace mallsvc::util::rpc_util
