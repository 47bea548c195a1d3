// Table model of `zv_commodity`: the commodity catalogue of the shop, one row
// per commodity.
//
//   auto rows = ZVCommodities({ZVCommodityWhere.Cid.IN(cids)}).All(ctx, db);
//
// The record, descriptor, where helpers and column names are templates over the
// model package and its operations: the mall's main-database package
// (mall/models/zorvan) makes its own model of the table from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/commodity/models/zorvan/package.h"

namespace mallsvc::common::commodity::models::zorvan {

template <typename P, orm::table::Ops O>
struct ZVCommodityTableOf;

// The record of the model of package `P` with operations `O`.
template <typename P, orm::table::Ops O>
struct ZVCommodityOf : orm::table::Row<ZVCommodityOf<P, O>, ZVCommodityTableOf<P, O>> {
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

template <typename P, orm::table::Ops O>
struct ZVCommodityTableOf : orm::table::Table<ZVCommodityOf<P, O>, P> {
  using T = ZVCommodityOf<P, O>;
  static constexpr std::string_view kTable = "zv_commodity";
  static constexpr std::string_view kRecord = "ZVCommodity";
  static constexpr auto kColumns = std::make_tuple(  //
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
  static constexpr std::string_view kKey = "cid";
  static constexpr orm::table::Ops kOps = O;
};

// The where helpers of a model of the table (`R` its record).
template <typename R>
struct zvCommodityWhereOf {
  using T = R;
  static constexpr auto Cid = orm::table::WhereOf(&T::Cid);
  static constexpr auto Name = orm::table::WhereOf(&T::Name);
  static constexpr auto GroupID = orm::table::WhereOf(&T::GroupID);
  static constexpr auto NameZHTW = orm::table::WhereOf(&T::NameZHTW);
  static constexpr auto NameEn = orm::table::WhereOf(&T::NameEn);
  static constexpr auto NameAr = orm::table::WhereOf(&T::NameAr);
  static constexpr auto NameMS = orm::table::WhereOf(&T::NameMS);
  static constexpr auto NameTH = orm::table::WhereOf(&T::NameTH);
  static constexpr auto NameID = orm::table::WhereOf(&T::NameID);
  static constexpr auto NameVi = orm::table::WhereOf(&T::NameVi);
  static constexpr auto NameKo = orm::table::WhereOf(&T::NameKo);
  static constexpr auto NameJP = orm::table::WhereOf(&T::NameJP);
  static constexpr auto NamePT = orm::table::WhereOf(&T::NamePT);
  static constexpr auto NameEs = orm::table::WhereOf(&T::NameEs);
  static constexpr auto Type = orm::table::WhereOf(&T::Type);
  static constexpr auto SubType = orm::table::WhereOf(&T::SubType);
  static constexpr auto Description = orm::table::WhereOf(&T::Description);
  static constexpr auto Price = orm::table::WhereOf(&T::Price);
  static constexpr auto Image = orm::table::WhereOf(&T::Image);
  static constexpr auto ImageBG = orm::table::WhereOf(&T::ImageBG);
  static constexpr auto ImageZHTW = orm::table::WhereOf(&T::ImageZHTW);
  static constexpr auto ImageEn = orm::table::WhereOf(&T::ImageEn);
  static constexpr auto ImageAr = orm::table::WhereOf(&T::ImageAr);
  static constexpr auto Period = orm::table::WhereOf(&T::Period);
  static constexpr auto PeriodHour = orm::table::WhereOf(&T::PeriodHour);
  static constexpr auto OnlyNewpay = orm::table::WhereOf(&T::OnlyNewpay);
  static constexpr auto DuctionMoney = orm::table::WhereOf(&T::DuctionMoney);
  static constexpr auto ExtID = orm::table::WhereOf(&T::ExtID);
  static constexpr auto ExtName = orm::table::WhereOf(&T::ExtName);
  static constexpr auto JumpPage = orm::table::WhereOf(&T::JumpPage);
  static constexpr auto CouponType = orm::table::WhereOf(&T::CouponType);
  static constexpr auto Dateline = orm::table::WhereOf(&T::Dateline);
  static constexpr auto IsContinue = orm::table::WhereOf(&T::IsContinue);
  static constexpr auto CanOpenedByBox = orm::table::WhereOf(&T::CanOpenedByBox);
  static constexpr auto SalingOnShop = orm::table::WhereOf(&T::SalingOnShop);
  static constexpr auto CanGive = orm::table::WhereOf(&T::CanGive);
  static constexpr auto Title = orm::table::WhereOf(&T::Title);
  static constexpr auto ExtIDMore = orm::table::WhereOf(&T::ExtIDMore);
  static constexpr auto Extra = orm::table::WhereOf(&T::Extra);
  static constexpr auto Startline = orm::table::WhereOf(&T::Startline);
  static constexpr auto Endline = orm::table::WhereOf(&T::Endline);
  static constexpr auto TagIds = orm::table::WhereOf(&T::TagIds);
  static constexpr auto MoneyType = orm::table::WhereOf(&T::MoneyType);
  static constexpr auto Excludes = orm::table::WhereOf(&T::Excludes);
  static constexpr auto NameTR = orm::table::WhereOf(&T::NameTR);
  static constexpr auto SpecialType = orm::table::WhereOf(&T::SpecialType);
  static constexpr auto AppID = orm::table::WhereOf(&T::AppID);
  static constexpr auto NameJa = orm::table::WhereOf(&T::NameJa);
  static constexpr auto CommodityLevel = orm::table::WhereOf(&T::CommodityLevel);
  static constexpr auto UsagePeriod = orm::table::WhereOf(&T::UsagePeriod);
};

// The plain column names of a model of the table (`D` its descriptor).
template <typename D>
struct zvCommodityColumnsOf {
  static constexpr std::string_view Cid = orm::table::NameOf<D>(&D::Record::Cid);
  static constexpr std::string_view Name = orm::table::NameOf<D>(&D::Record::Name);
  static constexpr std::string_view GroupID = orm::table::NameOf<D>(&D::Record::GroupID);
  static constexpr std::string_view NameZHTW = orm::table::NameOf<D>(&D::Record::NameZHTW);
  static constexpr std::string_view NameEn = orm::table::NameOf<D>(&D::Record::NameEn);
  static constexpr std::string_view NameAr = orm::table::NameOf<D>(&D::Record::NameAr);
  static constexpr std::string_view NameMS = orm::table::NameOf<D>(&D::Record::NameMS);
  static constexpr std::string_view NameTH = orm::table::NameOf<D>(&D::Record::NameTH);
  static constexpr std::string_view NameID = orm::table::NameOf<D>(&D::Record::NameID);
  static constexpr std::string_view NameVi = orm::table::NameOf<D>(&D::Record::NameVi);
  static constexpr std::string_view NameKo = orm::table::NameOf<D>(&D::Record::NameKo);
  static constexpr std::string_view NameJP = orm::table::NameOf<D>(&D::Record::NameJP);
  static constexpr std::string_view NamePT = orm::table::NameOf<D>(&D::Record::NamePT);
  static constexpr std::string_view NameEs = orm::table::NameOf<D>(&D::Record::NameEs);
  static constexpr std::string_view Type = orm::table::NameOf<D>(&D::Record::Type);
  static constexpr std::string_view SubType = orm::table::NameOf<D>(&D::Record::SubType);
  static constexpr std::string_view Description = orm::table::NameOf<D>(&D::Record::Description);
  static constexpr std::string_view Price = orm::table::NameOf<D>(&D::Record::Price);
  static constexpr std::string_view Image = orm::table::NameOf<D>(&D::Record::Image);
  static constexpr std::string_view ImageBG = orm::table::NameOf<D>(&D::Record::ImageBG);
  static constexpr std::string_view ImageZHTW = orm::table::NameOf<D>(&D::Record::ImageZHTW);
  static constexpr std::string_view ImageEn = orm::table::NameOf<D>(&D::Record::ImageEn);
  static constexpr std::string_view ImageAr = orm::table::NameOf<D>(&D::Record::ImageAr);
  static constexpr std::string_view Period = orm::table::NameOf<D>(&D::Record::Period);
  static constexpr std::string_view PeriodHour = orm::table::NameOf<D>(&D::Record::PeriodHour);
  static constexpr std::string_view OnlyNewpay = orm::table::NameOf<D>(&D::Record::OnlyNewpay);
  static constexpr std::string_view DuctionMoney = orm::table::NameOf<D>(&D::Record::DuctionMoney);
  static constexpr std::string_view ExtID = orm::table::NameOf<D>(&D::Record::ExtID);
  static constexpr std::string_view ExtName = orm::table::NameOf<D>(&D::Record::ExtName);
  static constexpr std::string_view JumpPage = orm::table::NameOf<D>(&D::Record::JumpPage);
  static constexpr std::string_view CouponType = orm::table::NameOf<D>(&D::Record::CouponType);
  static constexpr std::string_view Dateline = orm::table::NameOf<D>(&D::Record::Dateline);
  static constexpr std::string_view IsContinue = orm::table::NameOf<D>(&D::Record::IsContinue);
  static constexpr std::string_view CanOpenedByBox =
      orm::table::NameOf<D>(&D::Record::CanOpenedByBox);
  static constexpr std::string_view SalingOnShop = orm::table::NameOf<D>(&D::Record::SalingOnShop);
  static constexpr std::string_view CanGive = orm::table::NameOf<D>(&D::Record::CanGive);
  static constexpr std::string_view Title = orm::table::NameOf<D>(&D::Record::Title);
  static constexpr std::string_view ExtIDMore = orm::table::NameOf<D>(&D::Record::ExtIDMore);
  static constexpr std::string_view Extra = orm::table::NameOf<D>(&D::Record::Extra);
  static constexpr std::string_view Startline = orm::table::NameOf<D>(&D::Record::Startline);
  static constexpr std::string_view Endline = orm::table::NameOf<D>(&D::Record::Endline);
  static constexpr std::string_view TagIds = orm::table::NameOf<D>(&D::Record::TagIds);
  static constexpr std::string_view MoneyType = orm::table::NameOf<D>(&D::Record::MoneyType);
  static constexpr std::string_view Excludes = orm::table::NameOf<D>(&D::Record::Excludes);
  static constexpr std::string_view NameTR = orm::table::NameOf<D>(&D::Record::NameTR);
  static constexpr std::string_view SpecialType = orm::table::NameOf<D>(&D::Record::SpecialType);
  static constexpr std::string_view AppID = orm::table::NameOf<D>(&D::Record::AppID);
  static constexpr std::string_view NameJa = orm::table::NameOf<D>(&D::Record::NameJa);
  static constexpr std::string_view CommodityLevel =
      orm::table::NameOf<D>(&D::Record::CommodityLevel);
  static constexpr std::string_view UsagePeriod = orm::table::NameOf<D>(&D::Record::UsagePeriod);
};

// This package's model: `All` and the list operations, no `One` or `Count`.
using ZVCommodityTable = ZVCommodityTableOf<Package, orm::table::Ops{.slice = true}>;
using ZVCommodity = ZVCommodityTable::Record;
using ZVCommoditySlice = ZVCommodity::Slice;

using zvCommodityWhere = zvCommodityWhereOf<ZVCommodity>;
inline constexpr zvCommodityWhere ZVCommodityWhere{};

using zvCommodityColumns = zvCommodityColumnsOf<ZVCommodityTable>;
inline constexpr zvCommodityColumns ZVCommodityColumns{};

// A query over zv_commodity: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityTable> ZVCommodities{};

// The row with `cid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityTable> FindZVCommodity{};

}  // namespace mallsvc::common::commodity::models::zorvan
