// The model-package template: what every package of table models shares, made
// from the package's word, and the package's list of tables.
//
// How to add a package (here `common/nobility/models/quava`, database `quava`):
//
//   // common/nobility/models/quava/package.h
//   #pragma once
//   #include "orm/table/package.h"
//   namespace mallsvc::common::nobility::models::quava {
//   // The wallet database's nobility tables; error texts begin "quava: ".
//   struct Package final
//       : orm::table::ModelPackage<Package, "quava", orm::table::kCreatedAtUpdate> {};
//   }  // namespace mallsvc::common::nobility::models::quava
//
//   Options (combine them as orm::table::PackageOptions{.new_query = false, ...}):
//   kWithoutNewQuery (no `NewQuery`, so its tables have no query type) and
//   kCreatedAtUpdate (an `Update` with any selector but a whitelist never
//   sets `created_at`; a table may override it with `kUpdateForm`).
//
//   // tables.h: the package's tables in start-up order; its `Init()` is
//   // the package's start-up, and its schema test and database tests take it.
//   using Tables = orm::table::TableList<UserNobilityTable, ...>;
//
//   // init.cpp
//   void Init() { Tables::Init(); }
//
// How to add a table (one file named after the table, and one entry in the
// package's `Tables`):
//
//   // zv_commodity_tag.h
//   #pragma once
//   #include "mall/models/zorvan/package.h"
//   namespace mallsvc::models::zorvan {
//
//   struct ZVCommodityTagTable;
//   struct ZVCommodityTag : orm::table::Row<ZVCommodityTag, ZVCommodityTagTable> {
//     uint64_t ID = 0;
//     std::string Name;
//     std::optional<std::string> IconEn;  // nullable column
//   };
//
//   struct ZVCommodityTagTable : orm::table::Table<ZVCommodityTag, Package> {
//     static constexpr std::string_view kTable = "zv_commodity_tag";
//     static constexpr std::string_view kRecord = "ZVCommodityTag";
//     static constexpr auto kColumns = std::make_tuple(  // table order
//         Column{"id", &T::ID, kDefault}, Column{"name", &T::Name},
//         Column{"icon_en", &T::IconEn});
//     static constexpr std::string_view kKey = "id";
//     // Optional (orm/table/descriptor.h): kUnique{"id", "cid"} (default: the
//     // key), kOps{.one = true} / kOps{.all = false, .one = true} /
//     // kOps{.query = false} / kOps{.slice = true},
//     // kKeyForm = KeyForm::kCaller, kUpdateForm, kNarrow.
//   };
//
//   // The where helpers (only with the query type): one per column, found by
//   // record member: ZVCommodityTagWhere[&ZVCommodityTag::ID].IN(ids).
//   inline constexpr orm::table::WhereSet<ZVCommodityTagTable> ZVCommodityTagWhere{};
//
//   // The query constructor (only with the query type) and the find.
//   inline constexpr orm::table::QueryConstructor<ZVCommodityTagTable> ZVCommodityTags{};
//   inline constexpr orm::table::Finder<ZVCommodityTagTable> FindZVCommodityTag{};
//
//   }  // namespace mallsvc::models::zorvan
//
// The record then has `R`, `L` and the write operations, and the names
// `ZVCommodityTag::Model` (the model: lists, mappings, `Init`),
// `ZVCommodityTag::Slice`, `ZVCommodityTag::Query` and `ZVCommodityTag::Hook`.
// A column-name set, where services name columns, is one constant:
// `inline constexpr orm::table::ColumnNames<D> ZVCommodityTagColumns{};`, read
// as ZVCommodityTagColumns[&ZVCommodityTag::Name] ("name").
// The descriptor is checked when the model is used: a repeated column or
// member, or a unique column that is no column, fails the build with the fix.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "orm/drivers/dialect.h"
#include "orm/quelm/columns.h"
#include "orm/queries/qm/qm.h"
#include "orm/queries/query.h"
#include "orm/table/descriptor.h"
#include "orm/table/json.h"  // IWYU pragma: export
#include "orm/table/plan_cache.h"
#include "orm/table/statements.h"
#include "orm/table/table_model.h"   // IWYU pragma: export
#include "orm/table/where_helper.h"  // IWYU pragma: export
#include "util/error.h"

namespace mallsvc::orm::table {

// A text as a template argument: the package's word.
template <size_t N>
struct FixedString {
  char chars[N] = {};
  constexpr FixedString(const char (&text)[N]) {  // NOLINT: implicit by design
    for (size_t i = 0; i < N; ++i) chars[i] = text[i];
  }
  constexpr std::string_view view() const { return std::string_view(chars, N - 1); }
};

// The switches of a package.
struct PackageOptions {
  bool new_query = true;  // the package has `NewQuery` (and its tables a query type)
  UpdateForm update_form = UpdateForm::kPlain;  // its tables' update form
};
inline constexpr PackageOptions kWithoutNewQuery{.new_query = false};
inline constexpr PackageOptions kCreatedAtUpdate{.update_form = UpdateForm::kCreatedAt};

// Base of a model package; `Self` is the package itself, so that each package
// has its own `ErrSyncFail`.
template <typename Self, FixedString Word, PackageOptions Options = PackageOptions{}>
struct ModelPackage {
 private:
  static constexpr size_t kPrefixSize = Word.view().size() + 2;
  static constexpr std::array<char, kPrefixSize> kPrefixChars = [] {
    std::array<char, kPrefixSize> out{};
    size_t at = 0;
    for (char c : Word.view()) out[at++] = c;
    out[at++] = ':';
    out[at++] = ' ';
    return out;
  }();

 public:
  // The package's word ("zorvan"), which also names its database.
  static constexpr std::string_view kWord = Word.view();
  // The prefix of the package's error texts ("zorvan: ").
  static constexpr std::string_view kPrefix{kPrefixChars.data(), kPrefixChars.size()};
  static constexpr bool kHasNewQuery = Options.new_query;
  static constexpr UpdateForm kUpdateForm = Options.update_form;

  // The package's SQL dialect (MySQL: backquotes, "?" placeholders, last insert id).
  static constexpr drivers::Dialect dialect = drivers::kMysqlDialect;

  // "<word>: failed to synchronize data after insert": `Insert` and `Upsert`
  // return it when the last insert id cannot be read. Compare by identity;
  // each package has its own.
  static const Error& ErrSyncFail() {
    static const Error kErr =
        Error::New(std::string(kPrefix) + "failed to synchronize data after insert");
    return kErr;
  }

  // A new query with the package's dialect and `mods` applied in order.
  static queries::Query NewQuery(std::span<const queries::qm::QueryMod> mods = {}) {
    static_assert(Options.new_query,
                  "this package has no NewQuery: declare it without kWithoutNewQuery");
    queries::Query q;
    queries::SetDialect(&q, &dialect);
    q.where.reserve(mods.size());  // most mods add one where item
    queries::qm::Apply(&q, mods);
    return q;
  }
  static queries::Query NewQuery(std::initializer_list<queries::qm::QueryMod> mods) {
    return NewQuery(std::span<const queries::qm::QueryMod>(mods.begin(), mods.size()));
  }

  // The key of an insert or update plan: the selector's kind in decimal, its
  // columns, then "." and the non-zero default columns when there are any
  // ("2valid", "1.app_id", "1").
  // style: contract name
  static std::string makeCacheKey(const quelm::Columns& cols,
                                  const std::vector<std::string>& non_zero_defaults) {
    return MakeCacheKey(cols.Kind, cols.Cols, non_zero_defaults);
  }

  // "INSERT INTO <table> (<insert>) VALUES (?,...) ON DUPLICATE KEY UPDATE
  // `c` = VALUES(`c`),..." or, with no update column, "INSERT IGNORE INTO ...".
  // style: contract name
  static std::string buildUpsertQueryMySQL(const drivers::Dialect& dia, std::string_view table,
                                           const std::vector<std::string>& update,
                                           const std::vector<std::string>& insert) {
    return BuildUpsertQueryMySQL(dia, table, update, insert);
  }

  // Column name -> value, the argument of `UpdateAll`.
  using M = table::M;
};

namespace internal {
template <size_t N>
constexpr bool AllDistinct(const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}
}  // namespace internal

// The tables of one package, in its start-up order.
template <typename... Ds>
struct TableList {
  static_assert(sizeof...(Ds) > 0, "a TableList names at least one table");
  using Package = typename std::tuple_element_t<0, std::tuple<Ds...>>::Package;
  static_assert((std::is_same_v<typename Ds::Package, Package> && ...),
                "every table of a TableList belongs to one package: move the table to its "
                "package's list");
  static constexpr size_t kSize = sizeof...(Ds);

  // Calls f.template operator()<D>() for each table, in list order.
  template <typename F>
  static void ForEach(F&& f) {
    (f.template operator()<Ds>(), ...);
  }

  // The package's start-up: makes `ErrSyncFail`, then prepares each table's
  // mappings and empty plan caches, in list order.
  static void Init() {
    (void)Package::ErrSyncFail();
    (TableModel<Ds>::Init(), ...);
  }

  static_assert(internal::AllDistinct(std::array<std::string_view, kSize>{Ds::kTable...}),
                "a TableList names a table twice: remove the repeat");
};

}  // namespace mallsvc::orm::table
