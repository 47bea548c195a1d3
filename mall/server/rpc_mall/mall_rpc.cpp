#include "mall/server/rpc_mall/mall_rpc.h"

namespace mallsvc::server::rpc_mall {
namespace {

// The row of `Mall` operation `op`.
template <typename Req, typename Reply>
rpc::MethodRow RowOf(std::string name, Mall* impl,
                     Error (Mall::*op)(const Context&, const Req&, Reply&)) {
  return rpc::MethodRow::Of<Req, Reply>(
      std::move(name), [impl, op](const Context& ctx, const Req& req, Reply& reply) {
        return (impl->*op)(ctx, req, reply);
      });
}

}  // namespace

const google::protobuf::ServiceDescriptor& MallService() {
  return *GetDataRequest::descriptor()->file()->FindServiceByName("Mall");
}

std::shared_ptr<RPCServer> NewMallServer(Mall* impl, const std::vector<ServerArg>& args) {
  rpc::MethodTable methods = {
      RowOf("GetData", impl, &Mall::GetData),
      RowOf("GetDataContent", impl, &Mall::GetDataContent),
      RowOf("GetList", impl, &Mall::GetList),
      RowOf("GetBuying", impl, &Mall::GetBuying),
      RowOf("CheckBundleData", impl, &Mall::CheckBundleData),
      RowOf("CheckGroupOrder", impl, &Mall::CheckGroupOrder),
  };
  return std::make_shared<RPCServer>(MallService(), std::move(methods), args);
}

}  // namespace mallsvc::server::rpc_mall
