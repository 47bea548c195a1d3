// The Mall service operations of the service object: plain forwarding.
#include "mall/server/mall_server_impl.h"

namespace mallsvc::server {

// The reply is the caller's own object, handed on for the handler to write to, and the handler's
// Error goes back as it is. APICheckBundleData has to point to a handler before the first call,
// since the pointer is not tested here; the same holds for the pointer behind each method below.
Error MallServerImpl::CheckBundleData(const Context& ctx, const CheckBundleDataRequest& req,
                                      CheckBundleDataReply& reply) {
  return APICheckBundleData->Handle(ctx, req, reply);
}

Error MallServerImpl::CheckGroupOrder(const Context& ctx, const CheckGroupOrderRequest& req,
                                      CheckGroupOrderReply& reply) {
  return APICheckGroupOrder->Handle(ctx, req, reply);
}

// A Panic thrown by the handler passes through to the caller uncaught.
Error MallServerImpl::GetBuying(const Context& ctx, const GetBuyingRequest& req,
                                GetBuyingReply& reply) {
  return APIGetBuying->Handle(ctx, req, reply);
}

Error MallServerImpl::GetData(const Context& ctx, const GetDataRequest& req, GetDataReply& reply) {
  return APIGetData->Handle(ctx, req, reply);
}

Error MallServerImpl::GetDataContent(const Context& ctx, const GetDataContentRequest& req,
                                     GetDataContentReply& reply) {
  return APIGetDataContent->Handle(ctx, req, reply);
}

Error MallServerImpl::GetList(const Context& ctx, const GetListRequest& req, GetListReply& reply) {
  return APIGetList->Handle(ctx, req, reply);
}

}  // namespace mallsvc::server
