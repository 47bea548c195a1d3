#include "mall/business/mall/api_get_data_content.h"

#include <utility>

#include "mall/business/mall/caller.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::api {

using util::error_util::InternalError;

Error APIGetDataContent::GetDataContent(const Context& ctx, const service::Viewer& viewer,
                                        Section section, std::optional<MallSubData>& out) const {
  Error err;
  switch (section) {
    case Section::newArrival:
    case Section::recommShelf: {
      // Only the shelf asked for is built.
      const bool is_new = section == Section::newArrival;
      service::RecommendShelves shelves;
      err = DataRecommendService->GetRecommendLists(ctx, viewer, shelves,
                                                    {.new_arrival = is_new ? service::kAllItems : 0,
                                                     .recommend = is_new ? 0 : service::kAllItems});
      out = std::move(is_new ? shelves.new_arrival : shelves.recommend);
      break;
    }
    case Section::discountShelf:
      err = shelves.GetDiscountDataList(ctx, viewer, out);
      break;
    case Section::groupPurchase:
      err = shelves.GetGroupPurchaseList(ctx, viewer, out);
      break;
    case Section::limitedPurchase:
      err = shelves.GetLimitList(ctx, viewer, out);
      break;
    default:
      return {};
  }
  if (err)
    return InternalError(ctx, "GetDataContent", "get list error", Section_Name(section), err);
  return {};
}

Error APIGetDataContent::Handle(const Context& ctx, const GetDataContentRequest& req,
                                GetDataContentReply& reply) const {
  service::Viewer viewer;
  if (Error err = LoadCaller(ctx, DBReadOnlyZorvan, RedisCache, kGetListSteps, viewer); err) {
    return err;
  }
  std::optional<MallSubData> shelf;
  if (Error err = GetDataContent(ctx, viewer, req.section(), shelf); err) {
    return err;
  }
  if (shelf) reply.mutable_items()->Swap(shelf->mutable_data());
  return {};
}

}  // namespace mallsvc::business::api
