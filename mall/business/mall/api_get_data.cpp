/*
 * Builds the shop's front page: the tabs, then up to five shelves in one fixed order. Once the
 * caller is loaded, the tabs and shelves are read side by side, each read leaving its result and
 * error in variables of its own. Only after they have all ended are the errors checked and the
 * shelves cut and moved into the reply.
 */
#include "mall/business/mall/api_get_data.h"

#include <map>
#include <optional>
#include <utility>

#include "mall/business/mall/caller.h"
#include "mall/business/service/shelf.h"
#include "util/error_util/internal_error.h"
#include "util/wave.h"

namespace mallsvc::business::api {

using util::error_util::InternalError;

// Serves twice in Handle: it names the map entries made before the reads, and it sets the reply's
// order, which the map's own key order would not give.
std::vector<Section> APIGetData::GetDataOrder() {
  return {Section::discountShelf, Section::groupPurchase, Section::limitedPurchase,
          Section::newArrival, Section::recommShelf};
}

Error APIGetData::Handle(const Context& ctx, const GetDataRequest&, GetDataReply& reply) const {
  service::Viewer viewer;
  if (Error err = LoadCaller(ctx, DBReadOnlyZorvan, RedisCache, kGetListSteps, viewer); err) {
    return err;
  }
  // A cut shelf is built one item past its front: enough to tell `hasMore`.
  constexpr size_t kBuilt = service::kShelfFrontItems + 1;
  std::map<Section, std::optional<MallSubData>> by_section;
  // Every key must exist before the reads start. Their `by_section[...]` then only finds an entry,
  // whereas an insertion from several reads at once would race on the map.
  for (Section section : GetDataOrder()) by_section[section];
  // The tabs and the shelves are read together; a failure counts in the
  // order of the reply. Each shelf finds its commodities after reads of its
  // own: their lookups by commodity wait for one another.
  Result<std::vector<ShopTab>> tabs = util::NotRead();
  service::RecommendShelves recommends;
  Error recommend_err, discount_err, group_err, limit_err;
  util::TogetherGathered(
      [&] {
        tabs = MallModel->GetDataTab(ctx, static_cast<int64_t>(viewer.uid), viewer.user_lang);
      },
      [&] {
        recommend_err = DataRecommendService->GetRecommendLists(
            ctx, viewer, recommends, {.new_arrival = kBuilt, .recommend = kBuilt});
      },
      [&] {
        discount_err =
            shelves.GetDiscountDataList(ctx, viewer, by_section[Section::discountShelf], kBuilt);
      },
      [&] {
        group_err =
            shelves.GetGroupPurchaseList(ctx, viewer, by_section[Section::groupPurchase], kBuilt);
      },
      [&] { limit_err = shelves.GetLimitList(ctx, viewer, by_section[Section::limitedPurchase]); });
  // The first failure in this sequence is the one returned: with both the discount and the limited
  // shelf failing, the caller gets the discount error.
  if (!tabs.ok()) return InternalError(ctx, "APIGetList", "get data tab error", tabs.error());
  for (ShopTab& tab : *tabs) *reply.add_tab() = std::move(tab);
  if (recommend_err) {
    return InternalError(ctx, "APIGetList", "get recommend list error", recommend_err);
  }
  by_section[Section::newArrival] = std::move(recommends.new_arrival);
  by_section[Section::recommShelf] = std::move(recommends.recommend);
  if (discount_err) {
    return InternalError(ctx, "APIGetList", "get discount list error", discount_err);
  }
  if (group_err) {
    return InternalError(ctx, "APIGetList", "get group purchase list error", group_err);
  }
  if (limit_err) return InternalError(ctx, "APIGetList", "get limit list error", limit_err);

  for (Section section : GetDataOrder()) {
    std::optional<MallSubData>& shelf = by_section[section];
    if (!shelf) continue;
    // With a front of three, four items are built: four found sets `hasMore` and drops the last,
    // while three or fewer go out whole and unflagged.
    if (section != Section::limitedPurchase && shelf->data_size() > service::kShelfFrontItems) {
      shelf->set_hasmore(true);
      shelf->mutable_data()->DeleteSubrange(service::kShelfFrontItems,
                                            shelf->data_size() - service::kShelfFrontItems);
    }
    *reply.add_data() = std::move(*shelf);
  }
  return {};
}

}  // namespace mallsvc::business::api
