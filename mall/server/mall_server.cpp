// Start and stop of the service object.
#include <fmt/format.h>

#include <chrono>

#include "mall/server/mall_server_impl.h"
#include "rpc/server_options.h"
#include "util/error_util/pprof.h"
#include "util/log.h"
#include "util/mysql_util/pool.h"
#include "util/rpc_util/http_request.h"
#include "util/rpc_util/prometheus.h"

namespace mallsvc::server {
namespace {

constexpr auto kShutdownLimit = std::chrono::seconds(6);
constexpr char kPprofPath[] = "/internal/debug/pprof/";

}  // namespace

std::function<void()> MallServerImpl::Start() {
  const util::rpc_util::Registerer& metrics = util::rpc_util::DefaultRegisterer();
  prometheusHook_ = metrics.NewServerHooks();
  util::httpd::Handler metric_handler = metrics.NewMetricHandler();

  rpc::Interceptor auth = UserReqAuth->GetAuthenticateInterceptor({});
  rpcServer_ = rpc_mall::NewMallServer(
      this, {rpc::WithServerPathPrefix("/go"), rpc::WithServerHooks(prometheusHook_),
             rpc::WithServerInterceptors({auth})});

  router_ = std::make_shared<util::httpd::Router>();
  // A request waits for a hung MySQL server once; its later statements there fail at once.
  router_->Handle(
      rpcServer_->PathPrefix(),
      [rpc = util::rpc_util::WithHTTPRequest(rpcServer_->Handler())](
          const Context& ctx, util::httpd::ResponseWriter& w, const util::httpd::Request& r) {
        rpc(util::mysql_util::WithHungServerMemo(ctx), w, r);
      });
  router_->Handle("/internal/metric", metric_handler);
  router_->Handle(kPprofPath, util::error_util::CustomIndex(kPprofPath));

  auto [group, group_ctx] = util::TaskGroup::WithContext(Ctx);
  errGroup_ = group;
  Ctx = group_ctx;

  std::string addr = settings_->server.addr;
  util::httpd::ServerConfig config;
  if (settings_->server.max_request_memory > 0) {
    config.max_request_memory = static_cast<uint64_t>(settings_->server.max_request_memory);
  }
  httpServer_ = util::httpd::Server::Create(
      addr,
      [router = router_](const Context& ctx, util::httpd::ResponseWriter& w,
                         const util::httpd::Request& r) { router->ServeHTTP(ctx, w, r); },
      Ctx, config);
  // A listener that cannot be opened stops the start-up; the process would
  // otherwise run on without serving anything.
  if (Error err = httpServer_->Listen(); err) throw Panic(err);
  log::Info(fmt::format("mall gRPC server starts to serve: {}.", addr));
  errGroup_->Go([server = httpServer_] { return server->Serve(); });
  return [this] { stop(); };
}

void MallServerImpl::stop() {
  log::Info("mall server shutdown request received");
  auto deadline = std::chrono::steady_clock::now() + kShutdownLimit;
  if (Error err = httpServer_->Shutdown(deadline); err) {
    log::Err(fmt::format("err during shutdown: {}", err.Text()));
  }
  if (Error err = errGroup_->Wait(); err) {
    log::Fatal(fmt::format("err during shutdown {}", err.Text()));
  }
  log::Info("mall server stopped");
}

}  // namespace mallsvc::server
