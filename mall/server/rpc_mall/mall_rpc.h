// The RPC server of the `Mall` service.
//
// Serves POST requests at "<prefix>/Mall/<method>" with JSON, Protocol
// Buffers or URL-encoded form bodies: routes them, decodes the request,
// calls the service through the interceptors under a guard against aborts,
// and writes the reply (or the error reply) in the form the request asks for.
//
//   std::shared_ptr<RPCServer> server = NewMallServer(
//       &impl, {rpc::WithServerPathPrefix("/go"), rpc::WithServerHooks(hooks)});
//   router.Handle(server->PathPrefix(), rpc_util::WithHTTPRequest(server->Handler()));
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mall/server/rpc_mall/mall.pb.h"
#include "platform/httpd/response_writer.h"
#include "rpc/hooks.h"
#include "rpc/server_options.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::server::rpc_mall {

// The service that the server calls. Each operation fills `reply` and gives
// an error, or none; on an error the reply is not sent.
class Mall {
 public:
  virtual ~Mall() = default;
  virtual Error CheckBundleData(const Context& ctx, const CheckBundleDataRequest& req,
                                CheckBundleDataReply& reply) = 0;
  virtual Error CheckGroupOrder(const Context& ctx, const CheckGroupOrderRequest& req,
                                CheckGroupOrderReply& reply) = 0;
  virtual Error GetBuying(const Context& ctx, const GetBuyingRequest& req,
                          GetBuyingReply& reply) = 0;
  virtual Error GetData(const Context& ctx, const GetDataRequest& req, GetDataReply& reply) = 0;
  virtual Error GetDataContent(const Context& ctx, const GetDataContentRequest& req,
                               GetDataContentReply& reply) = 0;
  virtual Error GetList(const Context& ctx, const GetListRequest& req, GetListReply& reply) = 0;
};

// What an RPC server of a service offers its host.
class RPCServer {
 public:
  virtual ~RPCServer() = default;
  // The path under which the server expects its requests: "/go/Mall/".
  virtual std::string PathPrefix() const = 0;
  // The version of the RPC protocol generator the server follows.
  virtual std::string ProtocGenRPCVersion() const = 0;
  // Serves one request; may throw (after writing the reply) when the service
  // aborted, so that the HTTP layer closes the connection.
  virtual void ServeHTTP(const Context& ctx, platform::httpd::ResponseWriter& w,
                         const platform::httpd::Request& r) = 0;
  // The gzip-compressed serialised descriptor of "mall.proto" and the index
  // of the service in it.
  virtual std::pair<std::string, int> ServiceDescriptor() const = 0;

  // ServeHTTP as a handler (the server must outlive it).
  platform::httpd::Handler Handler();
};

// One argument of NewMallServer: an option, or hooks given directly (which
// become the options' hooks). An empty option is skipped.
using ServerArg = std::variant<rpc::ServerOption, rpc::ServerHooks>;

// A server that calls `impl` (not owned; it must outlive the server). Reads
// the options "pathPrefix" (default "/rpc"), "jsonSkipDefaults" and
// "jsonCamelCase" (default false); chains the options' interceptors.
std::shared_ptr<RPCServer> NewMallServer(Mall* impl, const std::vector<ServerArg>& args);

}  // namespace mallsvc::server::rpc_mall
