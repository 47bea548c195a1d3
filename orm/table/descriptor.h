// Table descriptors: the compile-time description of one table that the
// table-model template (orm/table/table_model.h) turns into its model.
//
// A table descriptor is a record descriptor (orm/queries/record.h: the record
// type and its columns in table order) plus the model package, the table and
// record names, the key column, the columns an upsert can conflict on, and
// the optional operations and variants of the table. Deriving from
// `Table<Record, Package>` gives `Record`, `Package`, `T` (the record),
// `Column` and `kDefault`:
//
//   struct ZVCommodityTagTable : orm::table::Table<ZVCommodityTag, Package> {
//     static constexpr std::string_view kTable = "zv_commodity_tag";
//     static constexpr std::string_view kRecord = "ZVCommodityTag";
//     static constexpr auto kColumns = std::make_tuple(
//         Column{"id", &T::ID, kDefault}, Column{"name", &T::Name}, ...);
//     static constexpr std::string_view kKey = "id";
//     static constexpr std::array<std::string_view, 2> kUnique{"id", "cid"};  // optional
//     static constexpr Ops kOps{.slice = true};                              // optional
//     static constexpr KeyForm kKeyForm = KeyForm::kCaller;                   // optional
//     static constexpr UpdateForm kUpdateForm = UpdateForm::kCreatedAt;       // optional
//     static constexpr bool kNarrow = true;                                   // optional
//   };
//
// `kUnique` (the columns an upsert can conflict on) defaults to the key
// alone; when given it starts with the key. `kUpdateForm` defaults to the
// package's. `kNarrow` tells the schema check that the live table may have
// more columns after these, each with a default. A record field of a nullable
// column is a std::optional.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orm/drivers/dialect.h"
#include "orm/quelm/columns.h"
#include "orm/queries/qm/qm.h"
#include "orm/queries/query.h"
#include "orm/queries/record.h"
#include "util/error.h"

namespace mallsvc::orm::table {

using queries::Column;

// The has-default flag of a `Column`: the database fills the column when an
// insert does not send it.
inline constexpr bool kDefault = true;

// Operations a table offers beyond the single-row ones (find, `Reload`,
// `Insert`, `Update`, `Upsert`, `Delete`).
struct Ops {
  bool query = true;   // the query type, the query constructor and the where helpers
  bool all = true;     // `All` of the query type
  bool one = false;    // `One` of the query type
  bool count = false;  // `Count` of the query type
  bool slice = false;  // `UpdateAll`, `DeleteAll`, `ReloadAll` of the record list
};

// Generated: the database makes the key on insert (last insert id read).
// Caller: the caller sets the key; no last insert id is read.
enum class KeyForm { kGenerated, kCaller };
// Plain: `Update` sets the selector's columns. CreatedAt: an update with any
// selector but a whitelist never sets `created_at`.
enum class UpdateForm { kPlain, kCreatedAt };

// A model package (orm/table/package.h): the prefix of its error texts
// ("zorvan: "), its dialect, its `ErrSyncFail`, its cache-key and upsert
// builders, whether it has `NewQuery` and its update form.
template <typename P>
concept PackageDescriptor = requires(const quelm::Columns& cols,
                                     const std::vector<std::string>& names) {
  { P::kPrefix } -> std::convertible_to<std::string_view>;
  { P::dialect } -> std::convertible_to<const drivers::Dialect&>;
  { P::ErrSyncFail() } -> std::same_as<const Error&>;
  { P::makeCacheKey(cols, names) } -> std::same_as<std::string>;
  {
    P::buildUpsertQueryMySQL(P::dialect, std::string_view(), names, names)
    } -> std::same_as<std::string>;
  { P::kHasNewQuery } -> std::convertible_to<bool>;
  { P::kUpdateForm } -> std::convertible_to<UpdateForm>;
};

template <typename D>
concept TableDescriptor = queries::RecordDescriptor<D> && requires {
  typename D::Package;
  { D::kTable } -> std::convertible_to<std::string_view>;
  { D::kRecord } -> std::convertible_to<std::string_view>;
  { D::kKey } -> std::convertible_to<std::string_view>;
} && PackageDescriptor<typename D::Package>;

// Base of a table descriptor: the record, the package and the spelling of
// the column list.
template <typename R, typename P>
struct Table {
  using Record = R;
  using Package = P;
  using T = R;
  // One column of the record: Column{"id", &T::ID, kDefault}. A class
  // template with its own deduction guides rather than an alias, so that
  // clang deduces `F` too.
  template <typename F>
  struct Column : queries::Column<R, F> {
    constexpr Column(std::string_view name, F R::*member, bool has_default = false)
        : queries::Column<R, F>{name, member, has_default} {}
  };
  template <typename F>
  Column(const char*, F R::*) -> Column<F>;
  template <typename F>
  Column(const char*, F R::*, bool) -> Column<F>;
  static constexpr bool kDefault = true;
  using Ops = table::Ops;
  using KeyForm = table::KeyForm;
  using UpdateForm = table::UpdateForm;
};

// --- compile-time views of a descriptor ---

template <typename D>
inline constexpr size_t kNumColumns = queries::RecordType<D>::kNumColumns;

template <typename M>
struct MemberType;
template <typename R, typename T>
struct MemberType<T R::*> {
  using type = T;
};

// The value type of column I.
template <typename D, size_t I>
using ColumnType = typename MemberType<decltype(std::get<I>(D::kColumns).member)>::type;

// Calls f.template operator()<I>(column) for every column, in table order.
template <typename D, typename F>
constexpr void ForEachColumn(F&& f) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (f.template operator()<I>(std::get<I>(D::kColumns)), ...);
  }
  (std::make_index_sequence<kNumColumns<D>>{});
}

// Calls f.template operator()<I>(column) for column `index` (a runtime index).
template <typename D, typename F>
constexpr void VisitColumn(size_t index, F&& f) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)((I == index ? (f.template operator()<I>(std::get<I>(D::kColumns)), true) : false) ||
           ...);
  }
  (std::make_index_sequence<kNumColumns<D>>{});
}

template <typename D>
constexpr KeyForm KeyFormOf() {
  if constexpr (requires { D::kKeyForm; }) {
    return D::kKeyForm;
  } else {
    return KeyForm::kGenerated;
  }
}

// The table's update form; the package's unless the table names its own.
template <typename D>
constexpr UpdateForm UpdateFormOf() {
  if constexpr (requires { D::kUpdateForm; }) {
    return D::kUpdateForm;
  } else {
    return D::Package::kUpdateForm;
  }
}

// The table's operations; without `kOps`, the defaults, with no query type
// in a package without `NewQuery`.
template <typename D>
constexpr Ops OpsOf() {
  if constexpr (requires { D::kOps; }) {
    return D::kOps;
  } else {
    return Ops{.query = D::Package::kHasNewQuery};
  }
}

// True when the live table may have more columns after the descriptor's,
// each with a default.
template <typename D>
constexpr bool IsNarrow() {
  if constexpr (requires { D::kNarrow; }) {
    return D::kNarrow;
  } else {
    return false;
  }
}

// The columns an upsert can conflict on: `kUnique`, or the key alone.
template <typename D>
constexpr auto UniqueOf() {
  if constexpr (requires { D::kUnique.size(); }) {
    return D::kUnique;
  } else {
    return std::array<std::string_view, 1>{D::kKey};
  }
}

// The first N columns of the column list `columns` (a tuple of `Column`), for
// a narrow view of a table whose record reads only those:
//   static constexpr auto kColumns = FirstColumns<48>(ZVCommodityTable::kColumns);
template <size_t N, typename Columns>
constexpr auto FirstColumns(const Columns& columns) {
  static_assert(N <= std::tuple_size_v<Columns>, "a narrow view has at most the table's columns");
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return std::make_tuple(std::get<I>(columns)...);
  }
  (std::make_index_sequence<N>{});
}

// Index of the column named `name`, or -1.
template <typename D>
constexpr int ColumnIndex(std::string_view name) {
  const auto& names = queries::RecordType<D>::kNames;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Index of the key column.
template <typename D>
inline constexpr size_t kKeyIndex = [] {
  constexpr int i = ColumnIndex<D>(D::kKey);
  static_assert(i >= 0, "kKey must name a column of kColumns");
  return static_cast<size_t>(i);
}();

// The value type of the key column.
template <typename D>
using KeyType = ColumnType<D, kKeyIndex<D>>;

// "`table`.`column`" of every column, in static storage.
template <typename D>
struct QualifiedNames {
  static constexpr size_t Length(std::string_view column) {
    return std::string_view(D::kTable).size() + column.size() + 5;
  }
  static constexpr size_t TotalLength() {
    size_t n = 0;
    for (std::string_view name : queries::RecordType<D>::kNames) n += Length(name);
    return n;
  }
  static constexpr std::array<char, TotalLength()> kBuf = [] {
    std::array<char, TotalLength()> buf{};
    size_t at = 0;
    auto put = [&](std::string_view s) {
      for (char c : s) buf[at++] = c;
    };
    for (std::string_view name : queries::RecordType<D>::kNames) {
      put("`");
      put(D::kTable);
      put("`.`");
      put(name);
      put("`");
    }
    return buf;
  }();
  static constexpr std::array<std::string_view, kNumColumns<D>> kNames = [] {
    std::array<std::string_view, kNumColumns<D>> out{};
    size_t at = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      size_t len = Length(queries::RecordType<D>::kNames[i]);
      out[i] = std::string_view(kBuf.data() + at, len);
      at += len;
    }
    return out;
  }();
};

namespace internal {
// Not constexpr: reaching it in a constant expression fails the build.
inline size_t NotAColumn() { return static_cast<size_t>(-1); }
}  // namespace internal

// Index of the column held by `member`; used in a constant expression, a
// member that holds no column fails the build.
template <typename D, typename T>
constexpr size_t IndexOfMember(T D::Record::*member) {
  size_t found = kNumColumns<D>;
  ForEachColumn<D>([&]<size_t I>(const auto& col) {
    if constexpr (std::is_same_v<ColumnType<D, I>, T>) {
      if (found == kNumColumns<D> && col.member == member) found = I;
    }
  });
  return found < kNumColumns<D> ? found : internal::NotAColumn();
}

// The name of the column held by `member` ("valid"); used in a constant
// expression, a member that holds no column fails the build.
template <typename D, typename T>
constexpr std::string_view NameOf(T D::Record::*member) {
  return queries::RecordType<D>::kNames[IndexOfMember<D>(member)];
}

// The plain column names of table D, found at compile time by the record
// member that holds the column, for select lists, orders and whitelists:
//   inline constexpr orm::table::ColumnNames<ZVCommodityPurchaseOrderContentTable>
//       ZVCommodityPurchaseOrderContentColumns{};
//   ZVCommodityPurchaseOrderContentColumns[&ZVCommodityPurchaseOrderContent::Valid]  // "valid"
template <typename D>
struct ColumnNames {
  template <typename T>
  consteval std::string_view operator[](T D::Record::*member) const {
    return NameOf<D>(member);
  }
};

// --- descriptor checks (TableModel asserts them) ---

// True when no two columns have one name.
template <typename D>
constexpr bool ColumnNamesAreDistinct() {
  const auto& names = queries::RecordType<D>::kNames;
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}

// True when no two columns are held by one record member.
template <typename D>
constexpr bool ColumnMembersAreDistinct() {
  bool distinct = true;
  ForEachColumn<D>([&]<size_t I>(const auto& col) {
    if (IndexOfMember<D>(col.member) != I) distinct = false;
  });
  return distinct;
}

// True when every unique column is a column, none repeats, and the key comes first.
template <typename D>
constexpr bool UniqueColumnsAreValid() {
  constexpr auto unique = UniqueOf<D>();
  if (unique.size() == 0 || unique[0] != D::kKey) return false;
  for (size_t i = 0; i < unique.size(); ++i) {
    if (ColumnIndex<D>(unique[i]) < 0) return false;
    for (size_t j = i + 1; j < unique.size(); ++j) {
      if (unique[i] == unique[j]) return false;
    }
  }
  return true;
}

}  // namespace mallsvc::orm::table
