// The RPC server of the `Mall` service: the generic server (rpc/server.h)
// over the service's method table.
//
//   std::shared_ptr<RPCServer> server = NewMallServer(
//       &impl, {rpc::WithServerPathPrefix("/go"), rpc::WithServerHooks(hooks)});
//   router.Handle(server->PathPrefix(), rpc_util::WithHTTPRequest(server->Handler()));
#pragma once

#include <memory>
#include <vector>

#include "mall/server/rpc_mall/mall.pb.h"
#include "rpc/method_table.h"
#include "rpc/server.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::server::rpc_mall {

using rpc::RPCServer;
using rpc::ServerArg;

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

// The service "Mall" of mall.proto.
const google::protobuf::ServiceDescriptor& MallService();

// A server that calls `impl` (not owned; it must outlive the server). Reads
// the options "pathPrefix" (default "/rpc"), "jsonSkipDefaults" and
// "jsonCamelCase" (default false); chains the options' interceptors.
std::shared_ptr<RPCServer> NewMallServer(Mall* impl, const std::vector<ServerArg>& args);

}  // namespace mallsvc::server::rpc_mall
