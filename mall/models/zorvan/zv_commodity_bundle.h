// Table model of `zv_commodity_bundle`: the offers of bundles (a bundle commodity sold in a big
// area at a price during a window).
//
//   auto offers = ZVCommodityBundles({ZVCommodityBundleWhere.Cid.EQ(cid),
//                                     ZVCommodityBundleWhere.Bigarea.EQ(area)}).All(ctx, db);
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

struct ZVCommodityBundleTable;
using zvCommodityBundleR = orm::table::RelationHolder<ZVCommodityBundleTable>;
using zvCommodityBundleL = orm::table::Loader<ZVCommodityBundleTable>;

struct ZVCommodityBundle : orm::table::Row<ZVCommodityBundle, ZVCommodityBundleTable> {
  uint64_t ID = 0;
  uint64_t Cid = 0;        // the bundle commodity
  std::string Bigarea;     // big-area code of the offer
  int64_t Price = 0;       // stored price (shown divided by 5)
  uint64_t BeginTime = 0;  // window start, Unix seconds
  uint64_t EndTime = 0;    // window end, Unix seconds
  uint64_t CreateTime = 0;
  uint64_t UpdateTime = 0;

  std::shared_ptr<zvCommodityBundleR> R;
  zvCommodityBundleL L;
};

struct ZVCommodityBundleTable {
  using Record = ZVCommodityBundle;
  using Package = zorvan::Package;
  using T = ZVCommodityBundle;
  static constexpr std::string_view kTable = "zv_commodity_bundle";
  static constexpr std::string_view kRecord = "ZVCommodityBundle";
  static constexpr auto kColumns = std::make_tuple(  //
      orm::table::Column{"id", &T::ID, orm::table::kDefault},
      orm::table::Column{"cid", &T::Cid, orm::table::kDefault},
      orm::table::Column{"bigarea", &T::Bigarea},
      orm::table::Column{"price", &T::Price, orm::table::kDefault},
      orm::table::Column{"begin_time", &T::BeginTime}, orm::table::Column{"end_time", &T::EndTime},
      orm::table::Column{"create_time", &T::CreateTime, orm::table::kDefault},
      orm::table::Column{"update_time", &T::UpdateTime, orm::table::kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr std::array<std::string_view, 1> kUnique{"id"};
  static constexpr orm::table::Ops kOps{.slice = true};
};

using ZVCommodityBundleModel = orm::table::TableModel<ZVCommodityBundleTable>;
using ZVCommodityBundleSlice = ZVCommodityBundleModel::Slice;
using zvCommodityBundleQuery = ZVCommodityBundleModel::Query;
using ZVCommodityBundleHook = ZVCommodityBundleModel::Hook;

struct zvCommodityBundleWhere {
  using W = ZVCommodityBundleTable;
  whereHelperuint ID = orm::table::WhereOf<W>(&ZVCommodityBundle::ID);
  whereHelperuint Cid = orm::table::WhereOf<W>(&ZVCommodityBundle::Cid);
  whereHelperstring Bigarea = orm::table::WhereOf<W>(&ZVCommodityBundle::Bigarea);
  whereHelperint Price = orm::table::WhereOf<W>(&ZVCommodityBundle::Price);
  whereHelperuint BeginTime = orm::table::WhereOf<W>(&ZVCommodityBundle::BeginTime);
  whereHelperuint EndTime = orm::table::WhereOf<W>(&ZVCommodityBundle::EndTime);
  whereHelperuint CreateTime = orm::table::WhereOf<W>(&ZVCommodityBundle::CreateTime);
  whereHelperuint UpdateTime = orm::table::WhereOf<W>(&ZVCommodityBundle::UpdateTime);
};
inline constexpr zvCommodityBundleWhere ZVCommodityBundleWhere{};

// A query over zv_commodity_bundle: `mods` in order, then FROM the table.
inline zvCommodityBundleQuery ZVCommodityBundles(
    std::vector<orm::queries::qm::QueryMod> mods = {}) {
  return ZVCommodityBundleModel::NewQuery(std::move(mods));
}

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline Result<std::unique_ptr<ZVCommodityBundle>> FindZVCommodityBundle(
    const Context& ctx, orm::quelm::ContextExecutor& exec, uint64_t id,
    const std::vector<std::string>& columns = {}) {
  return ZVCommodityBundleModel::Find(ctx, exec, id, columns);
}

}  // namespace mallsvc::models::zorvan

extern template class mallsvc::orm::table::TableModel<
    mallsvc::models::zorvan::ZVCommodityBundleTable>;
