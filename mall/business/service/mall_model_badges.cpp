// The "new" badges of the shop tabs, from two hashes in Redis.
#include <set>

#include "mall/business/service/mall_model.h"
#include "mall/business/service/shop_tabs.h"
#include "mall/business/service/strconv.h"
#include "util/wave.h"

namespace mallsvc::business::service {
namespace {

constexpr std::string_view kShopNewTimeKey = "commodity.shoptype.new11";
constexpr std::string_view kNewCommodityIcon = "202011/10/5faa4f8ca814f8.55941902.png";

// The tabs (hash fields) with an item newer than both the user's first visit
// of the shop and the user's last view of that tab.
Result<std::set<std::string>> MarkedTabs(const std::map<std::string, std::string>& new_times,
                                         const std::map<std::string, std::string>& views) {
  int64_t first_view = 0;
  if (auto it = views.find("index"); it != views.end()) {
    Result<int64_t> parsed = ParseDecimalInt64(it->second);
    if (!parsed.ok()) return parsed.error();
    first_view = *parsed;
  }
  std::set<std::string> marked;
  for (const auto& [field, value] : new_times) {
    Result<int64_t> new_time = ParseDecimalInt64(value);
    if (!new_time.ok()) return new_time.error();
    int64_t view_time = 0;
    if (auto it = views.find(field); it != views.end()) {
      // One bad per-user value must not take the shop page down: it counts 0.
      Result<int64_t> parsed = ParseDecimalInt64(it->second);
      if (parsed.ok()) view_time = *parsed;
    }
    if (first_view > 0 && *new_time > first_view && *new_time > view_time) marked.insert(field);
  }
  return marked;
}

}  // namespace

Result<std::map<std::string, std::string>> MallModel::GetShopNewTimeCache(
    const Context& ctx) const {
  return RedisCache->HGetAll(ctx, kShopNewTimeKey);
}

Result<std::map<std::string, std::string>> MallModel::GetUserLastViewTimeCache(const Context& ctx,
                                                                               int64_t uid) const {
  return RedisCache->HGetAll(ctx, "user.commodity.shoptype." + std::to_string(uid));
}

Result<std::vector<ShopTab>> MallModel::GetDataTab(const Context& ctx, int64_t uid,
                                                   std::string_view user_lang) const {
  // Both hashes in one round trip; the shop's failure counts first.
  Result<std::map<std::string, std::string>> new_times = util::NotRead();
  Result<std::map<std::string, std::string>> views = util::NotRead();
  util::Together([&] { new_times = GetShopNewTimeCache(ctx); },
                 [&] { views = GetUserLastViewTimeCache(ctx, uid); });
  if (!new_times.ok()) return new_times.error();
  if (!views.ok()) return views.error();
  Result<std::set<std::string>> marked = MarkedTabs(*new_times, *views);
  if (!marked.ok()) return marked.error();

  const std::map<TabMessage_Tab, CommodityTab> table = CommodityTabs(user_lang);
  const std::string new_icon = GetFullCommodityImageUrl(kNewCommodityIcon);
  std::vector<ShopTab> tabs;
  for (TabMessage_Tab tab : CommodityTabsOrder()) {
    auto row = table.find(tab);
    if (row == table.end()) continue;
    ShopTab& out = tabs.emplace_back();
    out.set_name(row->second.Name);
    out.set_icon(GetFullCommodityImageUrl(row->second.Icon));
    out.set_tabtype(tab);
    if (marked->count(TabMessage_Tab_Name(tab)) > 0) out.set_newcommodityicon(new_icon);
  }
  return tabs;
}

}  // namespace mallsvc::business::service
