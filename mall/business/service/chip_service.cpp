/*
 * Prices commodities in chips rather than gold beans for a big area at the current second. Each
 * price joins two readings: the active combinations (ActiveWhere) and the chip pictures by
 * category and level; PricesOf matches them and stops at the first combination without a picture.
 * BatchGetChipData covers a whole area and shares its result within a call, while GetChipPricesOf
 * reads afresh for a given set of commodities. The service holds no prices itself, but its
 * executor and MallModel links must be set before use.
 */
#include "mall/business/service/chip_service.h"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mall/business/service/mall_model.h"
#include "mall/models/zorvan/zv_commodity.h"
#include "mall/models/zorvan/zv_commodity_chip.h"
#include "orm/quelm/memo_executor.h"
#include "orm/queries/qm/qm.h"
#include "orm/table/json.h"
#include "util/call_scope.h"
#include "util/error_util/internal_error.h"
#include "util/heap_bytes.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

namespace zorvan = models::zorvan;
using util::error_util::InternalError;

// The picture map as a log value.
boost::json::object ImagesJson(const ChipImages& images) {
  // JSON object keys are strings, so the numeric category and level go through std::to_string.
  // PricesOf puts the result in its error when a picture is missing.
  boost::json::object out;
  for (const auto& [category, levels] : images) {
    boost::json::object by_level;
    for (const auto& [level, image] : levels) by_level[std::to_string(level)] = image;
    out[std::to_string(category)] = std::move(by_level);
  }
  return out;
}

uint64_t NowUnix() { return static_cast<uint64_t>(util::time_util::Now().Unix()); }

// The bytes that a kept copy of `prices` holds.
size_t PricesBytes(const ChipService::Prices& prices) {
  // Adds up the map object, one node per price and what hangs off a node: the icon string, and the
  // chip data message when it is set.
  size_t bytes = util::HeapBytes(sizeof(ChipService::Prices) + util::kSharedBlock);
  for (const auto& [cid, price] : prices) {
    bytes += util::MapNodeBytes<ChipService::Prices>() + util::CopyHeapBytes(price.moneyicon());
    if (price.has_chipdata()) bytes += util::HeapBytes(sizeof(ChipData));
  }
  return bytes;
}

}  // namespace

// The count goes into a double, which is exact up to 2^53 chips.
MallItemPrice ChipPrice(const zorvan::ZVCommodityCombination& combination, std::string money_icon) {
  MallItemPrice price;
  price.set_type(PriceType::chipCurrency);
  price.set_amount(static_cast<double>(combination.Num));
  price.set_oldamount(-1);
  price.set_moneyicon(std::move(money_icon));
  price.mutable_chipdata()->set_category(combination.ChipCategory);
  price.mutable_chipdata()->set_level(combination.ChipLevel);
  return price;
}

Result<ActiveChipItems> ChipService::GetActiveChipItems(const Context& ctx,
                                                        std::string_view big_area) const {
  return ActiveWhere(ctx, big_area, NowUnix(), {});
}

Result<ActiveChipItems> ChipService::ActiveWhere(
    const Context& ctx, std::string_view big_area, uint64_t now,
    std::vector<orm::queries::qm::QueryMod> mods) const {
  // The window and area conditions go in front of the caller's, so `mods` can narrow the active
  // set but not replace these. Both bounds are strict: at second 1700000000 a row that begins or
  // ends at 1700000000 is left out. FIND_IN_SET compares whole list elements, so "en" matches
  // "en,ar", while " ar" in "en, ar" does not match "ar".
  mods.insert(
      mods.begin(),
      {zorvan::ZVCommodityCombinationWhere[&zorvan::ZVCommodityCombination::BeginTime].LT(now),
       zorvan::ZVCommodityCombinationWhere[&zorvan::ZVCommodityCombination::EndTime].GT(now),
       orm::queries::qm::Where("FIND_IN_SET(?, bigarea)", std::string(big_area))});
  // No order is asked for here, so which of two rows of one commodity ends up in `items` follows
  // the order in which the database returns them.
  auto rows = zorvan::ZVCommodityCombinations(mods).All(ctx, *DBReadOnlyZorvan);
  if (!rows.ok())
    return InternalError(ctx, "GetActiveChipItems", "get chip items err", rows.error());
  ActiveChipItems active;
  for (const auto& row : *rows) {
    const auto cid = static_cast<int64_t>(row->Cid);
    active.cids.push_back(cid);
    active.items.insert_or_assign(cid, *row);
  }
  return active;
}

Error ChipService::GetAllChipImages(const Context& ctx, ChipImages& out) const {
  // The chips and their commodities' images in one statement, in the chips'
  // stored order. A chip without its commodity, or a failing read, leaves it
  // to the two reads of ChipImagesWhere, with their errors.
  static const std::string kQuery =
      "SELECT ch.`category`, ch.`level`, m.`image` FROM `zv_commodity_chip` AS ch "
      "LEFT JOIN `zv_commodity` AS m ON m.`cid` = ch.`cid` ORDER BY ch.`id`";
  Result<orm::quelm::Rows> rows = DBReadOnlyZorvan->QueryContext(ctx, kQuery, {});
  // The rows are collected first and copied to `out` once all have passed, so the fallback below
  // starts with `out` untouched.
  if (rows.ok() && rows->num_columns() == 3) {
    struct Picture {
      uint64_t category, level;
      std::string_view image;
    };
    std::vector<Picture> pictures;
    bool whole = true;
    while (whole && rows->Next()) {
      const orm::quelm::Cell category = rows->Get(0), level = rows->Get(1), image = rows->Get(2);
      // The LEFT JOIN keeps a chip whose commodity is missing and gives it a NULL image, which
      // fails the kind check here; an inner join would drop the chip silently. The range check
      // guards the casts to uint8_t below: a category of 256 would otherwise become 0.
      whole = category.kind == orm::quelm::Cell::Kind::kUint &&
              level.kind == orm::quelm::Cell::Kind::kUint && category.u <= UINT8_MAX &&
              level.u <= UINT8_MAX &&
              (image.kind == orm::quelm::Cell::Kind::kBytes ||
               image.kind == orm::quelm::Cell::Kind::kText);
      if (whole) pictures.push_back({category.u, level.u, image.s});
    }
    if (whole) {
      for (const Picture& p : pictures) {  // first row wins
        out[static_cast<uint8_t>(p.category)].try_emplace(static_cast<uint8_t>(p.level), p.image);
      }
      return {};
    }
  }
  // Reads everything again without conditions, so that the error can tell a failed chip read, a
  // failed commodity read and a chip without its commodity apart.
  return ChipImagesWhere(ctx, {}, out);
}

// Joins in memory: reads the chips, then their commodities by id, and looks each chip's image up.
// `out` is filled as it goes, so an error part way leaves the earlier pictures in it.
Error ChipService::ChipImagesWhere(const Context& ctx, std::vector<orm::queries::qm::QueryMod> mods,
                                   ChipImages& out) const {
  auto chips = zorvan::ZVCommodityChips(mods).All(ctx, *DBReadOnlyZorvan);
  if (!chips.ok()) return InternalError(ctx, "GetChipImage", "get chips err", chips.error());
  std::vector<int64_t> cids;
  for (const auto& chip : *chips) cids.push_back(static_cast<int64_t>(chip->Cid));
  auto commodities =
      zorvan::ZVCommodities({zorvan::ZVCommodityWhere[&zorvan::ZVCommodity::Cid].IN(cids)})
          .All(ctx, *DBReadOnlyZorvan);
  if (!commodities.ok()) {
    return InternalError(ctx, "GetAllChipImages", "get commodities err", cids, commodities.error());
  }
  // The map points into `commodities`, which has to outlive it.
  std::map<int64_t, const zorvan::ZVCommodity*> by_cid;
  for (const auto& c : *commodities) by_cid.emplace(c->Cid, c.get());
  for (const auto& chip : *chips) {
    auto commodity = by_cid.find(static_cast<int64_t>(chip->Cid));
    if (commodity == by_cid.end()) {
      return InternalError(ctx, "GetAllChipImages", "chip cid not found err", chip->Cid);
    }
    out[chip->Category].try_emplace(chip->Level, commodity->second->Image);  // first row wins
  }
  return {};
}

Error ChipService::BatchGetChipData(const Context& ctx, std::string_view big_area,
                                    std::map<int64_t, MallItemPrice>& out) const {
  // The clock is read once, so the second in the memo key is also the one the query uses, as in
  // "chip prices at 1700000000 in en".
  const uint64_t now = NowUnix();
  Prices partial;  // those built before a failure
  Result<Prices> prices = util::DerivedOnce<Prices>(
      ctx, orm::quelm::kStatementSpace, fmt::format("chip prices at {} in {}", now, big_area),
      [&]() -> Result<Prices> {
        Prices built;
        if (Error err = ChipPricesAt(ctx, big_area, now, built); err) {
          // The Result carries either prices or an error, so prices built before a failure leave
          // the lambda through `partial`.
          partial = std::move(built);
          return err;
        }
        return built;
      },
      PricesBytes, [](const Prices& kept) { return kept; });
  // Merges into `out`: entries of other commodities stay, and one with the same id is replaced.
  for (auto& [cid, price] : prices.ok() ? *prices : partial) {
    out.insert_or_assign(cid, std::move(price));
  }
  return prices.ok() ? Error() : prices.error();
}

Error ChipService::ChipPricesAt(const Context& ctx, std::string_view big_area, uint64_t now,
                                Prices& out) const {
  Result<ActiveChipItems> active = ActiveWhere(ctx, big_area, now, {});
  if (!active.ok())
    return InternalError(ctx, "GetChipData", "get chip data err", big_area, active.error());
  ChipImages images;
  // The pictures are read even when no combination is active, so a broken chip row fails an area
  // that has nothing to price.
  if (Error err = GetAllChipImages(ctx, images); err) {
    return InternalError(ctx, "GetChipData", "get chip images err", err);
  }
  return PricesOf(ctx, *active, images, out);
}

Error ChipService::GetChipPricesOf(const Context& ctx, std::string_view big_area,
                                   const std::vector<int64_t>& cids,
                                   std::map<int64_t, MallItemPrice>& out) const {
  // The combination's commodity id is unsigned, so the signed ids are converted for the IN
  // condition.
  std::vector<uint64_t> among(cids.begin(), cids.end());
  Result<ActiveChipItems> active = ActiveWhere(
      ctx, big_area, NowUnix(),
      {zorvan::ZVCommodityCombinationWhere[&zorvan::ZVCommodityCombination::Cid].IN(among)});
  if (!active.ok())
    return InternalError(ctx, "GetChipData", "get chip data err", big_area, active.error());
  // With nothing active there is no category to ask for; this returns before the chip reads and
  // leaves `out` as it was.
  if (active->items.empty()) return {};
  // Categories may repeat here. Levels are not narrowed, as PricesOf picks the level itself.
  std::vector<uint8_t> categories;
  for (const auto& [cid, combination] : active->items)
    categories.push_back(combination.ChipCategory);
  ChipImages images;
  if (Error err = ChipImagesWhere(
          ctx, {zorvan::ZVCommodityChipWhere[&zorvan::ZVCommodityChip::Category].IN(categories)},
          images);
      err) {
    return InternalError(ctx, "GetChipData", "get chip images err", err);
  }
  return PricesOf(ctx, *active, images, out);
}

Error ChipService::PricesOf(const Context& ctx, const ActiveChipItems& active,
                            const ChipImages& images, std::map<int64_t, MallItemPrice>& out) const {
  // `items` is ordered by commodity id, so a failure leaves the prices of the lower ids in `out`:
  // if 60 has no picture, 50 is already there.
  for (const auto& [cid, combination] : active.items) {
    const std::string* image = nullptr;
    if (auto levels = images.find(combination.ChipCategory); levels != images.end()) {
      if (auto it = levels->second.find(combination.ChipLevel); it != levels->second.end()) {
        image = &it->second;
      }
    }
    // Reached both when the category is unknown and when it is known without this level. An empty
    // image path still counts as found.
    if (image == nullptr) {
      return InternalError(ctx, "BatchGetChipData", "chip commodity image err",
                           boost::json::parse(orm::table::ToJson(combination)), ImagesJson(images));
    }
    out.insert_or_assign(cid, ChipPrice(combination, MallModel->GetFullCommodityImageUrl(*image)));
  }
  return {};
}

}  // namespace mallsvc::business::service
