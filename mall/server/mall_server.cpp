// Start and stop of the service object.
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "mall/server/mall_server.h"
#include "platform/httpd/server.h"
#include "rpc/errors.h"
#include "rpc/server_options.h"
#include "util/call_scope.h"
#include "util/error_util/pprof.h"
#include "util/log.h"
#include "util/mysql_util/pool.h"
#include "util/repeat_log.h"
#include "util/rpc_util/http_request.h"
#include "util/rpc_util/prometheus.h"

namespace mallsvc::server {
namespace {

// The stop's limit: running calls finish and waiting replies are sent until
// then. Within it, for the HTTP server's grace (ServerConfig::stop_grace,
// 1 s), calls that arrive on open connections are answered 503, not run.
constexpr auto kShutdownLimit = std::chrono::seconds(6);
constexpr char kPprofPath[] = "/internal/debug/pprof/";

// Raises the soft limit of open descriptors to the hard limit and logs both.
void RaiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  const rlim_t was = lim.rlim_cur;
  if (lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) lim.rlim_cur = was;
  }
  auto text = [](rlim_t v) {
    return v == RLIM_INFINITY ? std::string("unlimited") : std::to_string(v);
  };
  log::Info(fmt::format("open file limit: soft {} (was {}), hard {}", text(lim.rlim_cur), text(was),
                        text(lim.rlim_max)));
}

}  // namespace

std::shared_ptr<util::ByteBudget> MemoMemory(const ServerSettings& s) {
  return std::make_shared<util::ByteBudget>(s.Limits().max_memo_memory);
}

platform::httpd::Handler WithCallScopes(platform::httpd::Handler rpc,
                                        std::shared_ptr<util::ByteBudget> memo_total) {
  return [rpc = std::move(rpc), memo_total = std::move(memo_total)](
             const Context& ctx, platform::httpd::ResponseWriter& w,
             const platform::httpd::Request& r) {
    util::CallScope::Options options;
    options.arrived = r.arrived;
    options.memo_total = memo_total;
    rpc(util::WithCallScope(ctx, options), w, r);
  };
}

Error UnservedError(bool stopping) {
  return stopping
             ? rpc::NewError(rpc::kUnavailable, "server stopping: the call was not run")
             : rpc::NewError(rpc::kUnavailable, "server busy: the call waited too long to run");
}

ServiceRoutes MountRoutes(
    const rpc::RPCServer& rpc,
    const std::vector<std::pair<std::string, platform::httpd::Handler>>& others,
    std::shared_ptr<util::ByteBudget> memo_total,
    std::shared_ptr<const std::atomic<bool>> stopping) {
  auto call = [](platform::httpd::Handler h, std::shared_ptr<util::ByteBudget> total) {
    return WithCallScopes(util::rpc_util::WithHTTPRequest(std::move(h)), std::move(total));
  };
  const std::string prefix = rpc.PathPrefix();
  auto served = std::make_shared<platform::httpd::Router>();
  auto refused = std::make_shared<platform::httpd::Router>();
  // Each route on both routers, with what answers the requests run and those
  // not run, so that both redirect alike.
  auto mount = [&](const std::string& pattern, platform::httpd::Handler run,
                   platform::httpd::Handler refuse) {
    served->Handle(pattern, std::move(run));
    refused->Handle(pattern, std::move(refuse));
  };
  auto refusal = rpc.RefusalHandler([stopping = std::move(stopping)] {
    return UnservedError(stopping != nullptr && stopping->load());
  });
  // A refused call reads nothing: it takes no share of the memos' total.
  mount(prefix, call(rpc.Handler(), std::move(memo_total)), call(std::move(refusal), nullptr));
  // No RPC path reaches the refusal of another route.
  for (const auto& [pattern, handler] : others) {
    mount(pattern, handler, platform::httpd::PlainUnavailable);
  }
  ServiceRoutes routes;
  routes.router = std::move(served);
  routes.unserved = [refused = std::move(refused), prefix](const Context& ctx,
                                                           platform::httpd::ResponseWriter& w,
                                                           const platform::httpd::Request& r) {
    if (r.path.starts_with(prefix)) return refused->ServeHTTP(ctx, w, r);
    platform::httpd::PlainUnavailable(ctx, w, r);
  };
  return routes;
}

platform::httpd::ServerConfig HttpServerConfig(const ServerSettings& s, unsigned cores) {
  platform::httpd::ServerConfig config = s.Limits().http;
  // Every connection of a MySQL pool in use, and one more request per core
  // computing or waiting on Redis meanwhile. More would only wait for the
  // pool's connections (each one given back wakes one of them), which cost a
  // third of the calls a second under 5,000 connections (bench/overload.sh).
  if (config.max_running_requests == 0) {
    config.max_running_requests = util::mysql_util::PoolLimits{}.max_open + std::max(1u, cores);
  }
  return config;
}

std::function<void()> MallServerImpl::Start() {
  const util::rpc_util::Registerer& metrics = util::rpc_util::DefaultRegisterer();
  prometheus_hook_ = metrics.NewServerHooks();
  platform::httpd::Handler metric_handler = metrics.NewMetricHandler();

  rpc::Interceptor auth = UserReqAuth->GetAuthenticateInterceptor({});
  rpc_server_ = rpc_mall::NewMallServer(
      rpc::Bind(methods), {rpc::WithServerPathPrefix("/go"), rpc::WithServerHooks(prometheus_hook_),
                           rpc::WithServerInterceptors({auth})});

  ServiceRoutes routes = MountRoutes(*rpc_server_,
                                     {{"/internal/metric", metric_handler},
                                      {kPprofPath, util::error_util::CustomIndex(kPprofPath)}},
                                     MemoMemory(settings_), stopping_);
  router_ = routes.router;

  auto [group, group_ctx] = util::TaskGroup::WithContext(Ctx);
  err_group_ = group;
  Ctx = group_ctx;

  std::string addr = settings_.addr;
  RaiseDescriptorLimit();
  // Counts of repeated failure lines are written as their intervals end.
  util::StartFailureLogFlusher();
  platform::httpd::ServerConfig config =
      HttpServerConfig(settings_, std::thread::hardware_concurrency());
  // Calls that waited too long for a thread, whose client left meanwhile, or
  // that arrive at the stop are refused by the RPC server, never run.
  config.unserved = routes.unserved;
  // Refusals and early closes are counted and logged; each request's wait
  // for a thread is observed.
  config.on_refusal = metrics.NewRefusalObserver();
  http_server_ = platform::httpd::Server::Create(
      addr,
      metrics.ObservingQueueWait(
          [router = router_](const Context& ctx, platform::httpd::ResponseWriter& w,
                             const platform::httpd::Request& r) { router->ServeHTTP(ctx, w, r); }),
      Ctx, config);
  // A listener that cannot be opened stops the start-up; the process would
  // otherwise run on without serving anything.
  if (Error err = http_server_->Listen(); err) throw Panic(err);
  // The address bound: an empty host or address, a service name or a host
  // name give one of their own ("[::]:80" for "").
  log::Info(fmt::format("mall gRPC server starts to serve: {}.", http_server_->ListenAddr()));
  err_group_->Go([server = http_server_] { return server->Serve(); });
  return [this] { Stop(); };
}

void MallServerImpl::Stop() {
  log::Info("mall server shutdown request received");
  auto deadline = std::chrono::steady_clock::now() + kShutdownLimit;
  stopping_->store(true);
  if (Error err = http_server_->Shutdown(deadline); err) {
    log::Err(fmt::format("err during shutdown: {}", err.Text()));
  }
  if (Error err = err_group_->Wait(); err) {
    log::Fatal(fmt::format("err during shutdown {}", err.Text()));
  }
  util::StopFailureLogFlusher();  // the counts still held
  log::Info("mall server stopped");
}

}  // namespace mallsvc::server
