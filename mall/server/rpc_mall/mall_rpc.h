// The RPC server of the `Mall` service: its methods, and the generic server
// (rpc/server.h) over them.
//
// `MallMethods` is the service's method table: one row per method of
// mall.proto's service, in its order, naming the method and the handler
// component whose `Handle` answers it. The service object embeds the rows, so
// the object graph links each one to its handler; tests answer the same rows
// with fakes:
//
//   std::shared_ptr<RPCServer> server = NewMallServer(
//       rpc::Bind(methods), {rpc::WithServerPathPrefix("/go"), rpc::WithServerHooks(hooks)});
//   router.Handle(server->PathPrefix(), rpc_util::WithHTTPRequest(server->Handler()));
#pragma once

#include <memory>
#include <tuple>
#include <vector>

#include "mall/business/mall/api_check_bundle_data.h"
#include "mall/business/mall/api_check_group_order.h"
#include "mall/business/mall/api_get_buying.h"
#include "mall/business/mall/api_get_data.h"
#include "mall/business/mall/api_get_data_content.h"
#include "mall/business/mall/api_get_list.h"
#include "rpc/method_table.h"
#include "rpc/rows.h"
#include "rpc/server.h"

namespace mallsvc::server::rpc_mall {

using rpc::RPCServer;
using rpc::ServerArg;

// The methods of the Mall service (see above).
using MallMethods =
    std::tuple<rpc::Row<"GetData", &business::api::APIGetData::Handle>,
               rpc::Row<"GetDataContent", &business::api::APIGetDataContent::Handle>,
               rpc::Row<"GetList", &business::api::APIGetList::Handle>,
               rpc::Row<"GetBuying", &business::api::APIGetBuying::Handle>,
               rpc::Row<"CheckBundleData", &business::api::APICheckBundleData::Handle>,
               rpc::Row<"CheckGroupOrder", &business::api::APICheckGroupOrder::Handle>>;

// The service "Mall" of mall.proto.
const google::protobuf::ServiceDescriptor& MallService();

// A server of the Mall service answering `methods` (MallMethods' rows:
// rpc::Bind of the linked rows, or rpc::TableOf<MallMethods> for a fake).
// Takes `args` as RPCServer does (rpc/server.h).
std::shared_ptr<RPCServer> NewMallServer(rpc::MethodTable methods,
                                         const std::vector<ServerArg>& args);

}  // namespace mallsvc::server::rpc_mall
