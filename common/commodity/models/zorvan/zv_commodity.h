// Table model of `zv_commodity`: the commodity catalogue of the shop, one row
// per commodity.
//
//   auto rows = ZVCommodities({ZVCommodityWhere[&ZVCommodity::Cid].IN(cids)}).All(ctx, db);
//
// The record and the descriptor are templates over the model package, its
// operations and the columns read: the mall's main-database package
// (mall/models/zorvan) makes its own model of the table from them, and the
// user package (common/user/models/zorvan) a narrow view of the first 48
// columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/commodity/models/zorvan/package.h"

namespace mallsvc::common::commodity::models::zorvan {

// The number of columns of the table.
inline constexpr size_t kZVCommodityColumns = 50;

template <typename P, orm::table::Ops O, size_t N = kZVCommodityColumns>
struct ZVCommodityTableOf;

// The record of the model of package `P` with operations `O` that reads the
// first `N` columns (the fields of the others stay at zero).
template <typename P, orm::table::Ops O, size_t N = kZVCommodityColumns>
struct ZVCommodityOf : orm::table::Row<ZVCommodityOf<P, O, N>, ZVCommodityTableOf<P, O, N>> {
  int64_t Cid = 0;
  std::string Name;      // default name ("zh_cn" and languages without a column)
  uint64_t GroupID = 0;  // commodity group; 0 for none
  std::string NameZHTW;
  std::string NameEn;
  std::string NameAr;
  std::string NameMS;
  std::string NameTH;
  std::string NameID;
  std::string NameVi;
  std::string NameKo;
  std::string NameJP;
  std::string NamePT;
  std::string NameEs;
  std::optional<std::string> Type;  // commodity kind ("header", "bubble", ...)
  std::string SubType;
  std::string Description;
  int64_t Price = 0;  // stored price (shown divided by 5)
  std::string Image;
  std::string ImageBG;
  std::optional<std::string> ImageZHTW;
  std::optional<std::string> ImageEn;
  std::optional<std::string> ImageAr;
  int64_t Period = 0;  // validity in days; 0 means forever
  int64_t PeriodHour = 0;
  int8_t OnlyNewpay = 0;
  int64_t DuctionMoney = 0;
  int64_t ExtID = 0;  // id of the linked record (for gifts, the gift id)
  std::string ExtName;
  std::string JumpPage;
  std::string CouponType;
  int64_t Dateline = 0;
  int8_t IsContinue = 0;
  int8_t CanOpenedByBox = 0;
  int8_t SalingOnShop = 0;  // above 0 while on sale in the shop
  int8_t CanGive = 0;
  int8_t Title = 0;
  int64_t ExtIDMore = 0;
  std::optional<std::string>
      Extra;  // JSON text: bubble_front_color, effect_front_color, panel_image, name_series
  int64_t Startline = 0;
  int64_t Endline = 0;
  std::string TagIds;  // ids of zv_commodity_tag rows joined by ":"; "" or "0" for none
  std::string MoneyType;
  std::optional<std::string> Excludes;  // comma-separated language codes that hide the commodity
  std::string NameTR;
  std::optional<int64_t> SpecialType;
  uint8_t AppID = 0;  // the shop lists take only rows with 11
  std::string NameJa;
  std::string CommodityLevel;  // rarity grade: "A", "B", "C" or "S"
  int64_t UsagePeriod = 0;
};

template <typename P, orm::table::Ops O, size_t N>
struct ZVCommodityTableOf : orm::table::Table<ZVCommodityOf<P, O, N>, P> {
  using T = ZVCommodityOf<P, O, N>;
  static constexpr std::string_view kTable = "zv_commodity";
  static constexpr std::string_view kRecord = "ZVCommodity";
  // Every column, in table order.
  static constexpr auto kAllColumns = std::make_tuple(  //
      orm::queries::Column{"cid", &T::Cid, orm::table::kDefault},
      orm::queries::Column{"name", &T::Name},
      orm::queries::Column{"group_id", &T::GroupID, orm::table::kDefault},
      orm::queries::Column{"name_zh_tw", &T::NameZHTW}, orm::queries::Column{"name_en", &T::NameEn},
      orm::queries::Column{"name_ar", &T::NameAr}, orm::queries::Column{"name_ms", &T::NameMS},
      orm::queries::Column{"name_th", &T::NameTH}, orm::queries::Column{"name_id", &T::NameID},
      orm::queries::Column{"name_vi", &T::NameVi}, orm::queries::Column{"name_ko", &T::NameKo},
      orm::queries::Column{"name_jp", &T::NameJP}, orm::queries::Column{"name_pt", &T::NamePT},
      orm::queries::Column{"name_es", &T::NameEs}, orm::queries::Column{"type", &T::Type},
      orm::queries::Column{"sub_type", &T::SubType},
      orm::queries::Column{"description", &T::Description},
      orm::queries::Column{"price", &T::Price, orm::table::kDefault},
      orm::queries::Column{"image", &T::Image}, orm::queries::Column{"image_bg", &T::ImageBG},
      orm::queries::Column{"image_zh_tw", &T::ImageZHTW},
      orm::queries::Column{"image_en", &T::ImageEn}, orm::queries::Column{"image_ar", &T::ImageAr},
      orm::queries::Column{"period", &T::Period, orm::table::kDefault},
      orm::queries::Column{"period_hour", &T::PeriodHour, orm::table::kDefault},
      orm::queries::Column{"only_newpay", &T::OnlyNewpay, orm::table::kDefault},
      orm::queries::Column{"duction_money", &T::DuctionMoney, orm::table::kDefault},
      orm::queries::Column{"ext_id", &T::ExtID, orm::table::kDefault},
      orm::queries::Column{"ext_name", &T::ExtName},
      orm::queries::Column{"jump_page", &T::JumpPage},
      orm::queries::Column{"coupon_type", &T::CouponType, orm::table::kDefault},
      orm::queries::Column{"dateline", &T::Dateline, orm::table::kDefault},
      orm::queries::Column{"is_continue", &T::IsContinue, orm::table::kDefault},
      orm::queries::Column{"can_opened_by_box", &T::CanOpenedByBox, orm::table::kDefault},
      orm::queries::Column{"saling_on_shop", &T::SalingOnShop, orm::table::kDefault},
      orm::queries::Column{"can_give", &T::CanGive, orm::table::kDefault},
      orm::queries::Column{"title", &T::Title, orm::table::kDefault},
      orm::queries::Column{"ext_id_more", &T::ExtIDMore, orm::table::kDefault},
      orm::queries::Column{"extra", &T::Extra},
      orm::queries::Column{"startline", &T::Startline, orm::table::kDefault},
      orm::queries::Column{"endline", &T::Endline, orm::table::kDefault},
      orm::queries::Column{"tag_ids", &T::TagIds},
      orm::queries::Column{"money_type", &T::MoneyType, orm::table::kDefault},
      orm::queries::Column{"excludes", &T::Excludes}, orm::queries::Column{"name_tr", &T::NameTR},
      orm::queries::Column{"special_type", &T::SpecialType, orm::table::kDefault},
      orm::queries::Column{"app_id", &T::AppID, orm::table::kDefault},
      orm::queries::Column{"name_ja", &T::NameJa},
      orm::queries::Column{"commodity_level", &T::CommodityLevel, orm::table::kDefault},
      orm::queries::Column{"usage_period", &T::UsagePeriod, orm::table::kDefault});
  static_assert(std::tuple_size_v<decltype(kAllColumns)> == kZVCommodityColumns);
  static constexpr auto kColumns = orm::table::FirstColumns<N>(kAllColumns);
  static constexpr std::string_view kKey = "cid";
  static constexpr orm::table::Ops kOps = O;
  // A narrow view: the live table has more columns after these, each with a default.
  static constexpr bool kNarrow = N < kZVCommodityColumns;
};

// This package's model: `All` and the list operations, no `One` or `Count`.
using ZVCommodityTable = ZVCommodityTableOf<Package, orm::table::Ops{.slice = true}>;
using ZVCommodity = ZVCommodityTable::Record;
using ZVCommoditySlice = ZVCommodity::Slice;

// The where helpers and the plain column names, one per column, by record
// member: ZVCommodityWhere[&ZVCommodity::Cid], ZVCommodityColumns[&ZVCommodity::Period].
inline constexpr orm::table::WhereSet<ZVCommodityTable> ZVCommodityWhere{};
inline constexpr orm::table::ColumnNames<ZVCommodityTable> ZVCommodityColumns{};

// A query over zv_commodity: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityTable> ZVCommodities{};

// The row with `cid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityTable> FindZVCommodity{};

}  // namespace mallsvc::common::commodity::models::zorvan
