// Table model of `zv_user_country`: the country of each user and the latest one seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVUserCountryTable;

struct ZVUserCountry : orm::table::Row<ZVUserCountry, ZVUserCountryTable> {
  int64_t UID = 0;
  std::optional<std::string> Country;
  std::optional<std::string> LatestCountry;
  std::optional<std::string> LatestCountryCode;
  std::optional<int64_t> Dateline;
};

struct ZVUserCountryTable : orm::table::Table<ZVUserCountry, Package> {
  static constexpr std::string_view kTable = "zv_user_country";
  static constexpr std::string_view kRecord = "ZVUserCountry";
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"uid", &T::UID}, Column{"country", &T::Country},
      Column{"latest_country", &T::LatestCountry},
      Column{"latest_country_code", &T::LatestCountryCode}, Column{"dateline", &T::Dateline});
  static constexpr std::string_view kKey = "uid";
  static constexpr Ops kOps{.query = false};
  static constexpr KeyForm kKeyForm = KeyForm::kCaller;
};

using ZVUserCountryHook = ZVUserCountry::Hook;

// The row with `uid` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserCountryTable> FindZVUserCountry{};

}  // namespace mallsvc::common::user::models::zorvan
