// Table model of `zv_commodity`: the commodity catalogue of the shop, one row per commodity.
//
//   auto rows = ZVCommodities({ZVCommodityWhere.Cid.IN(cids)}).All(ctx, db);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "mall/models/zorvan/package.h"

namespace mallsvc::models::zorvan {

struct ZVCommodityTable;

struct ZVCommodity : orm::table::Row<ZVCommodity, ZVCommodityTable> {
  int64_t Cid = 0;
  std::string Name;  // default name ("zh_cn" and languages without a column)
  uint64_t GroupID = 0;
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
  int8_t SalingOnShop = 0;  // 1 when on sale in the shop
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
  uint8_t AppID = 0;
  std::string NameJa;
  std::string CommodityLevel;  // rarity grade: "A", "B", "C" or "S"
  int64_t UsagePeriod = 0;
};

struct ZVCommodityTable : orm::table::Table<ZVCommodity, Package> {
  static constexpr std::string_view kTable = "zv_commodity";
  static constexpr std::string_view kRecord = "ZVCommodity";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"cid", &T::Cid, kDefault}, Column{"name", &T::Name},
      Column{"group_id", &T::GroupID, kDefault}, Column{"name_zh_tw", &T::NameZHTW},
      Column{"name_en", &T::NameEn}, Column{"name_ar", &T::NameAr}, Column{"name_ms", &T::NameMS},
      Column{"name_th", &T::NameTH}, Column{"name_id", &T::NameID}, Column{"name_vi", &T::NameVi},
      Column{"name_ko", &T::NameKo}, Column{"name_jp", &T::NameJP}, Column{"name_pt", &T::NamePT},
      Column{"name_es", &T::NameEs}, Column{"type", &T::Type}, Column{"sub_type", &T::SubType},
      Column{"description", &T::Description}, Column{"price", &T::Price, kDefault},
      Column{"image", &T::Image}, Column{"image_bg", &T::ImageBG},
      Column{"image_zh_tw", &T::ImageZHTW}, Column{"image_en", &T::ImageEn},
      Column{"image_ar", &T::ImageAr}, Column{"period", &T::Period, kDefault},
      Column{"period_hour", &T::PeriodHour, kDefault},
      Column{"only_newpay", &T::OnlyNewpay, kDefault},
      Column{"duction_money", &T::DuctionMoney, kDefault}, Column{"ext_id", &T::ExtID, kDefault},
      Column{"ext_name", &T::ExtName}, Column{"jump_page", &T::JumpPage},
      Column{"coupon_type", &T::CouponType, kDefault}, Column{"dateline", &T::Dateline, kDefault},
      Column{"is_continue", &T::IsContinue, kDefault},
      Column{"can_opened_by_box", &T::CanOpenedByBox, kDefault},
      Column{"saling_on_shop", &T::SalingOnShop, kDefault},
      Column{"can_give", &T::CanGive, kDefault}, Column{"title", &T::Title, kDefault},
      Column{"ext_id_more", &T::ExtIDMore, kDefault}, Column{"extra", &T::Extra},
      Column{"startline", &T::Startline, kDefault}, Column{"endline", &T::Endline, kDefault},
      Column{"tag_ids", &T::TagIds}, Column{"money_type", &T::MoneyType, kDefault},
      Column{"excludes", &T::Excludes}, Column{"name_tr", &T::NameTR},
      Column{"special_type", &T::SpecialType, kDefault}, Column{"app_id", &T::AppID, kDefault},
      Column{"name_ja", &T::NameJa}, Column{"commodity_level", &T::CommodityLevel, kDefault},
      Column{"usage_period", &T::UsagePeriod, kDefault});
  static constexpr std::string_view kKey = "cid";
};

struct zvCommodityWhere {
  using T = ZVCommodity;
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
inline constexpr zvCommodityWhere ZVCommodityWhere{};

// A query over zv_commodity: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVCommodityTable> ZVCommodities{};

// The row with `cid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityTable> FindZVCommodity{};

}  // namespace mallsvc::models::zorvan
