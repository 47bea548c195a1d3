// Table model of `zv_commodity_purchase_order_content`: the participant lines
// of group-purchase orders, one per invited user.
//
//   line->Valid = 2;
//   line->Update(ctx, db, quelm::Columns::Whitelist({std::string(
//                             ZVCommodityPurchaseOrderContentColumns[&ZVCommodityPurchaseOrderContent::Valid])}));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "mall/models/zorvan/package.h"

namespace mallsvc::models::zorvan {

struct ZVCommodityPurchaseOrderContentTable;

struct ZVCommodityPurchaseOrderContent
    : orm::table::Row<ZVCommodityPurchaseOrderContent, ZVCommodityPurchaseOrderContentTable> {
  uint64_t ID = 0;
  uint64_t OrderID = 0;
  uint64_t UID = 0;  // the invited user
  uint64_t Cid = 0;
  uint64_t Num = 0;
  uint64_t Price = 0;     // price offered, in stored units
  uint64_t Discount = 0;  // whole percentage
  uint8_t Valid = 0;      // 0 or 3: taken part, 1: not viewed, 2: viewed
  uint64_t PayTime = 0;
};

struct ZVCommodityPurchaseOrderContentTable
    : orm::table::Table<ZVCommodityPurchaseOrderContent, Package> {
  static constexpr std::string_view kTable = "zv_commodity_purchase_order_content";
  static constexpr std::string_view kRecord = "ZVCommodityPurchaseOrderContent";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"order_id", &T::OrderID, kDefault},
      Column{"uid", &T::UID, kDefault}, Column{"cid", &T::Cid, kDefault},
      Column{"num", &T::Num, kDefault}, Column{"price", &T::Price, kDefault},
      Column{"discount", &T::Discount, kDefault}, Column{"valid", &T::Valid, kDefault},
      Column{"pay_time", &T::PayTime, kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr Ops kOps{.all = false, .one = true};
};

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<ZVCommodityPurchaseOrderContentTable>
    ZVCommodityPurchaseOrderContentWhere{};

// The plain column names, one per column, by record member, for select
// lists, orders and whitelists.
inline constexpr orm::table::ColumnNames<ZVCommodityPurchaseOrderContentTable>
    ZVCommodityPurchaseOrderContentColumns{};

// A query over zv_commodity_purchase_order_content: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityPurchaseOrderContentTable>
    ZVCommodityPurchaseOrderContents{};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityPurchaseOrderContentTable>
    FindZVCommodityPurchaseOrderContent{};

}  // namespace mallsvc::models::zorvan
