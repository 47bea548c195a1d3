/*
 * Answers one tab of the shop with its items split into sub-lists by sub type. Handle loads the
 * caller, settles which tab is meant, fetches that tab's items and passes them to GroupBySubType;
 * the reply is filled only once nothing can fail.
 */
#include "mall/business/mall/api_get_list.h"

#include <map>
#include <utility>

#include "mall/business/mall/caller.h"
#include "mall/business/service/shop_tabs.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::api {

using util::error_util::InternalError;

std::vector<MallSubList> APIGetList::GroupBySubType(std::vector<MallCommodity> items,
                                                    std::string_view lang) {
  service::CommoditySubTypes sub_types = service::CommoditySubType(lang);
  std::map<std::string, std::vector<MallCommodity*>> groups;
  // The groups point into `items`, so the vector must not grow or shrink until the lists are
  // built.
  for (MallCommodity& item : items) groups[item.subtype()].push_back(&item);
  std::vector<MallSubList> lists;
  // Walking the keys gives display order: for keys A, B, C and items C1, A1, X1, A2 the lists are
  // A1, A2 and then C1, with no list for B and X1 dropped.
  for (const std::string& key : sub_types.keys) {
    auto group = groups.find(key);
    if (group == groups.end()) continue;
    MallSubList& list = lists.emplace_back();
    if (auto title = sub_types.titles.find(key); title != sub_types.titles.end()) {
      list.set_title(title->second);
    }
    // Each item is in one group: it moves into its list.
    for (MallCommodity* item : group->second) *list.add_items() = std::move(*item);
    list.set_timeend(-1);
  }
  return lists;
}

Error APIGetList::Handle(const Context& ctx, const GetListRequest& req, GetListReply& reply) const {
  service::Viewer viewer;
  if (Error err = LoadCaller(ctx, DBReadOnlyZorvan, RedisCache, kGetListSteps, viewer); err) {
    return err;
  }
  TabMessage_Tab tab = req.tabtype();
  // An explicit tab wins; `type` is looked at only when the tab is undefined.
  if (tab == TabMessage::undefined && req.type() == ItemType::bundle) tab = TabMessage::bundle;
  if (tab == TabMessage::undefined) return InternalError(ctx, "APIGetList", "type err");

  std::vector<MallCommodity> items;
  viewer.scene = req.scene();
  if (Error err = MallService->GetList(ctx, viewer, tab, items); err) {
    return err;
  }
  for (MallSubList& list : GroupBySubType(std::move(items), viewer.user_lang)) {
    *reply.add_data() = std::move(list);
  }
  return {};
}

}  // namespace mallsvc::business::api
