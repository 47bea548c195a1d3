// Chips and chip combinations: which commodities can be had for chips right
// now in a big area, the picture of every kind of chip, and the chip prices
// that the shop shows in place of gold-bean prices.
//
// Registered empty under its key; the object graph sets its links before
// serving starts. Nothing is cached: every call reads the tables.
//
//   std::map<int64_t, MallItemPrice> prices;
//   if (Error err = chips->BatchGetChipData(ctx, "en", prices); err) return err;
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mall/business/service/service_fwd.h"
#include "mall/models/zorvan/zv_commodity_combination.h"
#include "mall/server/protobuf/mall_item_price.pb.h"
#include "orm/quelm/executor.h"
#include "orm/queries/qm/qm.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"

namespace mallsvc::business::service {

// The combinations active now in one big area.
struct ActiveChipItems {
  // By commodity id; of several rows of one commodity the last read.
  std::map<int64_t, models::zorvan::ZVCommodityCombination> items;
  // The commodity id of every row, in the order read (repeats kept).
  std::vector<int64_t> cids;
};

// The chip price of the commodity that `combination` offers for chips:
// `chipCurrency`, the number of chips, no old price (-1), `money_icon` (the
// chip's picture as a full address) and the chip's category and level.
MallItemPrice ChipPrice(const models::zorvan::ZVCommodityCombination& combination,
                        std::string money_icon);

// Stored image paths of the chips by category, then level.
using ChipImages = std::map<uint8_t, std::map<uint8_t, std::string>>;

struct ChipService {
  static constexpr std::string_view kName = "ChipService";

  using Prices = std::map<int64_t, MallItemPrice>;  // by commodity id

  orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
  service::MallModel* MallModel = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &ChipService::DBReadOnlyZorvan),
      util::obj_graph::Inject<&ChipService::MallModel>()};

  // The combinations whose window holds the current second (both bounds
  // strict) and whose big-area list contains `big_area`. Error:
  // "GetActiveChipItems: get chip items err".
  Result<ActiveChipItems> GetActiveChipItems(const Context& ctx, std::string_view big_area) const;

  // The picture of each chip category and level: the image of the chip's
  // commodity, the first chip row of a pair winning. Errors: "GetChipImage:
  // get chips err", "GetAllChipImages: get commodities err"; "GetAllChipImages:
  // chip cid not found err" for a chip without its commodity, `out` holding
  // the pictures gathered before it.
  Error GetAllChipImages(const Context& ctx, ChipImages& out) const;

  // The chip price of every commodity with an active combination in
  // `big_area`: `chipCurrency`, the number of chips, no old price (-1), the
  // chip's picture as a full address and its category and level. Errors:
  // "GetChipData: get chip data err", "GetChipData: get chip images err";
  // "BatchGetChipData: chip commodity image err" when a combination's chip
  // has no picture, `out` holding the prices built before it.
  // A call builds them once a second of the clock and area
  // (util::DerivedOnce): every list that shows prices asks for them.
  Error BatchGetChipData(const Context& ctx, std::string_view big_area,
                         std::map<int64_t, MallItemPrice>& out) const;

  // BatchGetChipData for the commodities among `cids` alone: their active
  // combinations (one query), and when there are any, the pictures of the
  // chip categories they name (a chip row of another category is not read).
  // Errors as BatchGetChipData.
  Error GetChipPricesOf(const Context& ctx, std::string_view big_area,
                        const std::vector<int64_t>& cids,
                        std::map<int64_t, MallItemPrice>& out) const;

 private:
  // The active combinations of `big_area` at second `now`
  // (GetActiveChipItems) under the extra conditions `mods`.
  Result<ActiveChipItems> ActiveWhere(const Context& ctx, std::string_view big_area, uint64_t now,
                                      std::vector<orm::queries::qm::QueryMod> mods) const;
  // BatchGetChipData's prices at second `now`, built.
  Error ChipPricesAt(const Context& ctx, std::string_view big_area, uint64_t now,
                     Prices& out) const;
  // GetAllChipImages over the chip rows of `mods`.
  Error ChipImagesWhere(const Context& ctx, std::vector<orm::queries::qm::QueryMod> mods,
                        ChipImages& out) const;
  // The chip prices of `active` with the pictures `images` (see
  // BatchGetChipData).
  Error PricesOf(const Context& ctx, const ActiveChipItems& active, const ChipImages& images,
                 std::map<int64_t, MallItemPrice>& out) const;
};

}  // namespace mallsvc::business::service
