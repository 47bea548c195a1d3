// Where helpers: one per column of a table, holding its qualified name
// ("`zv_commodity_tag`.`id`"), making query mods that compare the column.
//
//   ZVCommodityTags({ZVCommodityTagWhere.ID.IN({4, 9})}).All(ctx, db);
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
//   whereHelperuint ID = WhereOf<ZVCommodityTagTable>(&ZVCommodityTag::ID);
// A member that holds no column, or a helper of another type, fails the build.
template <typename D, typename T>
constexpr WhereHelper<T> WhereOf(T D::Record::*member) {
  return WhereHelper<T>{QualifiedNames<D>::kNames[IndexOfMember<D>(member)]};
}

}  // namespace mallsvc::orm::table
