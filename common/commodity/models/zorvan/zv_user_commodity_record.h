// Table model of `zv_user_commodity_record`: a ledger of operations on owned items. Finds and
// writes only (no query type).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "common/commodity/models/zorvan/package.h"

namespace mallsvc::common::commodity::models::zorvan {

struct ZVUserCommodityRecordTable;

struct ZVUserCommodityRecord : orm::table::Row<ZVUserCommodityRecord, ZVUserCommodityRecordTable> {
  int64_t ID = 0;
  int64_t UID = 0;
  int64_t Cid = 0;
  std::string Op;
  int64_t Num = 0;
  int64_t To = 0;
  std::string Subject;
  std::string Reason;
  int64_t Dateline = 0;
};

struct ZVUserCommodityRecordTable : orm::table::Table<ZVUserCommodityRecord, Package> {
  static constexpr std::string_view kTable = "zv_user_commodity_record";
  static constexpr std::string_view kRecord = "ZVUserCommodityRecord";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"uid", &T::UID, kDefault},
      Column{"cid", &T::Cid, kDefault}, Column{"op", &T::Op}, Column{"num", &T::Num, kDefault},
      Column{"to", &T::To, kDefault}, Column{"subject", &T::Subject}, Column{"reason", &T::Reason},
      Column{"dateline", &T::Dateline, kDefault});
  static constexpr std::string_view kKey = "id";
  static constexpr Ops kOps{.query = false, .all = false};
};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserCommodityRecordTable> FindZVUserCommodityRecord{};

}  // namespace mallsvc::common::commodity::models::zorvan
