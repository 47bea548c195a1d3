// Table model of `zv_commodity_tag`: the badges that the shop shows on
// commodities (a commodity's `tag_ids` lists their ids).
//
//   auto tags = ZVCommodityTags({ZVCommodityTagWhere.ID.IN(ids)}).All(ctx, db);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mall/models/zorvan/package.h"
#include "orm/table/json.h"
#include "orm/table/table_model.h"
#include "orm/table/where_helper.h"

namespace mallsvc::models::zorvan {

struct ZVCommodityTagTable;
using zvCommodityTagR = orm::table::RelationHolder<ZVCommodityTagTable>;
using zvCommodityTagL = orm::table::Loader<ZVCommodityTagTable>;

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

  std::shared_ptr<zvCommodityTagR> R;
  zvCommodityTagL L;
};

struct ZVCommodityTagTable {
  using Record = ZVCommodityTag;
  using Package = zorvan::Package;
  using T = ZVCommodityTag;
  static constexpr std::string_view kTable = "zv_commodity_tag";
  static constexpr std::string_view kRecord = "ZVCommodityTag";
  static constexpr auto kColumns = std::make_tuple(  //
      orm::table::Column{"id", &T::ID, orm::table::kDefault}, orm::table::Column{"name", &T::Name},
      orm::table::Column{"icon", &T::Icon}, orm::table::Column{"remark", &T::Remark},
      orm::table::Column{"created_at", &T::CreatedAt},
      orm::table::Column{"updated_at", &T::UpdatedAt},
      orm::table::Column{"app_id", &T::AppID, orm::table::kDefault},
      orm::table::Column{"icon_zh_tw", &T::IconZHTW}, orm::table::Column{"icon_en", &T::IconEn},
      orm::table::Column{"icon_id", &T::IconID}, orm::table::Column{"icon_th", &T::IconTH},
      orm::table::Column{"icon_pt", &T::IconPT});
  static constexpr std::string_view kKey = "id";
  static constexpr std::array<std::string_view, 1> kUnique{"id"};
};

using ZVCommodityTagModel = orm::table::TableModel<ZVCommodityTagTable>;
using ZVCommodityTagSlice = ZVCommodityTagModel::Slice;
using zvCommodityTagQuery = ZVCommodityTagModel::Query;
using ZVCommodityTagHook = ZVCommodityTagModel::Hook;

struct zvCommodityTagWhere {
  using W = ZVCommodityTagTable;
  whereHelperuint ID = orm::table::WhereOf<W>(&ZVCommodityTag::ID);
  whereHelperstring Name = orm::table::WhereOf<W>(&ZVCommodityTag::Name);
  whereHelperstring Icon = orm::table::WhereOf<W>(&ZVCommodityTag::Icon);
  whereHelperstring Remark = orm::table::WhereOf<W>(&ZVCommodityTag::Remark);
  whereHelperint CreatedAt = orm::table::WhereOf<W>(&ZVCommodityTag::CreatedAt);
  whereHelperint UpdatedAt = orm::table::WhereOf<W>(&ZVCommodityTag::UpdatedAt);
  whereHelperuint8 AppID = orm::table::WhereOf<W>(&ZVCommodityTag::AppID);
  whereHelpernull_String IconZHTW = orm::table::WhereOf<W>(&ZVCommodityTag::IconZHTW);
  whereHelpernull_String IconEn = orm::table::WhereOf<W>(&ZVCommodityTag::IconEn);
  whereHelpernull_String IconID = orm::table::WhereOf<W>(&ZVCommodityTag::IconID);
  whereHelpernull_String IconTH = orm::table::WhereOf<W>(&ZVCommodityTag::IconTH);
  whereHelpernull_String IconPT = orm::table::WhereOf<W>(&ZVCommodityTag::IconPT);
};
inline constexpr zvCommodityTagWhere ZVCommodityTagWhere{};

// A query over zv_commodity_tag: `mods` in order, then FROM the table.
inline zvCommodityTagQuery ZVCommodityTags(std::vector<orm::queries::qm::QueryMod> mods = {}) {
  return ZVCommodityTagModel::NewQuery(std::move(mods));
}

// The tag with `id` (only `columns` filled when given); ErrNoRows() when none.
inline Result<std::unique_ptr<ZVCommodityTag>> FindZVCommodityTag(
    const Context& ctx, orm::quelm::ContextExecutor& exec, uint64_t id,
    const std::vector<std::string>& columns = {}) {
  return ZVCommodityTagModel::Find(ctx, exec, id, columns);
}

}  // namespace mallsvc::models::zorvan

extern template class mallsvc::orm::table::TableModel<mallsvc::models::zorvan::ZVCommodityTagTable>;
