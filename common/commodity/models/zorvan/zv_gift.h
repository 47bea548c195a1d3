// Table model of `zv_gift`: the gifts; decorations and mounts of the shop
// stand for one (their `ext_id`).
//
//   auto gift = ZVGifts({ZVGiftWhere[&ZVGift::ID].EQ(ext_id)}).One(ctx, db);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/commodity/models/zorvan/package.h"
#include "orm/types/decimal.h"

namespace mallsvc::common::commodity::models::zorvan {

// Declared first because the record's base takes the table as a parameter, while the table's base
// takes the record.
struct ZVGiftTable;

// One row of the table. Whether a field is optional and whether its column is marked kDefault
// together decide what an inferred insert does with an unset field: a marked column is left out
// and read back, an unmarked one is sent as NULL if optional, or as zero or an empty string if
// not.
struct ZVGift : orm::table::Row<ZVGift, ZVGiftTable> {
  // The key. Left at 0, it is omitted from an insert and filled from the insert id.
  int64_t ID = 0;
  std::optional<std::string> Name;
  std::optional<std::string> NameZHTW;
  std::optional<std::string> NameEn;
  std::optional<std::string> NameAr;
  std::optional<std::string> NameMS;
  std::optional<std::string> NameTH;
  // One of the name texts, mapped to `name_id`; it is not a key.
  std::optional<std::string> NameID;
  std::optional<std::string> NameVi;
  std::optional<std::string> NameKo;
  // Has a default, so an unset price is left to the database and then read back.
  orm::types::Decimal Price;  // exact decimal
  std::optional<std::string> NameJP;
  // This and the next four strings have defaults: an empty one is omitted from an inferred insert,
  // so the database's value replaces it.
  std::string Display;
  std::string SubDisplay;
  std::string Type;
  std::string GiftType;
  std::string IncomeType;
  int8_t WithEnd = 0;
  // Optional but with a default, so an unset size takes the database's value instead of being sent
  // as NULL, unlike the names above.
  std::optional<int64_t> Size;
  std::optional<int64_t> SizeBig;
  std::optional<int64_t> Ordering;
  int8_t Deleted = 0;
  int8_t Title = 0;
  std::optional<std::string> Naming;
  std::optional<std::string> Xratio;  // a number as decimal text
  // Has a default, while `xratio` before it has none and goes as NULL when unset.
  std::optional<std::string> Xtype;
  // Not optional and without a default: an unset value is sent as an empty string.
  std::string Excludes;
  std::optional<std::string> TagURL;
  std::string TagIds;
  std::string Description;
  std::string JumpPage;
  uint8_t Version = 0;
  std::optional<std::string> VapType;
  std::optional<int64_t> VapSize;
  std::optional<int8_t> VapHeader;
  std::optional<int64_t> VapHeaderStart;
  std::optional<int64_t> VapHeaderEnd;
  std::optional<uint8_t> IsCombo;
  int8_t IsSkin = 0;
  // This and NumToUnlock have no default, so unset they go as NULL, while the fields just before
  // them are left to the database.
  std::optional<int64_t> GidBasic;
  std::optional<int16_t> NumToUnlock;
  std::optional<std::string> NameTR;
  uint8_t AppID = 0;
  uint8_t IsAppPublic = 0;
  std::optional<std::string> Category;
  std::optional<std::string> NameJa;
  std::optional<std::string> NamePT;
  std::optional<std::string> NameEs;
  int8_t PriceRatio = 0;
  // From here to the end the texts are plain strings without a default, so an insert sends them
  // empty, never as NULL.
  std::string DescriptionTW;
  std::string DescriptionEn;
  std::string DescriptionTH;
  std::string DescriptionID;
  std::string DescriptionPT;
  std::string DescriptionEs;
  std::string DescIcon;
  std::string DescRedirect;
};

// T, Column, kDefault and Ops can stand unqualified because they come from a base that depends on
// no template parameter; the templated tables of this package have to spell them out.
struct ZVGiftTable : orm::table::Table<ZVGift, Package> {
  static constexpr std::string_view kTable = "zv_gift";
  static constexpr std::string_view kRecord = "ZVGift";
  // Pairs each column with its member by pointer, so a wrong pair of the same type would still
  // compile. The order here is the order of columns in the statements, and a kDefault mark moves
  // an unset column from the insert to the read-back.
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"name", &T::Name}, Column{"name_zh_tw", &T::NameZHTW},
      Column{"name_en", &T::NameEn}, Column{"name_ar", &T::NameAr}, Column{"name_ms", &T::NameMS},
      Column{"name_th", &T::NameTH}, Column{"name_id", &T::NameID}, Column{"name_vi", &T::NameVi},
      Column{"name_ko", &T::NameKo}, Column{"price", &T::Price, kDefault},
      Column{"name_jp", &T::NameJP}, Column{"display", &T::Display, kDefault},
      Column{"sub_display", &T::SubDisplay, kDefault}, Column{"type", &T::Type, kDefault},
      Column{"gift_type", &T::GiftType, kDefault}, Column{"income_type", &T::IncomeType, kDefault},
      Column{"with_end", &T::WithEnd, kDefault}, Column{"size", &T::Size, kDefault},
      Column{"size_big", &T::SizeBig, kDefault}, Column{"ordering", &T::Ordering, kDefault},
      Column{"deleted", &T::Deleted, kDefault}, Column{"title", &T::Title, kDefault},
      Column{"naming", &T::Naming}, Column{"xratio", &T::Xratio},
      Column{"xtype", &T::Xtype, kDefault}, Column{"excludes", &T::Excludes},
      Column{"tag_url", &T::TagURL}, Column{"tag_ids", &T::TagIds},
      Column{"description", &T::Description}, Column{"jump_page", &T::JumpPage},
      Column{"version", &T::Version, kDefault}, Column{"vap_type", &T::VapType, kDefault},
      Column{"vap_size", &T::VapSize, kDefault}, Column{"vap_header", &T::VapHeader, kDefault},
      Column{"vap_header_start", &T::VapHeaderStart, kDefault},
      Column{"vap_header_end", &T::VapHeaderEnd, kDefault},
      Column{"is_combo", &T::IsCombo, kDefault}, Column{"is_skin", &T::IsSkin, kDefault},
      Column{"gid_basic", &T::GidBasic}, Column{"num_to_unlock", &T::NumToUnlock},
      Column{"name_tr", &T::NameTR}, Column{"app_id", &T::AppID, kDefault},
      Column{"is_app_public", &T::IsAppPublic, kDefault}, Column{"category", &T::Category},
      Column{"name_ja", &T::NameJa}, Column{"name_pt", &T::NamePT}, Column{"name_es", &T::NameEs},
      Column{"price_ratio", &T::PriceRatio, kDefault}, Column{"description_tw", &T::DescriptionTW},
      Column{"description_en", &T::DescriptionEn}, Column{"description_th", &T::DescriptionTH},
      Column{"description_id", &T::DescriptionID}, Column{"description_pt", &T::DescriptionPT},
      Column{"description_es", &T::DescriptionEs}, Column{"desc_icon", &T::DescIcon},
      Column{"desc_redirect", &T::DescRedirect});
  // Must name one of the columns above; finds, updates and deletes select their row by it.
  static constexpr std::string_view kKey = "id";
  // Queries on gifts offer `One` but not `All`. Designated initializers must follow the order in
  // which Ops declares its members, and those not named keep their defaults.
  static constexpr Ops kOps{.all = false, .one = true};
};

// The where helpers, one per column, by record member.
inline constexpr orm::table::WhereSet<ZVGiftTable> ZVGiftWhere{};

// A query over zv_gift: `mods` in order, then FROM the table.
inline constexpr orm::table::QueryConstructor<ZVGiftTable> ZVGifts{};

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVGiftTable> FindZVGift{};

}  // namespace mallsvc::common::commodity::models::zorvan
