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

// Only the recommended shelf asked for is built.
service::RecommendWanted WantedFor(Section section) {
  const bool is_new = section == Section::newArrival;
  return {.new_arrival = is_new ? service::kAllItems : 0,
          .recommend = is_new ? 0 : service::kAllItems};
}

}  // namespace

Error APIGetDataContent::GetDataContent(const Context& ctx, const service::Viewer& viewer,
                                        Section section, std::optional<MallSubData>& out,
                                        std::optional<service::RecommendReads> recommends,
                                        std::optional<service::AreaServices> area) const {
  Error err;
  switch (section) {
    case Section::newArrival:
    case Section::recommShelf: {
      const bool is_new = section == Section::newArrival;
      const service::RecommendWanted wanted = WantedFor(section);
      service::RecommendShelves shelves;
      if (recommends) {
        err = DataRecommendService->GetRecommendLists(ctx, viewer, std::move(*recommends), shelves,
                                                      wanted, std::move(area));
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
  // The recommended shelves' rows, commodities and the first commodities'
  // properties need no caller: they are read beside the caller, and the
  // area's lookups, once the caller is read, beside what is left of them.
  // Failures wait until what comes before them in the code's order has been
  // read (made one at a time, the reads after a failure would not have
  // been): the recommends' for the caller, the area's for the recommends'
  // commodities.
  const Section section = req.section();
  service::Viewer viewer;
  Error caller_err;
  util::error_util::HeldFailures recommends_held, area_held;
  std::optional<service::RecommendReads> recommends;
  std::optional<service::AreaServices> area;
  util::Together(
      [&] {
        caller_err = LoadCaller(ctx, DBReadOnlyZorvan, RedisCache, kGetListSteps, viewer);
        if (caller_err || !IsRecommended(section)) return;
        DataRecommendService->formatter.ReadAreaServices(area_held.Hold(ctx), viewer,
                                                         area.emplace());
      },
      [&] {
        if (!IsRecommended(section)) return;
        const Context held = recommends_held.Hold(ctx);
        recommends = DataRecommendService->ReadRecommends(held);
        DataRecommendService->ReadFirstProperties(held, *recommends, WantedFor(section));
      });
  if (caller_err) return caller_err;
  recommends_held.Release();
  if (recommends && recommends->commodities.ok()) area_held.Release();
  std::optional<MallSubData> shelf;
  if (Error err = GetDataContent(ctx, viewer, section, shelf, std::move(recommends),
                                 std::move(area));
      err) {
    return err;
  }
  if (shelf) reply.mutable_items()->Swap(shelf->mutable_data());
  return {};
}

}  // namespace mallsvc::business::api
