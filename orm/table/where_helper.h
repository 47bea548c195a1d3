// Where helpers: one per column of a table, holding its qualified name
// ("`zv_commodity_tag`.`id`"), making query mods that compare the column.
//
//   ZVCommodityTags({ZVCommodityTagWhere[&ZVCommodityTag::ID].IN({4, 9})}).All(ctx, db);
//   // ... WHERE (`zv_commodity_tag`.`id` IN (?,?)) with the arguments 4 and 9
//
// Helpers of nullable columns (std::optional) only carry the name.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orm/quelm/value.h"
#include "orm/queries/qm/qm.h"
#include "orm/queries/qmhelper/qmhelper.h"
#include "orm/table/descriptor.h"

namespace mallsvc::orm::table {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct WhereHelper {
  std::string_view field;  // the qualified column name

  // "<field> <op> ?" with `v` as the one argument.
  queries::qmhelper::WhereQueryMod EQ(const T& v) const requires(!IsOptional<T>::value) {
    return Compare("=", v);
  }
  queries::qmhelper::WhereQueryMod LT(const T& v) const requires(!IsOptional<T>::value) {
    return Compare("<", v);
  }
  queries::qmhelper::WhereQueryMod LTE(const T& v) const requires(!IsOptional<T>::value) {
    return Compare("<=", v);
  }
  queries::qmhelper::WhereQueryMod GT(const T& v) const requires(!IsOptional<T>::value) {
    return Compare(">", v);
  }
  queries::qmhelper::WhereQueryMod GTE(const T& v) const requires(!IsOptional<T>::value) {
    return Compare(">=", v);
  }

  // "<field> IN ?" with the values in order (duplicates kept); an empty list
  // matches no row.
  queries::qm::QueryMod IN(const std::vector<T>& values) const requires std::integral<T> {
    std::vector<quelm::Value> args;
    args.reserve(values.size());
    for (const T& v : values) args.emplace_back(v);
    return queries::qm::WhereIn(std::string(field) + " IN ?", std::move(args));
  }

 private:
  queries::qmhelper::WhereQueryMod Compare(std::string_view op, const T& v) const {
    using quelm::ToValue;
    return queries::qmhelper::Where(field, op, ToValue(v));
  }
};

// The where helper of the column held by `member` of table D's record:
//   WhereOf<ZVCommodityTagTable>(&ZVCommodityTag::ID)  // WhereHelper<uint64_t>
// A member that holds no column fails the build.
template <typename D, typename T>
constexpr WhereHelper<T> WhereOf(T D::Record::*member) {
  static_assert(OpsOf<D>().query,
                "this table has no query type, so no where helpers: leave kOps.query at true");
  return WhereHelper<T>{QualifiedNames<D>::kNames[IndexOfMember<D>(member)]};
}

// The where helpers of table D: one per column, found at compile time by the
// record member that holds the column, of that member's type. A table's set
// is one constant, so that its columns are named only in its descriptor:
//   inline constexpr orm::table::WhereSet<ZVCommodityTagTable> ZVCommodityTagWhere{};
//   ZVCommodityTagWhere[&ZVCommodityTag::ID].IN({4, 9})  // WhereHelper<uint64_t>
//   ZVCommodityTagWhere[&ZVCommodityTag::ID].field       // "`zv_commodity_tag`.`id`"
// A member that holds no column fails the build.
template <typename D>
struct WhereSet {
  template <typename T>
  consteval WhereHelper<T> operator[](T D::Record::*member) const {
    return WhereOf<D>(member);
  }
};

}  // namespace mallsvc::orm::table
