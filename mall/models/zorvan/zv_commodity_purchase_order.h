// Table model of `zv_commodity_purchase_order`: group-purchase orders, one per
// order that a user opened for a commodity.
//
//   auto order =
//   ZVCommodityPurchaseOrders({ZVCommodityPurchaseOrderWhere[&ZVCommodityPurchaseOrder::ID].EQ(id)}).One(ctx,
//   db);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mall/models/zorvan/package.h"

namespace mallsvc::models::zorvan {

struct ZVCommodityPurchaseOrderTable;

struct ZVCommodityPurchaseOrder
    : orm::table::Row<ZVCommodityPurchaseOrder, ZVCommodityPurchaseOrderTable> {
  uint64_t ID = 0;
  uint64_t UID = 0;  // the initiator
  uint64_t Cid = 0;
  uint64_t Price = 0;
  uint64_t Num = 0;
  uint64_t Discount = 0;
  uint64_t Period = 0;  // end of validity, Unix seconds
  uint64_t PayTime = 0;
  uint64_t InviteNum = 0;
  uint64_t JoinNum = 0;  // users that joined
};

struct ZVCommodityPurchaseOrderTable : orm::table::Table<ZVCommodityPurchaseOrder, Package> {
  static constexpr std::string_view kTable = "zv_commodity_purchase_order";
  static constexpr std::string_view kRecord = "ZVCommodityPurchaseOrder";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"uid", &T::UID, kDefault},
      Column{"cid", &T::Cid, kDefault}, Column{"price", &T::Price, kDefault},
      Column{"num", &T::Num, kDefault}, Column{"discount", &T::Discount, kDefault},
      Column{"period", &T::Period, kDefault}, Column{"pay_time", &T::PayTime, kDefault},
      Column{"invite_num", &T::InviteNum, kDefault}, Column{"join_num", &T::JoinNum, kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr Ops kOps{.one = true};
};

using ZVCommodityPurchaseOrderSlice = ZVCommodityPurchaseOrder::Slice;

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<ZVCommodityPurchaseOrderTable>
    ZVCommodityPurchaseOrderWhere{};

// The plain column names, one per column, by record member, for select
// lists, orders and whitelists.
inline constexpr orm::table::ColumnNames<ZVCommodityPurchaseOrderTable>
    ZVCommodityPurchaseOrderColumns{};

// A query over zv_commodity_purchase_order: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityPurchaseOrderTable>
    ZVCommodityPurchaseOrders{};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityPurchaseOrderTable> FindZVCommodityPurchaseOrder{};

// The query of the join counts of commodities `cids`: one row per commodity
// that has an order, with `Cid` and the summed `JoinNum` filled (every other
// field 0); run it with `All`.
inline std::vector<orm::queries::qm::QueryMod> JoinNumsOfCommodities(
    const std::vector<uint64_t>& cids) {
  namespace qm = orm::queries::qm;
  return {
      qm::Select("sum(join_num) as join_num",
                 ZVCommodityPurchaseOrderColumns[&ZVCommodityPurchaseOrder::Cid]),
      ZVCommodityPurchaseOrderWhere[&ZVCommodityPurchaseOrder::Cid].IN(cids),
      qm::GroupBy(std::string(ZVCommodityPurchaseOrderColumns[&ZVCommodityPurchaseOrder::Cid]))};
}

}  // namespace mallsvc::models::zorvan
