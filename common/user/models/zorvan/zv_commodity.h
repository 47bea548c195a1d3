// Table model of `zv_commodity`: the commodity catalogue, as the user tables see it: the first 48
// columns of the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVCommodityTable;

struct ZVCommodity : orm::table::Row<ZVCommodity, ZVCommodityTable> {
  int64_t Cid = 0;
  std::string Name;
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
  std::optional<std::string> Type;
  std::string SubType;
  std::string Description;
  int64_t Price = 0;
  std::string Image;
  std::string ImageBG;
  std::optional<std::string> ImageZHTW;
  std::optional<std::string> ImageEn;
  std::optional<std::string> ImageAr;
  int64_t Period = 0;
  int64_t PeriodHour = 0;
  int8_t OnlyNewpay = 0;
  int64_t DuctionMoney = 0;
  int64_t ExtID = 0;
  std::string ExtName;
  std::string JumpPage;
  std::string CouponType;
  int64_t Dateline = 0;
  int8_t IsContinue = 0;
  int8_t CanOpenedByBox = 0;
  int8_t SalingOnShop = 0;
  int8_t CanGive = 0;
  int8_t Title = 0;
  int64_t ExtIDMore = 0;
  std::optional<std::string> Extra;
  int64_t Startline = 0;
  int64_t Endline = 0;
  std::string TagIds;
  std::string MoneyType;
  std::optional<std::string> Excludes;
  std::string NameTR;
  std::optional<int64_t> SpecialType;
  uint8_t AppID = 0;
  std::string NameJa;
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
      Column{"name_ja", &T::NameJa});
  static constexpr std::string_view kKey = "cid";
  static constexpr Ops kOps{.query = false};
  // The live table has more columns after these, each with a default.
  static constexpr bool kNarrow = true;
};

using ZVCommodityHook = ZVCommodity::Hook;

// The row with `cid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVCommodityTable> FindZVCommodity{};

}  // namespace mallsvc::common::user::models::zorvan
