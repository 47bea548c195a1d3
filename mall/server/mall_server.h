// The service object of the mall: it serves the Mall service's methods with
// their handlers, and owns the network side of the process.
//
// Registered empty under the key "Server"; the object graph sets the base
// context, the authenticator and the handler of each method of the service's
// table (rpc_mall::MallMethods) before `main` starts it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/user/auth/user_req_auth.h"
#include "mall/server/rpc_mall/mall_rpc.h"
#include "mall/server/settings.h"
#include "platform/httpd/router.h"
#include "platform/httpd/server.h"
#include "rpc/hooks.h"
#include "rpc/server.h"
#include "util/call_memo.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"
#include "util/task_group.h"

namespace mallsvc::server {

// The HTTP server's settings from the `server` settings: each key's member
// set by its row (server_keys.h; a key missing leaves the member's
// initialiser), on a machine of `cores` cores: max_running_requests 0 is as
// many running requests as a MySQL pool has connections (50) plus one per
// core.
platform::httpd::ServerConfig HttpServerConfig(const ServerSettings& s, unsigned cores);

// The bound of all calls' memos, `server.max_memo_memory` (0: no memo).
std::shared_ptr<util::ByteBudget> MemoMemory(const ServerSettings& s);

// The seam where an HTTP request becomes an RPC call: `rpc` with each call
// given its scope (util/call_scope.h): its memo of reads, whose bytes count
// against `memo_total` (null: only each call's own bound) from the call's
// first read on, the MySQL servers it found hung, and when the request
// arrived.
platform::httpd::Handler WithCallScopes(platform::httpd::Handler rpc,
                                        std::shared_ptr<util::ByteBudget> memo_total = nullptr);

// The error of a call that the HTTP server does not run, code "unavailable"
// (status 503): "server stopping: the call was not run" when `stopping`, else
// "server busy: the call waited too long to run" (it waited too long for a
// thread, or its client left meanwhile).
Error UnservedError(bool stopping);

// The routes of the service object.
struct ServiceRoutes {
  // For the requests that the HTTP server runs: the RPC server at its path
  // prefix, through the layers of a call (the raw request in the context,
  // util::rpc_util::WithHTTPRequest, and the call's scope, WithCallScopes),
  // and the other routes.
  std::shared_ptr<platform::httpd::Router> router;
  // The answer to those that it does not run (ServerConfig::unserved): a call
  // under the RPC server's prefix is routed alike, through the same layers,
  // to the RPC server's refusal entry (rpc::RPCServer::Refuse) with
  // UnservedError, so that it is counted under its method and runs nothing;
  // any other path gets a plain 503.
  platform::httpd::Handler unserved;
};

// The routes of `rpc` (which must outlive them) and of `others` (pattern and
// handler), as ServiceRoutes says. The memos of the calls run count against
// `memo_total` (WithCallScopes; a refused call's takes no share); once `stopping` (when given) is
// set, the refusals say that the server is stopping.
ServiceRoutes MountRoutes(
    const rpc::RPCServer& rpc,
    const std::vector<std::pair<std::string, platform::httpd::Handler>>& others,
    std::shared_ptr<util::ByteBudget> memo_total = nullptr,
    std::shared_ptr<const std::atomic<bool>> stopping = nullptr);

class MallServerImpl {
 public:
  static constexpr std::string_view kName = "Server";

  // A service object that listens on `server.addr` of `settings`.
  explicit MallServerImpl(ServerSettings settings = {}) : settings_(std::move(settings)) {}

  // The base context; serving replaces it with the serving task group's context.
  Context Ctx;
  common::user::auth::UserReqAuth* UserReqAuth = nullptr;
  // The methods, each linked to its handler under the handler's key
  // ("APIGetData", ...).
  rpc_mall::MallMethods methods;

  static constexpr std::tuple kDeps{util::obj_graph::Inject("Ctx", &MallServerImpl::Ctx),
                                    util::obj_graph::Inject<&MallServerImpl::UserReqAuth>(),
                                    util::obj_graph::Embed(&MallServerImpl::methods)};

  // Builds the RPC server over the methods' handlers (path prefix "/go", the
  // metrics hooks, the authentication interceptor), mounts it with the metrics page at
  // "/internal/metric" and the profiling pages at "/internal/debug/pprof/",
  // opens the listener on `server.addr` and serves on it in a task of its
  // own with the limits of `HttpServerConfig`, after raising the soft limit
  // of open descriptors to the hard one. Returns once the listener is open,
  // with the stop operation. Throws `Panic` with the listen error when the
  // listener cannot be opened.
  std::function<void()> Start();

 private:
  // Shuts the HTTP server down (6 seconds at most) and waits for the serving
  // task; a failure of that task (accepting failed for good) is logged at
  // FATAL level, which ends the process with status 1.
  void Stop();

  ServerSettings settings_;
  std::shared_ptr<platform::httpd::Server> http_server_;
  rpc::ServerHooks prometheus_hook_;
  std::shared_ptr<util::TaskGroup> err_group_;
  std::shared_ptr<rpc::RPCServer> rpc_server_;
  std::shared_ptr<platform::httpd::Router> router_;
  // Set once the stop begins: calls not run from then on say so.
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace mallsvc::server
