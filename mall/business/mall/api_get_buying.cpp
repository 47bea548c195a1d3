#include "mall/business/mall/api_get_buying.h"

#include <optional>
#include <utility>

#include "common/user/auth/auth_result.h"
#include "mall/business/mall/caller.h"
#include "mall/messages/messages.h"
#include "util/error_util/internal_error.h"
#include "util/error_util/invalid_req_param.h"
#include "util/wave.h"

namespace mallsvc::business::api {

Error APIGetBuying::Handle(const Context& ctx, const GetBuyingRequest& req,
                           GetBuyingReply& reply) const {
  // The caller's rank and the commodity's row need only their ids: they are
  // read beside the caller; when the caller fails, their reads log nothing
  // (made one at a time, they would not have been).
  const auto uid =
      static_cast<uint64_t>(common::user::auth::MustGetAuthResult(ctx).TokenDetail->UserID);
  service::Viewer viewer;
  Error caller_err;
  util::error_util::HeldFailures head_held;
  service::MallBuyService::ViewHead head;
  util::Together(
      [&] { caller_err = LoadCaller(ctx, DBReadOnlyZorvan, RedisCache, kGetBuyingSteps, viewer); },
      [&] { head = MallBuyService->ReadViewHead(head_held.Hold(ctx), uid, req.cid()); });
  if (caller_err) return caller_err;
  head_held.Release();
  std::optional<MallBuyInfo> view;
  const Error cause = MallBuyService->CommodityBuyingData(ctx, viewer, req.cid(), req.shoptab(),
                                                          std::move(head), view);
  Error err;
  if (cause) {
    err = util::error_util::InternalError(ctx, "APICheckBundleData", "buying data error", cause);
  }
  // Without a view the caller reads that the item is gone when it is (no such
  // commodity, a bundle without members); a failed read is the service's.
  if (!view) {
    if (err && !cause.Is(orm::quelm::ErrNoRows())) return err;
    return util::error_util::InvalidParam("",
                                          messages::NewMessages(viewer.user_lang).BundleOffShelf());
  }
  *reply.mutable_data() = std::move(*view);
  return err;
}

}  // namespace mallsvc::business::api
