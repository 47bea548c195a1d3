#include "mall/business/mall/api_get_data_content.h"

#include <utility>

#include "mall/business/mall/caller.h"
#include "util/error_util/internal_error.h"
#include "util/wave.h"

namespace mallsvc::business::api {

using util::error_util::InternalError;

namespace {

bool IsRecommended(Section section) {
  return section == Section::newArrival || section == Section::recommShelf;
}

}  // namespace

Error APIGetDataContent::GetDataContent(const Context& ctx, const service::Viewer& viewer,
                                        Section section, std::optional<MallSubData>& out,
                                        std::optional<service::RecommendReads> recommends) const {
  Error err;
  switch (section) {
    case Section::newArrival:
    case Section::recommShelf: {
      // Only the shelf asked for is built.
      const bool is_new = section == Section::newArrival;
      const service::RecommendWanted wanted{.new_arrival = is_new ? service::kAllItems : 0,
                                            .recommend = is_new ? 0 : service::kAllItems};
      service::RecommendShelves shelves;
      if (recommends) {
        err = DataRecommendService->GetRecommendLists(ctx, viewer, std::move(*recommends), shelves,
                                                      wanted);
      } else {
        err = DataRecommendService->GetRecommendLists(ctx, viewer, shelves, wanted);
      }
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
  // The recommended shelves' rows and commodities need no caller: they are
  // read beside the caller; when the caller fails, their reads log nothing
  // (made one at a time, they would not have been).
  const Section section = req.section();
  service::Viewer viewer;
  Error caller_err;
  util::error_util::HeldFailures recommends_held;
  std::optional<service::RecommendReads> recommends;
  util::Together(
      [&] { caller_err = LoadCaller(ctx, DBReadOnlyZorvan, RedisCache, kGetListSteps, viewer); },
      [&] {
        if (IsRecommended(section)) {
          recommends = DataRecommendService->ReadRecommends(recommends_held.Hold(ctx));
        }
      });
  if (caller_err) return caller_err;
  recommends_held.Release();
  std::optional<MallSubData> shelf;
  if (Error err = GetDataContent(ctx, viewer, section, shelf, std::move(recommends)); err) {
    return err;
  }
  if (shelf) reply.mutable_items()->Swap(shelf->mutable_data());
  return {};
}

}  // namespace mallsvc::business::api
