#include "mall/business/mall/api_check_group_order.h"

#include <optional>

#include "mall/business/mall/caller.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::api {

using util::error_util::InternalError;

Error APICheckGroupOrder::Handle(const Context& ctx, const CheckGroupOrderRequest& req,
                                 CheckGroupOrderReply& reply) const {
  service::Viewer viewer;
  if (Error err = LoadCaller(ctx, DBReadOnlyZorvan, nullptr, kCheckGroupOrderSteps, viewer); err) {
    return err;
  }
  std::optional<GroupOrderData> order;
  Error err = MallGroupPurchaseService->CheckPurchaseOrder(ctx, viewer, req.orderid(), order);
  if (order) *reply.mutable_grouporderdata() = std::move(*order);
  // Refusals with their localised texts reach only the log.
  if (err) return InternalError(ctx, "APICheckGroupOrder", "check purchase order err", err);
  return {};
}

}  // namespace mallsvc::business::api
