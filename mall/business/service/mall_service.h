// The commodity lists of the shop tabs: the on-sale items of a tab's types,
// and the chip tab with its chip prices, formatted by the CommodityFormatter.
//
//   std::vector<MallCommodity> items;
//   if (Error err = mall->GetList(ctx, viewer, TabMessage::header, items); err) return err;
//
// Registered empty under its key; the object graph sets its links before
// serving starts. It only reads and keeps nothing between calls.
#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include "mall/business/service/commodity_formatter.h"
#include "mall/business/service/service_fwd.h"
#include "mall/business/service/viewer.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"

namespace mallsvc::business::service {

struct MallService {
  static constexpr std::string_view kName = "MallService";

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::ChipService* ChipService = nullptr;
  CommodityFormatter formatter;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &MallService::DBReadOnlyZorvan),
      util::obj_graph::Inject<&MallService::ChipService>(),
      util::obj_graph::Embed(&MallService::formatter)};

  // The items of tab `shop_tab`: the on-sale rows of app 11 of the tab's types
  // that the viewer's language is not excluded from (a NULL `excludes` hides a
  // row), as HandleCommodityList gives them. The chip tab is GetChipList.
  // Errors: "GetList: filter commodities err", "GetList: get commodities list
  // err"; those of GetChipList unchanged.
  Error GetList(const Context& ctx, const Viewer& viewer, TabMessage_Tab shop_tab,
                std::vector<MallCommodity>& out) const;

  // The items of the chip tab: the commodities of the market's active chip
  // combinations, whatever their sale state, each priced in chips where it
  // has a chip price. Errors: "GetChipList: " + "get chip commodities err",
  // "filter chip commodities err", "get commodities list err" or "get chip
  // price map err".
  Error GetChipList(const Context& ctx, const Viewer& viewer,
                    std::vector<MallCommodity>& out) const;
};

}  // namespace mallsvc::business::service
