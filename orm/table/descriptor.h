// Table descriptors: the compile-time description of one table that the
// table-model template (orm/table/table_model.h) turns into its model.
//
// A descriptor is a struct with the record type, the model package, the table
// and record names, the columns (name, record member, whether the database
// has a default) in table order, the key column, the columns an upsert can
// conflict on, and the optional operations and variants of the table:
//
//   struct ZVCommodityTagTable {
//     using Record = ZVCommodityTag;
//     using Package = zorvan::Package;
//     static constexpr std::string_view kTable = "zv_commodity_tag";
//     static constexpr std::string_view kRecord = "ZVCommodityTag";
//     static constexpr auto kColumns = std::make_tuple(
//         Col("id", &ZVCommodityTag::ID, kDefault), Col("name", &ZVCommodityTag::Name), ...);
//     static constexpr std::string_view kKey = "id";
//     static constexpr std::array<std::string_view, 1> kUnique{"id"};
//     static constexpr Ops kOps{.slice = false};               // optional
//     static constexpr KeyForm kKeyForm = KeyForm::kGenerated;  // optional
//     static constexpr UpdateForm kUpdateForm = UpdateForm::kPlain;  // optional
//   };
//
// A record field of a nullable column is a std::optional.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orm/drivers/dialect.h"
#include "util/error.h"

namespace mallsvc::orm::table {

// One column: its name, the record member holding it, and whether the
// database fills it when an insert does not send it.
template <typename R, typename T>
struct Column {
  using Record = R;
  using Type = T;
  std::string_view name;
  T R::*member;
  bool has_default;
};

inline constexpr bool kDefault = true;

template <typename R, typename T>
constexpr Column<R, T> Col(std::string_view name, T R::*member, bool has_default = false) {
  return Column<R, T>{name, member, has_default};
}

// Operations a table offers beyond the single-row ones and `All`.
struct Ops {
  bool one = false;    // `One` of the query type
  bool count = false;  // `Count` of the query type
  bool slice = false;  // `UpdateAll`, `DeleteAll`, `ReloadAll` of the record list
};

// Generated: the database makes the key on insert (last insert id read).
// Caller: the caller sets the key; no last insert id is read.
enum class KeyForm { kGenerated, kCaller };
// Plain: `Update` sets the selector's columns. CreatedAt: a non-whitelist
// update never sets `created_at`.
enum class UpdateForm { kPlain, kCreatedAt };

// A model package: the prefix of its error texts ("zorvan: "), its dialect,
// its `ErrSyncFail`, its `NewQuery`, cache-key and upsert builders.
template <typename P>
concept PackageDescriptor = requires {
  { P::kPrefix } -> std::convertible_to<std::string_view>;
  { P::Dialect() } -> std::same_as<const drivers::Dialect&>;
  { P::ErrSyncFail() } -> std::same_as<const Error&>;
};

template <typename D>
concept TableDescriptor = requires {
  typename D::Record;
  typename D::Package;
  { D::kTable } -> std::convertible_to<std::string_view>;
  { D::kRecord } -> std::convertible_to<std::string_view>;
  { D::kKey } -> std::convertible_to<std::string_view>;
  D::kColumns;
  D::kUnique;
}
&&PackageDescriptor<typename D::Package>;

// --- compile-time views of a descriptor ---

template <typename D>
inline constexpr size_t kNumColumns = std::tuple_size_v<std::remove_cvref_t<decltype(D::kColumns)>>;

template <typename D, size_t I>
using ColumnAt = std::tuple_element_t<I, std::remove_cvref_t<decltype(D::kColumns)>>;

// The value type of column I.
template <typename D, size_t I>
using ColumnType = typename ColumnAt<D, I>::Type;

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

template <typename D>
constexpr UpdateForm UpdateFormOf() {
  if constexpr (requires { D::kUpdateForm; }) {
    return D::kUpdateForm;
  } else {
    return UpdateForm::kPlain;
  }
}

template <typename D>
constexpr Ops OpsOf() {
  if constexpr (requires { D::kOps; }) {
    return D::kOps;
  } else {
    return Ops{};
  }
}

// Index of the column named `name`, or -1.
template <typename D>
constexpr int ColumnIndex(std::string_view name) {
  int found = -1;
  ForEachColumn<D>([&]<size_t I>(const auto& col) {
    if (found < 0 && col.name == name) found = static_cast<int>(I);
  });
  return found;
}

// Index of the key column.
template <typename D>
inline constexpr size_t kKeyIndex = static_cast<size_t>(ColumnIndex<D>(D::kKey));

// The column names, all or those with (without) a database default, in table order.
template <typename D>
constexpr auto AllColumnNames() {
  std::array<std::string_view, kNumColumns<D>> out{};
  ForEachColumn<D>([&]<size_t I>(const auto& col) { out[I] = col.name; });
  return out;
}

template <typename D>
constexpr size_t CountDefaults(bool with) {
  size_t n = 0;
  ForEachColumn<D>([&]<size_t I>(const auto& col) { n += col.has_default == with ? 1 : 0; });
  return n;
}

template <typename D, bool kWith>
constexpr auto DefaultColumnNames() {
  std::array<std::string_view, CountDefaults<D>(kWith)> out{};
  size_t n = 0;
  ForEachColumn<D>([&]<size_t I>(const auto& col) {
    if (col.has_default == kWith) out[n++] = col.name;
  });
  return out;
}

// "`table`.`column`" of every column, in static storage.
template <typename D>
struct QualifiedNames {
  static constexpr size_t Length() {
    size_t n = 0;
    ForEachColumn<D>([&]<size_t I>(const auto& col) {
      n += std::string_view(D::kTable).size() + col.name.size() + 5;
    });
    return n;
  }
  static constexpr std::array<char, Length()> Build() {
    std::array<char, Length()> buf{};
    size_t at = 0;
    auto put = [&](std::string_view s) {
      for (char c : s) buf[at++] = c;
    };
    ForEachColumn<D>([&]<size_t I>(const auto& col) {
      put("`");
      put(D::kTable);
      put("`.`");
      put(col.name);
      put("`");
    });
    return buf;
  }
  static constexpr std::array<char, Length()> kBuf = Build();
  static constexpr std::array<std::string_view, kNumColumns<D>> Views() {
    std::array<std::string_view, kNumColumns<D>> out{};
    size_t at = 0;
    ForEachColumn<D>([&]<size_t I>(const auto& col) {
      size_t len = std::string_view(D::kTable).size() + col.name.size() + 5;
      out[I] = std::string_view(kBuf.data() + at, len);
      at += len;
    });
    return out;
  }
  static constexpr std::array<std::string_view, kNumColumns<D>> kNames = Views();
};

// Index of the column held by `member`; fails to compile (in a constant
// expression) when no column holds it.
template <typename D, typename T>
constexpr size_t IndexOfMember(T D::Record::*member) {
  int found = -1;
  ForEachColumn<D>([&]<size_t I>(const auto& col) {
    if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(col)>::Type, T>) {
      if (found < 0 && col.member == member) found = static_cast<int>(I);
    }
  });
  if (found < 0) throw "member is not a column of the table";
  return static_cast<size_t>(found);
}

}  // namespace mallsvc::orm::table
