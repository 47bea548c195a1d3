// Compares a table descriptor with the table's definition in a live database
// (information_schema), so that the model and the schema cannot drift apart.
//
//   Result<std::vector<std::string>> diff =
//       SchemaMismatches<ZVCommodityTagTable>(ctx, db, "zorvan");
//   // empty when names, order, nullability, signedness, integer widths,
//   // defaults, the key and the unique columns agree
//   Result<std::vector<std::string>> all = SchemaMismatches<zorvan::Tables>(ctx, db);
//
// A descriptor with `kNarrow` models the first columns of a wider table: the
// live table may have more columns after them, each with a default.
//
// Used by the database tests of the model packages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orm/quelm/executor.h"
#include "orm/table/descriptor.h"
#include "orm/types/decimal.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::orm::table {
namespace schema_internal {

struct LiveColumn {
  std::string name;
  bool nullable = false;
  std::string data_type;    // "bigint", "varchar", ...
  std::string column_type;  // "bigint(20) unsigned", ...
  bool has_default = false;
  std::string key;  // "PRI", "UNI", "MUL" or ""
};

template <typename T>
struct Nullable : std::false_type {
  using Inner = T;
};
template <typename T>
struct Nullable<std::optional<T>> : std::true_type {
  using Inner = T;
};
template <>
struct Nullable<types::NullDecimal> : std::true_type {
  using Inner = types::NullDecimal;
};

// The SQL data types that hold a field of type T; empty when any may.
template <typename T>
std::vector<std::string_view> DataTypesFor() {
  if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t>) {
    return {"tinyint"};
  } else if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, uint16_t>) {
    return {"smallint"};
  } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>) {
    return {"int", "mediumint"};
  } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
    return {"bigint"};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {"char", "varchar", "tinytext", "text", "mediumtext", "longtext"};
  } else if constexpr (std::is_same_v<T, types::Decimal> || std::is_same_v<T, types::NullDecimal>) {
    return {"decimal"};
  } else {
    return {};
  }
}

Result<std::vector<LiveColumn>> ReadLiveColumns(const Context& ctx, quelm::ContextExecutor& exec,
                                                std::string_view database, std::string_view table);

}  // namespace schema_internal

// The differences between descriptor D and the live table `database`.`D::kTable`,
// one text per difference; an error when the definition cannot be read.
template <TableDescriptor D>
Result<std::vector<std::string>> SchemaMismatches(const Context& ctx, quelm::ContextExecutor& exec,
                                                  std::string_view database) {
  using schema_internal::LiveColumn;
  Result<std::vector<LiveColumn>> live =
      schema_internal::ReadLiveColumns(ctx, exec, database, D::kTable);
  if (!live.ok()) return live.error();
  std::vector<std::string> diff;
  const std::string table(D::kTable);
  // A narrow model may leave out trailing live columns that have a default.
  size_t live_columns = live->size();
  if constexpr (IsNarrow<D>()) {
    while (live_columns > kNumColumns<D> && (*live)[live_columns - 1].has_default) --live_columns;
  }
  if (live_columns != kNumColumns<D>) {
    diff.push_back(table + ": " + std::to_string(live->size()) + " columns in the database, " +
                   std::to_string(kNumColumns<D>) + " in the model");
  }
  ForEachColumn<D>([&]<size_t I>(const auto& col) {
    using Field = ColumnType<D, I>;
    using Inner = typename schema_internal::Nullable<Field>::Inner;
    const std::string name(col.name);
    if (I >= live->size()) return;
    const LiveColumn& lc = (*live)[I];
    if (lc.name != name) {
      diff.push_back(table + ": column " + std::to_string(I + 1) + " is " + lc.name +
                     " in the database, " + name + " in the model");
      return;
    }
    if (lc.nullable != schema_internal::Nullable<Field>::value) {
      diff.push_back(table + "." + name + ": nullable " +
                     (lc.nullable ? "in the database" : "in the model"));
    }
    if constexpr (std::is_integral_v<Inner>) {
      const bool live_unsigned = lc.column_type.find("unsigned") != std::string::npos;
      if (live_unsigned != std::is_unsigned_v<Inner>) {
        diff.push_back(table + "." + name + ": unsigned " +
                       (live_unsigned ? "in the database" : "in the model"));
      }
    }
    std::vector<std::string_view> types = schema_internal::DataTypesFor<Inner>();
    bool type_ok = types.empty();
    for (std::string_view t : types) type_ok = type_ok || lc.data_type == t;
    if (!type_ok) {
      diff.push_back(table + "." + name + ": type " + lc.column_type +
                     " in the database does not hold the model's field");
    }
    if (lc.has_default != col.has_default) {
      diff.push_back(table + "." + name + ": default " +
                     (lc.has_default ? "in the database" : "in the model"));
    }
    if (col.name == D::kKey && lc.key != "PRI") {
      diff.push_back(table + "." + name + ": the model's key is not the primary key");
    }
    for (std::string_view u : UniqueOf<D>()) {
      if (u == col.name && lc.key != "PRI" && lc.key != "UNI") {
        diff.push_back(table + "." + name + ": unique in the model, not in the database");
      }
    }
  });
  for (std::string_view u : UniqueOf<D>()) {
    if (ColumnIndex<D>(u) < 0)
      diff.push_back(table + ": unique column " + std::string(u) + " is no column");
  }
  return diff;
}

// The differences of every table of a package's `TableList` (orm/table/package.h),
// in list order, against the package's database (named by its word).
template <typename Tables>
Result<std::vector<std::string>> SchemaMismatches(const Context& ctx,
                                                  quelm::ContextExecutor& exec) {
  std::vector<std::string> diff;
  Error failed;
  Tables::ForEach([&]<typename D>() {
    if (!failed.ok()) return;
    Result<std::vector<std::string>> one = SchemaMismatches<D>(ctx, exec, Tables::Package::kWord);
    if (!one.ok()) {
      failed = one.error();
      return;
    }
    diff.insert(diff.end(), one->begin(), one->end());
  });
  if (!failed.ok()) return failed;
  return diff;
}

}  // namespace mallsvc::orm::table
