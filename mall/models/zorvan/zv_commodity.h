// Table model of `zv_commodity`: the commodity catalogue of the shop, one row per commodity.
//
//   auto rows = ZVCommodities({ZVCommodityWhere.Cid.IN(cids)}).All(ctx, db);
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

struct ZVCommodityTable;
using zvCommodityR = orm::table::RelationHolder<ZVCommodityTable>;
using zvCommodityL = orm::table::Loader<ZVCommodityTable>;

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

  std::shared_ptr<zvCommodityR> R;
  zvCommodityL L;
};

struct ZVCommodityTable {
  using Record = ZVCommodity;
  using Package = zorvan::Package;
  using T = ZVCommodity;
  static constexpr std::string_view kTable = "zv_commodity";
  static constexpr std::string_view kRecord = "ZVCommodity";
  static constexpr auto kColumns = std::make_tuple(  //
      orm::table::Column{"cid", &T::Cid, orm::table::kDefault},
      orm::table::Column{"name", &T::Name},
      orm::table::Column{"group_id", &T::GroupID, orm::table::kDefault},
      orm::table::Column{"name_zh_tw", &T::NameZHTW}, orm::table::Column{"name_en", &T::NameEn},
      orm::table::Column{"name_ar", &T::NameAr}, orm::table::Column{"name_ms", &T::NameMS},
      orm::table::Column{"name_th", &T::NameTH}, orm::table::Column{"name_id", &T::NameID},
      orm::table::Column{"name_vi", &T::NameVi}, orm::table::Column{"name_ko", &T::NameKo},
      orm::table::Column{"name_jp", &T::NameJP}, orm::table::Column{"name_pt", &T::NamePT},
      orm::table::Column{"name_es", &T::NameEs}, orm::table::Column{"type", &T::Type},
      orm::table::Column{"sub_type", &T::SubType},
      orm::table::Column{"description", &T::Description},
      orm::table::Column{"price", &T::Price, orm::table::kDefault},
      orm::table::Column{"image", &T::Image}, orm::table::Column{"image_bg", &T::ImageBG},
      orm::table::Column{"image_zh_tw", &T::ImageZHTW}, orm::table::Column{"image_en", &T::ImageEn},
      orm::table::Column{"image_ar", &T::ImageAr},
      orm::table::Column{"period", &T::Period, orm::table::kDefault},
      orm::table::Column{"period_hour", &T::PeriodHour, orm::table::kDefault},
      orm::table::Column{"only_newpay", &T::OnlyNewpay, orm::table::kDefault},
      orm::table::Column{"duction_money", &T::DuctionMoney, orm::table::kDefault},
      orm::table::Column{"ext_id", &T::ExtID, orm::table::kDefault},
      orm::table::Column{"ext_name", &T::ExtName}, orm::table::Column{"jump_page", &T::JumpPage},
      orm::table::Column{"coupon_type", &T::CouponType, orm::table::kDefault},
      orm::table::Column{"dateline", &T::Dateline, orm::table::kDefault},
      orm::table::Column{"is_continue", &T::IsContinue, orm::table::kDefault},
      orm::table::Column{"can_opened_by_box", &T::CanOpenedByBox, orm::table::kDefault},
      orm::table::Column{"saling_on_shop", &T::SalingOnShop, orm::table::kDefault},
      orm::table::Column{"can_give", &T::CanGive, orm::table::kDefault},
      orm::table::Column{"title", &T::Title, orm::table::kDefault},
      orm::table::Column{"ext_id_more", &T::ExtIDMore, orm::table::kDefault},
      orm::table::Column{"extra", &T::Extra},
      orm::table::Column{"startline", &T::Startline, orm::table::kDefault},
      orm::table::Column{"endline", &T::Endline, orm::table::kDefault},
      orm::table::Column{"tag_ids", &T::TagIds},
      orm::table::Column{"money_type", &T::MoneyType, orm::table::kDefault},
      orm::table::Column{"excludes", &T::Excludes}, orm::table::Column{"name_tr", &T::NameTR},
      orm::table::Column{"special_type", &T::SpecialType, orm::table::kDefault},
      orm::table::Column{"app_id", &T::AppID, orm::table::kDefault},
      orm::table::Column{"name_ja", &T::NameJa},
      orm::table::Column{"commodity_level", &T::CommodityLevel, orm::table::kDefault},
      orm::table::Column{"usage_period", &T::UsagePeriod, orm::table::kDefault});
  static constexpr std::string_view kKey = "cid";
  static constexpr std::array<std::string_view, 1> kUnique{"cid"};
};

using ZVCommodityModel = orm::table::TableModel<ZVCommodityTable>;
using ZVCommoditySlice = ZVCommodityModel::Slice;
using zvCommodityQuery = ZVCommodityModel::Query;
using ZVCommodityHook = ZVCommodityModel::Hook;

struct zvCommodityWhere {
  using W = ZVCommodityTable;
  whereHelperint Cid = orm::table::WhereOf<W>(&ZVCommodity::Cid);
  whereHelperstring Name = orm::table::WhereOf<W>(&ZVCommodity::Name);
  whereHelperuint GroupID = orm::table::WhereOf<W>(&ZVCommodity::GroupID);
  whereHelperstring NameZHTW = orm::table::WhereOf<W>(&ZVCommodity::NameZHTW);
  whereHelperstring NameEn = orm::table::WhereOf<W>(&ZVCommodity::NameEn);
  whereHelperstring NameAr = orm::table::WhereOf<W>(&ZVCommodity::NameAr);
  whereHelperstring NameMS = orm::table::WhereOf<W>(&ZVCommodity::NameMS);
  whereHelperstring NameTH = orm::table::WhereOf<W>(&ZVCommodity::NameTH);
  whereHelperstring NameID = orm::table::WhereOf<W>(&ZVCommodity::NameID);
  whereHelperstring NameVi = orm::table::WhereOf<W>(&ZVCommodity::NameVi);
  whereHelperstring NameKo = orm::table::WhereOf<W>(&ZVCommodity::NameKo);
  whereHelperstring NameJP = orm::table::WhereOf<W>(&ZVCommodity::NameJP);
  whereHelperstring NamePT = orm::table::WhereOf<W>(&ZVCommodity::NamePT);
  whereHelperstring NameEs = orm::table::WhereOf<W>(&ZVCommodity::NameEs);
  whereHelpernull_String Type = orm::table::WhereOf<W>(&ZVCommodity::Type);
  whereHelperstring SubType = orm::table::WhereOf<W>(&ZVCommodity::SubType);
  whereHelperstring Description = orm::table::WhereOf<W>(&ZVCommodity::Description);
  whereHelperint Price = orm::table::WhereOf<W>(&ZVCommodity::Price);
  whereHelperstring Image = orm::table::WhereOf<W>(&ZVCommodity::Image);
  whereHelperstring ImageBG = orm::table::WhereOf<W>(&ZVCommodity::ImageBG);
  whereHelpernull_String ImageZHTW = orm::table::WhereOf<W>(&ZVCommodity::ImageZHTW);
  whereHelpernull_String ImageEn = orm::table::WhereOf<W>(&ZVCommodity::ImageEn);
  whereHelpernull_String ImageAr = orm::table::WhereOf<W>(&ZVCommodity::ImageAr);
  whereHelperint Period = orm::table::WhereOf<W>(&ZVCommodity::Period);
  whereHelperint PeriodHour = orm::table::WhereOf<W>(&ZVCommodity::PeriodHour);
  whereHelperint8 OnlyNewpay = orm::table::WhereOf<W>(&ZVCommodity::OnlyNewpay);
  whereHelperint DuctionMoney = orm::table::WhereOf<W>(&ZVCommodity::DuctionMoney);
  whereHelperint ExtID = orm::table::WhereOf<W>(&ZVCommodity::ExtID);
  whereHelperstring ExtName = orm::table::WhereOf<W>(&ZVCommodity::ExtName);
  whereHelperstring JumpPage = orm::table::WhereOf<W>(&ZVCommodity::JumpPage);
  whereHelperstring CouponType = orm::table::WhereOf<W>(&ZVCommodity::CouponType);
  whereHelperint Dateline = orm::table::WhereOf<W>(&ZVCommodity::Dateline);
  whereHelperint8 IsContinue = orm::table::WhereOf<W>(&ZVCommodity::IsContinue);
  whereHelperint8 CanOpenedByBox = orm::table::WhereOf<W>(&ZVCommodity::CanOpenedByBox);
  whereHelperint8 SalingOnShop = orm::table::WhereOf<W>(&ZVCommodity::SalingOnShop);
  whereHelperint8 CanGive = orm::table::WhereOf<W>(&ZVCommodity::CanGive);
  whereHelperint8 Title = orm::table::WhereOf<W>(&ZVCommodity::Title);
  whereHelperint ExtIDMore = orm::table::WhereOf<W>(&ZVCommodity::ExtIDMore);
  whereHelpernull_String Extra = orm::table::WhereOf<W>(&ZVCommodity::Extra);
  whereHelperint Startline = orm::table::WhereOf<W>(&ZVCommodity::Startline);
  whereHelperint Endline = orm::table::WhereOf<W>(&ZVCommodity::Endline);
  whereHelperstring TagIds = orm::table::WhereOf<W>(&ZVCommodity::TagIds);
  whereHelperstring MoneyType = orm::table::WhereOf<W>(&ZVCommodity::MoneyType);
  whereHelpernull_String Excludes = orm::table::WhereOf<W>(&ZVCommodity::Excludes);
  whereHelperstring NameTR = orm::table::WhereOf<W>(&ZVCommodity::NameTR);
  whereHelpernull_Int SpecialType = orm::table::WhereOf<W>(&ZVCommodity::SpecialType);
  whereHelperuint8 AppID = orm::table::WhereOf<W>(&ZVCommodity::AppID);
  whereHelperstring NameJa = orm::table::WhereOf<W>(&ZVCommodity::NameJa);
  whereHelperstring CommodityLevel = orm::table::WhereOf<W>(&ZVCommodity::CommodityLevel);
  whereHelperint UsagePeriod = orm::table::WhereOf<W>(&ZVCommodity::UsagePeriod);
};
inline constexpr zvCommodityWhere ZVCommodityWhere{};

// A query over zv_commodity: `mods` in order, then FROM the table.
inline zvCommodityQuery ZVCommodities(std::vector<orm::queries::qm::QueryMod> mods = {}) {
  return ZVCommodityModel::NewQuery(std::move(mods));
}

// The row with `cid` (only `columns` filled when given); ErrNoRows() when none.
inline Result<std::unique_ptr<ZVCommodity>> FindZVCommodity(
    const Context& ctx, orm::quelm::ContextExecutor& exec, int64_t cid,
    const std::vector<std::string>& columns = {}) {
  return ZVCommodityModel::Find(ctx, exec, cid, columns);
}

}  // namespace mallsvc::models::zorvan

extern template class mallsvc::orm::table::TableModel<mallsvc::models::zorvan::ZVCommodityTable>;
