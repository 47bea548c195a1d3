// Record descriptors: how the runtime reaches the fields of a row record.
//
// A record is a plain struct with one member per column. Its descriptor is a
// struct with the record type and a constexpr tuple of columns (any type with
// `name`, `member` and `has_default`, as `Column` here or the table models'
// `table::Column`), in table order. The templates below take the descriptor
// explicitly (`Bind<ZVCommodityTagTable>(...)`), or find it when the record
// names it as `Descriptor`:
//
//   struct ZVCommodityTagTable;
//   struct ZVCommodityTag {
//     using Descriptor = ZVCommodityTagTable;
//     uint64_t id = 0;
//     std::string name;
//     std::optional<std::string> icon_en;
//   };
//   struct ZVCommodityTagTable {
//     using Record = ZVCommodityTag;
//     static constexpr auto kColumns = std::make_tuple(
//         Column{"id", &ZVCommodityTag::id, true},
//         Column{"name", &ZVCommodityTag::name},
//         Column{"icon_en", &ZVCommodityTag::icon_en});
//   };
//
// A field path is the column's index in `kColumns`; -1 means "no field": the
// cell is read and dropped (writes send NULL for it). `RecordType<D>` gives
// per-column operations by index with no lookup by name.
//
// A member type needs `ScanCell(const Cell&, T*)` (reading), `ToValue(const T&)`
// (writing) and, for `NonZeroDefaultSet`, `IsZeroValue(const T&)`; plain types
// and std::optional have them, orm/types adds the decimals.
#pragma once

#include <fmt/format.h>

#include <array>
#include <boost/core/demangle.hpp>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orm/quelm/executor.h"
#include "orm/quelm/scan.h"
#include "orm/quelm/value.h"
#include "util/error.h"

namespace mallsvc::orm::queries {

using quelm::Value;

// One column of record type R, held in member `member` of type T.
template <typename R, typename T>
struct Column {
  std::string_view name;
  T R::*member;
  bool has_default = false;
};
template <typename R, typename T>
Column(std::string_view, T R::*) -> Column<R, T>;
template <typename R, typename T>
Column(std::string_view, T R::*, bool) -> Column<R, T>;
template <typename R, typename T>
Column(const char*, T R::*) -> Column<R, T>;
template <typename R, typename T>
Column(const char*, T R::*, bool) -> Column<R, T>;

// A descriptor: `Record` and a tuple `kColumns` of `Column<Record, T>`.
template <typename D>
concept RecordDescriptor = requires {
  typename D::Record;
  std::tuple_size<std::remove_cvref_t<decltype(D::kColumns)>>::value;
};

// A record type that names its descriptor.
template <typename R>
concept DescribedRecord = requires {
  typename R::Descriptor;
}
&&RecordDescriptor<typename R::Descriptor>&& std::is_same_v<typename R::Descriptor::Record, R>;

template <DescribedRecord R>
using DescriptorOf = typename R::Descriptor;

// Zero test of a field value: 0, empty text, an empty optional.
template <typename T>
bool IsZeroValue(const T& v) {
  return v == T{};
}
template <typename T>
bool IsZeroValue(const std::optional<T>& v) {
  return !v.has_value();
}

// Per-column operations of a described record, by field path.
template <RecordDescriptor D>
class RecordType {
 public:
  using Record = typename D::Record;
  static constexpr size_t kNumColumns =
      std::tuple_size_v<std::remove_cvref_t<decltype(D::kColumns)>>;
  static_assert(kNumColumns > 0, "a descriptor needs at least one column in kColumns");

  static constexpr std::array<std::string_view, kNumColumns> kNames =
      []<size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, kNumColumns>{std::get<I>(D::kColumns).name...};
  }
  (std::make_index_sequence<kNumColumns>{});
  static constexpr std::array<bool, kNumColumns> kHasDefault =
      []<size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, kNumColumns>{std::get<I>(D::kColumns).has_default...};
  }
  (std::make_index_sequence<kNumColumns>{});

  // Scans `cell` into column `path` of `rec`; path -1 drops the cell.
  static Error Scan(int path, Record& rec, const quelm::Cell& cell) {
    if (path < 0) return Error();
    return kScan[static_cast<size_t>(path)](rec, cell);
  }
  // Scans the current row of `rows`, whose columns are exactly the
  // descriptor's in order, with no call through a table. On an error
  // `*failed` is the column's index.
  static Error ScanInOrder(Record& rec, const quelm::Rows& rows, size_t* failed) {
    return ScanCellsInOrder(rec, rows.Current(), failed);
  }
  // The same for the cells of one row, one per column.
  static Error ScanInOrder(Record& rec, std::span<const quelm::Cell> cells, size_t* failed) {
    return ScanCellsInOrder(rec, cells, failed);
  }
  // True when `paths` are the descriptor's columns in order.
  static bool IsInOrder(const std::vector<int>& paths) {
    if (paths.size() != kNumColumns) return false;
    for (size_t i = 0; i < kNumColumns; ++i) {
      if (paths[i] != static_cast<int>(i)) return false;
    }
    return true;
  }
  // The statement argument of column `path` (NULL for -1).
  static Value ValueOf(int path, const Record& rec) {
    if (path < 0) return Value();
    return kValue[static_cast<size_t>(path)](rec);
  }
  // True when column `path` holds its type's zero value.
  static bool IsZero(int path, const Record& rec) {
    return kIsZero[static_cast<size_t>(path)](rec);
  }
  // The scan destination of column `path` (a throw-away place for -1).
  static quelm::ScanDest Dest(int path, Record& rec) {
    if (path < 0) return quelm::Discarded();
    return kDest[static_cast<size_t>(path)](rec);
  }
  // The type's name, for messages.
  static std::string TypeName() { return boost::core::demangle(typeid(Record).name()); }

 private:
  template <size_t I>
  static Error ScanAt(Record& rec, const quelm::Cell& cell) {
    using quelm::ScanCell;
    return ScanCell(cell, &(rec.*(std::get<I>(D::kColumns).member)));
  }
  template <size_t I>
  static Value ValueAt(const Record& rec) {
    using quelm::ToValue;
    return ToValue(rec.*(std::get<I>(D::kColumns).member));
  }
  template <size_t I>
  static bool IsZeroAt(const Record& rec) {
    return IsZeroValue(rec.*(std::get<I>(D::kColumns).member));
  }
  template <size_t I>
  static quelm::ScanDest DestAt(Record& rec) {
    return quelm::Into(&(rec.*(std::get<I>(D::kColumns).member)));
  }

  // `row[i]` is the cell of column i.
  template <typename Row>
  static Error ScanCellsInOrder(Record& rec, const Row& row, size_t* failed) {
    Error err;
    [&]<size_t... I>(std::index_sequence<I...>) {
      (void)(ScanOneInOrder<I>(rec, row, &err, failed) && ...);
    }
    (std::make_index_sequence<kNumColumns>{});
    return err;
  }

  template <size_t I, typename Row>
  static bool ScanOneInOrder(Record& rec, const Row& row, Error* err, size_t* failed) {
    const quelm::Cell cell = row[I];
    using quelm::ScanCellFast;
    if (ScanCellFast(cell, &(rec.*(std::get<I>(D::kColumns).member)))) [[likely]] {
      return true;
    }
    Error e = ScanAt<I>(rec, cell);
    if (!e) return true;
    *err = std::move(e);
    *failed = I;
    return false;
  }

  using ScanFn = Error (*)(Record&, const quelm::Cell&);
  using ValueFn = Value (*)(const Record&);
  using IsZeroFn = bool (*)(const Record&);
  using DestFn = quelm::ScanDest (*)(Record&);

  static constexpr std::array<ScanFn, kNumColumns> kScan =
      []<size_t... I>(std::index_sequence<I...>) {
    return std::array<ScanFn, kNumColumns>{&ScanAt<I>...};
  }
  (std::make_index_sequence<kNumColumns>{});
  static constexpr std::array<ValueFn, kNumColumns> kValue =
      []<size_t... I>(std::index_sequence<I...>) {
    return std::array<ValueFn, kNumColumns>{&ValueAt<I>...};
  }
  (std::make_index_sequence<kNumColumns>{});
  static constexpr std::array<IsZeroFn, kNumColumns> kIsZero =
      []<size_t... I>(std::index_sequence<I...>) {
    return std::array<IsZeroFn, kNumColumns>{&IsZeroAt<I>...};
  }
  (std::make_index_sequence<kNumColumns>{});
  static constexpr std::array<DestFn, kNumColumns> kDest =
      []<size_t... I>(std::index_sequence<I...>) {
    return std::array<DestFn, kNumColumns>{&DestAt<I>...};
  }
  (std::make_index_sequence<kNumColumns>{});
};

// Column names of a described record, as lists made once.
template <RecordDescriptor D>
const std::vector<std::string>& AllColumns() {
  static const std::vector<std::string> kList = [] {
    std::vector<std::string> out;
    for (std::string_view n : RecordType<D>::kNames) out.emplace_back(n);
    return out;
  }();
  return kList;
}
// The columns with a database default, in table order.
template <RecordDescriptor D>
const std::vector<std::string>& ColumnsWithDefault() {
  static const std::vector<std::string> kList = [] {
    std::vector<std::string> out;
    for (size_t i = 0; i < RecordType<D>::kNumColumns; ++i) {
      if (RecordType<D>::kHasDefault[i]) out.emplace_back(RecordType<D>::kNames[i]);
    }
    return out;
  }();
  return kList;
}
// The columns without a database default, in table order.
template <RecordDescriptor D>
const std::vector<std::string>& ColumnsWithoutDefault() {
  static const std::vector<std::string> kList = [] {
    std::vector<std::string> out;
    for (size_t i = 0; i < RecordType<D>::kNumColumns; ++i) {
      if (!RecordType<D>::kHasDefault[i]) out.emplace_back(RecordType<D>::kNames[i]);
    }
    return out;
  }();
  return kList;
}

// Column name -> field path.
using StructMapping = std::map<std::string, int, std::less<>>;

// The field map of a described record: each column name to its index (a later
// column of the same name replaces an earlier one).
template <RecordDescriptor D>
StructMapping MakeStructMapping() {
  StructMapping m;
  for (size_t i = 0; i < RecordType<D>::kNumColumns; ++i) {
    m.insert_or_assign(std::string(RecordType<D>::kNames[i]), static_cast<int>(i));
  }
  return m;
}

// One field path per column, in column order: the exact name's entry, else
// the first entry whose key ends with "." and the name, else -1. Never fails.
std::vector<int> BindMapping(const StructMapping& mapping, std::span<const std::string> columns);

// The scan destinations of `paths` in `rec` (a record of descriptor D), in
// path order (-1: throw-away).
template <RecordDescriptor D>
std::vector<quelm::ScanDest> PtrsFromMapping(typename D::Record& rec, std::span<const int> paths) {
  std::vector<quelm::ScanDest> out;
  out.reserve(paths.size());
  for (int p : paths) out.push_back(RecordType<D>::Dest(p, rec));
  return out;
}
template <DescribedRecord R>
std::vector<quelm::ScanDest> PtrsFromMapping(R& rec, std::span<const int> paths) {
  return PtrsFromMapping<DescriptorOf<R>>(rec, paths);
}

// The values of `paths` in `rec`, in path order (-1: NULL).
template <RecordDescriptor D>
std::vector<Value> ValuesFromMapping(const typename D::Record& rec, std::span<const int> paths) {
  std::vector<Value> out;
  out.reserve(paths.size());
  for (int p : paths) out.push_back(RecordType<D>::ValueOf(p, rec));
  return out;
}
template <DescribedRecord R>
std::vector<Value> ValuesFromMapping(const R& rec, std::span<const int> paths) {
  return ValuesFromMapping<DescriptorOf<R>>(rec, paths);
}

// The entries of `columns`, in order, whose field in `rec` does not hold its
// type's zero value (an optional holding 0 or "" counts as set; a decimal
// holding no number as zero). Throws Panic("could not find field name %s in
// type %T") for a column that no field of the record carries.
template <RecordDescriptor D>
std::vector<std::string> NonZeroDefaultSet(const std::vector<std::string>& columns,
                                           const typename D::Record& rec) {
  using Type = RecordType<D>;
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const std::string& col : columns) {
    int path = -1;
    for (size_t i = 0; i < Type::kNumColumns; ++i) {
      if (Type::kNames[i] == col) {
        path = static_cast<int>(i);
        break;
      }
    }
    if (path < 0) {
      throw Panic(fmt::format("could not find field name {} in type {}", col, Type::TypeName()));
    }
    if (!Type::IsZero(path, rec)) out.push_back(col);
  }
  return out;
}
template <DescribedRecord R>
std::vector<std::string> NonZeroDefaultSet(const std::vector<std::string>& columns, const R& rec) {
  return NonZeroDefaultSet<DescriptorOf<R>>(columns, rec);
}

}  // namespace mallsvc::orm::queries
