// Table model of `zv_commodity_bundle_config`: the items of bundles (which commodity, how many, in
// which order).
//
//   auto items = ZVCommodityBundleConfigs({ZVCommodityBundleConfigWhere.BundleID.EQ(offer_id),
//                                           orm::queries::qm::OrderBy("weight desc")}).All(ctx,
//                                           db);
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

struct ZVCommodityBundleConfigTable;
using zvCommodityBundleConfigR = orm::table::RelationHolder<ZVCommodityBundleConfigTable>;
using zvCommodityBundleConfigL = orm::table::Loader<ZVCommodityBundleConfigTable>;

struct ZVCommodityBundleConfig
    : orm::table::Row<ZVCommodityBundleConfig, ZVCommodityBundleConfigTable> {
  uint64_t ID = 0;
  uint64_t BundleID = 0;  // the offer (id of zv_commodity_bundle)
  uint64_t Cid = 0;       // the item commodity
  uint64_t Num = 0;       // how many of the item
  int16_t Weight = 0;     // order of the items, highest first
  uint64_t CreateTime = 0;
  uint64_t UpdateTime = 0;

  std::shared_ptr<zvCommodityBundleConfigR> R;
  zvCommodityBundleConfigL L;
};

struct ZVCommodityBundleConfigTable {
  using Record = ZVCommodityBundleConfig;
  using Package = zorvan::Package;
  using T = ZVCommodityBundleConfig;
  static constexpr std::string_view kTable = "zv_commodity_bundle_config";
  static constexpr std::string_view kRecord = "ZVCommodityBundleConfig";
  static constexpr auto kColumns = std::make_tuple(  //
      orm::table::Column{"id", &T::ID, orm::table::kDefault},
      orm::table::Column{"bundle_id", &T::BundleID, orm::table::kDefault},
      orm::table::Column{"cid", &T::Cid, orm::table::kDefault}, orm::table::Column{"num", &T::Num},
      orm::table::Column{"weight", &T::Weight},
      orm::table::Column{"create_time", &T::CreateTime, orm::table::kDefault},
      orm::table::Column{"update_time", &T::UpdateTime, orm::table::kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr std::array<std::string_view, 1> kUnique{"id"};
  static constexpr orm::table::Ops kOps{.slice = true};
};

using ZVCommodityBundleConfigModel = orm::table::TableModel<ZVCommodityBundleConfigTable>;
using ZVCommodityBundleConfigSlice = ZVCommodityBundleConfigModel::Slice;
using zvCommodityBundleConfigQuery = ZVCommodityBundleConfigModel::Query;
using ZVCommodityBundleConfigHook = ZVCommodityBundleConfigModel::Hook;

struct zvCommodityBundleConfigWhere {
  using W = ZVCommodityBundleConfigTable;
  whereHelperuint ID = orm::table::WhereOf<W>(&ZVCommodityBundleConfig::ID);
  whereHelperuint BundleID = orm::table::WhereOf<W>(&ZVCommodityBundleConfig::BundleID);
  whereHelperuint Cid = orm::table::WhereOf<W>(&ZVCommodityBundleConfig::Cid);
  whereHelperuint Num = orm::table::WhereOf<W>(&ZVCommodityBundleConfig::Num);
  whereHelperint16 Weight = orm::table::WhereOf<W>(&ZVCommodityBundleConfig::Weight);
  whereHelperuint CreateTime = orm::table::WhereOf<W>(&ZVCommodityBundleConfig::CreateTime);
  whereHelperuint UpdateTime = orm::table::WhereOf<W>(&ZVCommodityBundleConfig::UpdateTime);
};
inline constexpr zvCommodityBundleConfigWhere ZVCommodityBundleConfigWhere{};

// A query over zv_commodity_bundle_config: `mods` in order, then FROM the table.
inline zvCommodityBundleConfigQuery ZVCommodityBundleConfigs(
    std::vector<orm::queries::qm::QueryMod> mods = {}) {
  return ZVCommodityBundleConfigModel::NewQuery(std::move(mods));
}

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline Result<std::unique_ptr<ZVCommodityBundleConfig>> FindZVCommodityBundleConfig(
    const Context& ctx, orm::quelm::ContextExecutor& exec, uint64_t id,
    const std::vector<std::string>& columns = {}) {
  return ZVCommodityBundleConfigModel::Find(ctx, exec, id, columns);
}

}  // namespace mallsvc::models::zorvan

extern template class mallsvc::orm::table::TableModel<
    mallsvc::models::zorvan::ZVCommodityBundleConfigTable>;
