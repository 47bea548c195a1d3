// Query mods: small values that shape a `Query` when applied, in order.
//
//   Query q;
//   SetDialect(&q, &drivers::kMysqlDialect);
//   qm::Apply(&q, {qm::Select("sum(join_num) as join_num", "cid"),
//                  qm::WhereIn("`zv_commodity_purchase_order`.`cid` IN ?", ids),
//                  qm::GroupBy("cid"), qm::From("`zv_commodity_purchase_order`")});
//
// `QueryMod` holds any value with `void Apply(Query*) const` (the mods below,
// `qmhelper::WhereQueryMod`, a table model's own mods); it is cheap to copy.
// Clause texts are written into the statement unchanged: never put a value
// into one, pass it as an argument.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "orm/quelm/value.h"
#include "orm/queries/qmhelper/qmhelper.h"
#include "orm/queries/query.h"

namespace mallsvc::orm::queries::qm {

class QueryMod {
 public:
  template <typename M>
  requires(!std::same_as<std::decay_t<M>, QueryMod> &&
           requires(const std::decay_t<M>& m, Query* q) { m.Apply(q); })
      QueryMod(M&& mod)  // NOLINT: implicit by design
      : impl_(std::make_shared<Model<std::decay_t<M>>>(std::forward<M>(mod))) {}

  void Apply(Query* q) const { impl_->Apply(q); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void Apply(Query* q) const = 0;
  };
  template <typename M>
  struct Model final : Concept {
    explicit Model(M m) : mod(std::move(m)) {}
    void Apply(Query* q) const override { mod.Apply(q); }
    M mod;
  };
  std::shared_ptr<const Concept> impl_;
};

using QueryMods = std::vector<QueryMod>;

// Applies `mods` to `q` one after the other, in order.
void Apply(Query* q, std::span<const QueryMod> mods);
inline void Apply(Query* q, std::initializer_list<QueryMod> mods) {
  Apply(q, std::span<const QueryMod>(mods.begin(), mods.size()));
}

namespace internal {
// True for a single argument that is already a list of values.
template <typename... A>
inline constexpr bool kIsValueList = sizeof...(A) == 1 &&
                                     (std::same_as<std::decay_t<A>, std::vector<Value>> && ...);
template <typename... A>
inline constexpr bool kIsModList = sizeof...(A) == 1 &&
                                   (std::same_as<std::decay_t<A>, std::vector<QueryMod>> && ...);
}  // namespace internal

// --- the mods ---

struct SelectQueryMod {
  std::vector<std::string> columns;
  void Apply(Query* q) const { AppendSelect(q, columns); }
};
struct FromQueryMod {
  std::string from;
  void Apply(Query* q) const { AppendFrom(q, from); }
};
struct WhereInQueryMod {
  std::string clause;
  std::vector<Value> args;
  bool not_in = false;
  void Apply(Query* q) const;
};
struct ExprMod {
  std::vector<QueryMod> mods;
  void Apply(Query* q) const;
};
struct Or2QueryMod {
  QueryMod inner;
  void Apply(Query* q) const;
};
struct GroupByQueryMod {
  std::string clause;
  void Apply(Query* q) const { AppendGroupBy(q, clause); }
};
struct OrderByQueryMod {
  std::string clause;
  std::vector<Value> args;
  void Apply(Query* q) const { AppendOrderBy(q, clause, args); }
};
struct LimitQueryMod {
  int64_t limit;
  void Apply(Query* q) const { SetLimit(q, limit); }
};
struct OffsetQueryMod {
  int64_t offset;
  void Apply(Query* q) const { SetOffset(q, offset); }
};

// Appends selected columns or expressions (quoted when they are identifiers).
QueryMod Select(std::vector<std::string> columns);
template <typename... S>
requires(sizeof...(S) >= 1 && (std::convertible_to<const S&, std::string_view> && ...)) QueryMod
    Select(const S&... columns) {
  return Select(std::vector<std::string>{std::string(std::string_view(columns))...});
}

// Appends a FROM item, written as given after identifier quoting.
QueryMod From(std::string from);

// A normal where item, joined with AND: `clause` with its "?" bound to the values.
QueryMod Where(std::string clause, std::vector<Value> args);
template <typename... A>
requires(!internal::kIsValueList<A...>) QueryMod Where(std::string clause, const A&... args) {
  return Where(std::move(clause), quelm::MakeValues(args...));
}

// An IN item: the first "?" of `clause` becomes one placeholder per value
// ("`t`.`id` IN ?" -> "`t`.`id` IN (?,?,?)"); no values match no row.
QueryMod WhereIn(std::string clause, std::vector<Value> args);
template <typename... A>
requires(!internal::kIsValueList<A...>) QueryMod WhereIn(std::string clause, const A&... args) {
  return WhereIn(std::move(clause), quelm::MakeValues(args...));
}
// The NOT IN form; no values match every row.
QueryMod WhereNotIn(std::string clause, std::vector<Value> args);
template <typename... A>
requires(!internal::kIsValueList<A...>) QueryMod WhereNotIn(std::string clause, const A&... args) {
  return WhereNotIn(std::move(clause), quelm::MakeValues(args...));
}

// A parenthesised group of the where items that `mods` add.
QueryMod Expr(std::vector<QueryMod> mods);
template <typename... M>
requires(!internal::kIsModList<M...>) QueryMod Expr(const M&... mods) {
  return Expr(std::vector<QueryMod>{QueryMod(mods)...});
}

// Applies `mod`, then joins the item (or group) it added last with OR.
QueryMod Or2(QueryMod mod);

// A GROUP BY item, written unchanged.
QueryMod GroupBy(std::string clause);

// An ORDER BY item, written unchanged ("weight desc"), with optional values.
QueryMod OrderBy(std::string clause, std::vector<Value> args = {});
template <typename... A>
requires(sizeof...(A) >= 1 && !internal::kIsValueList<A...>) QueryMod
    OrderBy(std::string clause, const A&... args) {
  return OrderBy(std::move(clause), quelm::MakeValues(args...));
}

// The row limit / the rows skipped.
QueryMod Limit(int64_t n);
QueryMod Offset(int64_t n);

}  // namespace mallsvc::orm::queries::qm
