// Table model of `zv_commodity_tag`: the badges that the shop shows on
// commodities (a commodity's `tag_ids` lists their ids).
//
//   auto tags = ZVCommodityTags({ZVCommodityTagWhere[&ZVCommodityTag::ID].IN(ids)}).All(ctx, db);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "mall/models/zorvan/package.h"

namespace mallsvc::models::zorvan {

struct ZVCommodityTagTable;

struct ZVCommodityTag : orm::table::Row<ZVCommodityTag, ZVCommodityTagTable> {
  uint64_t ID = 0;
  std::string Name;
  std::string Icon;  // default icon path; the icon for "zh_cn"
  std::string Remark;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  uint8_t AppID = 0;
  std::optional<std::string> IconZHTW;
  std::optional<std::string> IconEn;
  std::optional<std::string> IconID;
  std::optional<std::string> IconTH;
  std::optional<std::string> IconPT;
};

struct ZVCommodityTagTable : orm::table::Table<ZVCommodityTag, Package> {
  static constexpr std::string_view kTable = "zv_commodity_tag";
  static constexpr std::string_view kRecord = "ZVCommodityTag";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"name", &T::Name}, Column{"icon", &T::Icon},
      Column{"remark", &T::Remark}, Column{"created_at", &T::CreatedAt},
      Column{"updated_at", &T::UpdatedAt}, Column{"app_id", &T::AppID, kDefault},
      Column{"icon_zh_tw", &T::IconZHTW}, Column{"icon_en", &T::IconEn},
      Column{"icon_id", &T::IconID}, Column{"icon_th", &T::IconTH}, Column{"icon_pt", &T::IconPT});
  static constexpr std::string_view kKey = "id";
};

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<ZVCommodityTagTable> ZVCommodityTagWhere{};

// A query over zv_commodity_tag: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityTagTable> ZVCommodityTags{};

// The tag with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityTagTable> FindZVCommodityTag{};

}  // namespace mallsvc::models::zorvan
