#include "mall/business/mall/api_get_buying.h"

#include <optional>
#include <utility>

#include "mall/business/mall/caller.h"
#include "mall/messages/messages.h"
#include "util/error_util/internal_error.h"
#include "util/error_util/invalid_req_param.h"

namespace mallsvc::business::api {

Error APIGetBuying::Handle(const Context& ctx, const GetBuyingRequest& req,
                           GetBuyingReply& reply) const {
  service::Viewer viewer;
  if (Error err = LoadCaller(ctx, DBReadOnlyZorvan, RedisCache, kGetBuyingSteps, viewer); err) {
    return err;
  }
  std::optional<MallBuyInfo> view;
  const Error cause =
      MallBuyService->CommodityBuyingData(ctx, viewer, req.cid(), req.shoptab(), view);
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
