// The where mod of the generated where helpers.
//
//   qmhelper::Where("`zv_commodity_tag`.`id`", "=", uint64_t{7})
//   // adds the where item "`zv_commodity_tag`.`id` = ?" with the argument 7
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orm/queries/query.h"

namespace mallsvc::orm::queries::qmhelper {

// A normal where item: `Clause` with its "?" placeholders bound to `Args`.
struct WhereQueryMod {
  std::string Clause;
  std::vector<Value> Args;

  // Appends the item, joined with AND.
  void Apply(Query* q) const;
};

// The item "<column> <op> ?" with the one argument `value`; `column` is taken
// as given (the where helpers pass it quoted, "`table`.`column`").
WhereQueryMod Where(std::string_view column, std::string_view op, Value value);

}  // namespace mallsvc::orm::queries::qmhelper
