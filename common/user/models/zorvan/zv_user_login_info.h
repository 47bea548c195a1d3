// Table model of `zv_user_login_info`: login details of a user: SIM, operator, language, time zone,
// address, device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/user/models/zorvan/package.h"

namespace mallsvc::common::user::models::zorvan {

struct ZVUserLoginInfoTable;

// Each member holds one column. The std::optional members can tell NULL from an empty string or 0,
// while the plain integers have no state for NULL.
struct ZVUserLoginInfo : orm::table::Row<ZVUserLoginInfo, ZVUserLoginInfoTable> {
  int64_t ID = 0;
  // This is not the key. FindZVUserLoginInfo matches `id`, so a user id passed to it would be
  // taken as a row id.
  int64_t UID = 0;
  std::optional<int8_t> Sim;
  std::optional<std::string> Operator;
  std::optional<std::string> Language;
  std::optional<std::string> Timezone;
  uint64_t IP = 0;
  std::optional<std::string> Afinfo;
  std::optional<std::string> Did;
  int64_t Dateline = 0;
};

struct ZVUserLoginInfoTable : orm::table::Table<ZVUserLoginInfo, Package> {
  static constexpr std::string_view kTable = "zv_user_login_info";
  static constexpr std::string_view kRecord = "ZVUserLoginInfo";
  // Each entry ties a column name to a member pointer. `operator`, `language`, `timezone`,
  // `afinfo` and `did` share one type, so a name tied to the wrong one still compiles.
  static constexpr auto kColumns = std::make_tuple(  //
      Column{"id", &T::ID, kDefault}, Column{"uid", &T::UID, kDefault},
      Column{"sim", &T::Sim, kDefault}, Column{"operator", &T::Operator},
      Column{"language", &T::Language}, Column{"timezone", &T::Timezone},
      Column{"ip", &T::IP, kDefault}, Column{"afinfo", &T::Afinfo}, Column{"did", &T::Did},
      Column{"dateline", &T::Dateline});
  static constexpr std::string_view kKey = "id";
  // With `query` off, only a Finder is declared below, with no query constructor like
  // ZVUserIndices.
  static constexpr Ops kOps{.query = false};
};

using ZVUserLoginInfoHook = ZVUserLoginInfo::Hook;

// The row with `id` (only `columns` filled when given); ErrNoRows() when none.
inline constexpr orm::table::Finder<ZVUserLoginInfoTable> FindZVUserLoginInfo{};

}  // namespace mallsvc::common::user::models::zorvan
