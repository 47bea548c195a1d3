/*
 * Wraps a method table in the generic RPC server, using the service descriptor found by name in
 * the proto file that declares GetDataRequest.
 */
#include "mall/server/rpc_mall/mall_rpc.h"

#include <utility>

namespace mallsvc::server::rpc_mall {

const google::protobuf::ServiceDescriptor& MallService() {
  // The lookup is dereferenced directly, so that proto file must declare a service named "Mall".
  return *GetDataRequest::descriptor()->file()->FindServiceByName("Mall");
}

std::shared_ptr<RPCServer> NewMallServer(rpc::MethodTable methods,
                                         const std::vector<ServerArg>& args) {
  return std::make_shared<RPCServer>(MallService(), std::move(methods), args);
}

}  // namespace mallsvc::server::rpc_mall
