#include "mall/business/mall/api_check_group_order.h"

#include <optional>

#include "common/user/auth/auth_result.h"
#include "mall/business/mall/caller.h"
#include "util/error_util/internal_error.h"
#include "util/wave.h"

namespace mallsvc::business::api {

using util::error_util::InternalError;

Error APICheckGroupOrder::Handle(const Context& ctx, const CheckGroupOrderRequest& req,
                                 CheckGroupOrderReply& reply) const {
  // The caller's line in the order needs only the caller's id, so it is read
  // beside the caller's language, and the order (by the same id) and its
  // initiator's profile beside both; when the language fails, the line's read
  // logs nothing (made one at a time, it would not have been), and the
  // order's only once the line lets the check read it. A guest's are not
  // read.
  const auto uid =
      static_cast<uint64_t>(common::user::auth::MustGetAuthResult(ctx).TokenDetail->UserID);
  service::Viewer viewer;
  Error caller_err;
  util::error_util::HeldFailures line_held;
  Result<std::optional<service::MallGroupPurchaseService::OrderContent>> line = util::NotRead();
  service::MallGroupPurchaseService::OrderReads ahead;
  const auto order_id = static_cast<uint64_t>(req.orderid());
  util::Together(
      [&] {
        caller_err = LoadCaller(ctx, DBReadOnlyZorvan, nullptr, kCheckGroupOrderSteps, viewer);
      },
      [&] {
        if (uid == 0) return;
        line = MallGroupPurchaseService->GetUserOrderContent(line_held.Hold(ctx), order_id, uid);
      },
      [&] {
        if (uid != 0) MallGroupPurchaseService->ReadOrder(ctx, order_id, ahead);
      });
  if (caller_err) return caller_err;
  line_held.Release();
  std::optional<GroupOrderData> order;
  Error err = MallGroupPurchaseService->CheckPurchaseOrder(
      ctx, viewer, req.orderid(), std::move(line), order, uid == 0 ? nullptr : &ahead);
  if (order) *reply.mutable_grouporderdata() = std::move(*order);
  // Refusals with their localised texts reach only the log.
  if (err) return InternalError(ctx, "APICheckGroupOrder", "check purchase order err", err);
  return {};
}

}  // namespace mallsvc::business::api
