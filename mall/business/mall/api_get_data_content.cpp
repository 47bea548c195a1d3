#include "mall/business/mall/api_get_data_content.h"

#include <utility>

#include "mall/business/mall/caller.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::api {

using util::error_util::InternalError;

Error APIGetDataContent::GetDataContent(Section section, const Context& ctx, uint64_t uid,
                                        std::string_view userLang, std::string_view bigarea,
                                        std::string_view userIcon,
                                        std::optional<MallSubData>& out) const {
  Error err;
  switch (section) {
    case Section::newArrival:
    case Section::recommShelf: {
      service::RecommendShelves shelves;
      err = DataRecommendService->GetRecommendLists(ctx, uid, userLang, bigarea, userIcon, shelves);
      out = std::move(section == Section::newArrival ? shelves.newArrival : shelves.recommend);
      break;
    }
    case Section::discountShelf:
      err = MallDiscountService->GetDiscountDataList(ctx, uid, userLang, bigarea, userIcon, out);
      break;
    case Section::groupPurchase:
      err = MallGroupPurchaseService->GetGroupPurchaseList(ctx, uid, userLang, bigarea, userIcon,
                                                           out);
      break;
    case Section::limitedPurchase:
      err = LimitedPurchaseSvc->GetLimitList(ctx, uid, userLang, bigarea, userIcon, out);
      break;
    default:
      return {};
  }
  if (err) return InternalError("GetDataContent", "get list error", Section_Name(section), err);
  return {};
}

Error APIGetDataContent::Handle(const Context& ctx, const GetDataContentRequest& req,
                                GetDataContentReply& reply) const {
  Caller caller;
  if (Error err = LoadCaller(ctx, DBReadOnlyZorvan, RedisCache, kGetListSteps, caller); err) {
    return err;
  }
  std::optional<MallSubData> shelf;
  if (Error err = GetDataContent(req.section(), ctx, caller.uid, caller.lang, caller.area,
                                 caller.profile.Icon, shelf);
      err) {
    return err;
  }
  if (shelf) reply.mutable_items()->Swap(shelf->mutable_data());
  return {};
}

}  // namespace mallsvc::business::api
