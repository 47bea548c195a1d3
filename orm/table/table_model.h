// The table-model template: every operation of a table from its descriptor
// (orm/table/descriptor.h). orm/table/package.h tells how a model package and
// a table file are written.
//
// A table's file declares its record (deriving from `Row<Record, Table>`, which
// names the descriptor and gives the record its write operations, the empty
// relationship members `R` and `L`, and the names `Model`, `Slice`, `Query`
// and `Hook`), its descriptor, its where helpers and its named entry points:
//
//   auto tags = ZVCommodityTags({ZVCommodityTagWhere[&ZVCommodityTag::ID].IN(ids)}).All(ctx, db);
//   auto tag = FindZVCommodityTag(ctx, db, 7, {"name", "icon"});
//   Error err = tag.value()->Update(ctx, db, quelm::Columns::Whitelist({"name"})).error();
//
// Reads: the query type's `All` (and `One`, `Count` where the descriptor's
// `kOps` names them), the find, `Reload`. Writes: `Insert`, `Update`,
// `Upsert`, `Delete` of a record; `UpdateAll`, `DeleteAll`, `ReloadAll` of a
// record list where `kOps.slice` is set. An operation that a table does not
// offer does not compile.
//
// Error texts begin with the package's prefix ("zorvan: ") and name the table
// ("unable to insert into zv_commodity_tag"); wrapped errors read
// "message: cause" and keep the cause. A single-row read that finds no row
// gives quelm::ErrNoRows() itself.
//
// Each table keeps three plan caches (orm/table/plan_cache.h) and nine hook
// lists. No operation registers a hook: the lists stay empty unless a test
// fills them through `TableModelTestPeer`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orm/quelm/columns.h"
#include "orm/quelm/debug.h"
#include "orm/quelm/executor.h"
#include "orm/quelm/value.h"
#include "orm/queries/bind.h"
#include "orm/queries/identifiers.h"
#include "orm/queries/qm/qm.h"
#include "orm/queries/query.h"
#include "orm/queries/record.h"
#include "orm/table/descriptor.h"
#include "orm/table/plan_cache.h"
#include "orm/table/statements.h"
#include "util/context.h"
#include "util/error.h"
#include "util/strings/quote.h"

namespace mallsvc::orm::table {

using quelm::ContextExecutor;

// Column name -> value: the argument of `UpdateAll`.
using M = std::map<std::string, quelm::Value>;

// The points at which hooks run.
enum class HookPoint {
  kBeforeInsert,
  kBeforeUpdate,
  kBeforeDelete,
  kBeforeUpsert,
  kAfterInsert,
  kAfterSelect,
  kAfterUpdate,
  kAfterDelete,
  kAfterUpsert,
};
inline constexpr size_t kNumHookPoints = 9;

// The relationship holder and the loader of a record: empty, since no table
// has relationships.
template <typename D>
struct RelationHolder {
  static std::shared_ptr<RelationHolder> NewStruct() { return std::make_shared<RelationHolder>(); }
};
template <typename D>
struct Loader {};

template <typename D>
class TableModel;
template <typename D>
class TableQuery;
template <typename D>
class RecordSlice;
template <typename D>
struct TableModelTestPeer;

// The innermost cause of `err` (itself when it has none).
inline Error RootCause(Error err) {
  while (Error cause = err.Cause()) err = cause;
  return err;
}

// Base of every record: names its descriptor and gives it its write operations.
template <typename Rec, typename D>
class Row {
 public:
  using Descriptor = D;
  using Model = TableModel<D>;
  using Slice = RecordSlice<D>;  // the result of `All`
  using Query = TableQuery<D>;   // the query type
  using Hook = std::function<Error(const Context&, ContextExecutor&, Rec*)>;

  // Relationships: none; `R` stays absent and nothing loads them.
  std::shared_ptr<RelationHolder<D>> R;
  Loader<D> L;

  // Inserts the record. `columns` chooses the columns sent; columns with a
  // database default that are not sent are read back into the record (and
  // the generated key is taken from the last insert id).
  Error Insert(const Context& ctx, ContextExecutor& exec, const quelm::Columns& columns) {
    return TableModel<D>::Insert(ctx, exec, Self(), columns);
  }
  // Updates the row with the record's key; gives the rows affected.
  Result<int64_t> Update(const Context& ctx, ContextExecutor& exec, const quelm::Columns& columns) {
    return TableModel<D>::Update(ctx, exec, Self(), columns);
  }
  // Inserts the record, or updates the `update` columns of the row it
  // conflicts with on a unique column.
  Error Upsert(const Context& ctx, ContextExecutor& exec, const quelm::Columns& update,
               const quelm::Columns& insert) {
    return TableModel<D>::Upsert(ctx, exec, Self(), update, insert);
  }
  // Deletes the row with the record's key; gives the rows affected.
  Result<int64_t> Delete(const Context& ctx, ContextExecutor& exec) {
    return TableModel<D>::Delete(ctx, exec, Self());
  }
  // Reads the row with the record's key again into the record; on an error
  // (ErrNoRows() when the row is gone) the record is unchanged.
  Error Reload(const Context& ctx, ContextExecutor& exec) {
    return TableModel<D>::Reload(ctx, exec, Self());
  }

 private:
  Rec* Self() { return static_cast<Rec*>(this); }
};

// The checks of a descriptor, each failing the build with the fix.
template <typename D>
struct CheckedDescriptor {
  static_assert(TableDescriptor<D>,
                "a table descriptor needs Record, Package (a model package, orm/table/package.h), "
                "kTable, kRecord, kColumns and kKey: derive it from orm::table::Table<Record, "
                "Package> and declare the four constants");
  static_assert(ColumnNamesAreDistinct<D>(), "kColumns names a column twice: remove the repeat");
  static_assert(ColumnMembersAreDistinct<D>(),
                "kColumns gives one record member to two columns: give each column its own member");
  static_assert(UniqueColumnsAreValid<D>(),
                "kUnique must start with kKey and name each unique column of kColumns once");
  static_assert(!OpsOf<D>().query || D::Package::kHasNewQuery,
                "the table's package has no NewQuery: set kOps{.query = false} on the table");
  static constexpr bool value = true;
};

template <typename D>
class TableModel {
  static_assert(CheckedDescriptor<D>::value);

 public:
  using Record = typename D::Record;
  using Package = typename D::Package;
  using Query = TableQuery<D>;
  using Slice = RecordSlice<D>;
  using Hook = std::function<Error(const Context&, ContextExecutor&, Record*)>;
  using Key = KeyType<D>;

  // Prepares the table's state (mappings, empty caches); package start-up
  // calls it once. Every operation works without it, preparing on first use.
  static void Init() { (void)GetState(); }

  // A query over the table: `mods` in order, then FROM the table, with the
  // package's dialect.
  static Query NewQuery(std::vector<queries::qm::QueryMod> mods = {});

  // The row with key `key`; with `columns` only those fields are filled.
  // No row: ErrNoRows() itself. Other failures: "<prefix>unable to select from <table>".
  // A name in `columns` (or in a column set of the writes below) that is not
  // a column of the table is refused before anything is sent.
  static Result<std::unique_ptr<Record>> Find(const Context& ctx, ContextExecutor& exec,
                                              const Key& key,
                                              const std::vector<std::string>& columns = {});

  static Error Reload(const Context& ctx, ContextExecutor& exec, Record* o);
  static Error Insert(const Context& ctx, ContextExecutor& exec, Record* o,
                      const quelm::Columns& columns);
  static Result<int64_t> Update(const Context& ctx, ContextExecutor& exec, Record* o,
                                const quelm::Columns& columns);
  static Error Upsert(const Context& ctx, ContextExecutor& exec, Record* o,
                      const quelm::Columns& update_columns, const quelm::Columns& insert_columns);
  static Result<int64_t> Delete(const Context& ctx, ContextExecutor& exec, Record* o);

  // Column lists and names of the table.
  static const std::vector<std::string>& AllColumns() { return queries::AllColumns<D>(); }
  static const std::vector<std::string>& ColumnsWithDefault() {
    return queries::ColumnsWithDefault<D>();
  }
  static const std::vector<std::string>& ColumnsWithoutDefault() {
    return queries::ColumnsWithoutDefault<D>();
  }
  static const std::vector<std::string>& PrimaryKeyColumns() { return GetState().pk_columns; }
  static const std::vector<std::string>& UniqueColumns() { return GetState().unique_columns; }
  // The field paths of the key column, by name through the field mapping.
  static const std::vector<int>& PrimaryKeyMapping() { return GetState().pk_mapping; }
  static const queries::StructMapping& Mapping() { return GetState().mapping; }

 private:
  friend class TableQuery<D>;
  friend class RecordSlice<D>;
  friend struct TableModelTestPeer<D>;

  struct State {
    queries::StructMapping mapping = queries::MakeStructMapping<D>();
    std::vector<std::string> pk_columns{std::string(D::kKey)};
    std::vector<std::string> unique_columns = [] {
      constexpr auto unique = UniqueOf<D>();
      return std::vector<std::string>(unique.begin(), unique.end());
    }();
    std::vector<int> pk_mapping = queries::BindMapping(mapping, pk_columns);
    std::string quoted_table = Quote(D::kTable);
    std::string key_clause = queries::ConditionList(Dialect().LQ, Dialect().RQ, pk_columns);
    std::string find_all_query = "select * from " + quoted_table + " where " + key_clause;
    PlanCache<InsertPlan> insert_cache;
    PlanCache<UpdatePlan> update_cache;
    PlanCache<InsertPlan> upsert_cache;
    std::array<std::vector<Hook>, kNumHookPoints> hooks;
  };

  static State& GetState() {
    static State state;
    return state;
  }
  static const drivers::Dialect& Dialect() { return Package::dialect; }
  static std::string Quote(std::string_view name) {
    return queries::QuoteIdentifier(Dialect().LQ, Dialect().RQ, name);
  }
  static std::string Prefixed(std::string_view text) {
    return std::string(Package::kPrefix) + std::string(text);
  }
  static std::string Table() { return std::string(D::kTable); }

  // Names that callers give go into statement texts: a name that is not a
  // column of the table fails with "<prefix><action><table>: "<name>" is not
  // a column of <table>" before anything is built or sent.
  static Error RefuseUnknownColumns(std::string_view action,
                                    const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      if (ColumnIndex<D>(name) < 0) {
        return Error::New(Prefixed(std::string(action) + Table() + ": " +
                                   util::strings::Quote(name) + " is not a column of " + Table()));
      }
    }
    return Error();
  }

  // Runs the hooks of `point` on `o` in order; the first error ends the run.
  // A context with the skip-hooks flag runs none.
  static Error RunHooks(HookPoint point, const Context& ctx, ContextExecutor& exec, Record* o) {
    if (quelm::HooksAreSkipped(ctx)) return Error();
    for (const Hook& hook : GetState().hooks[static_cast<size_t>(point)]) {
      if (Error err = hook(ctx, exec, o); err) return err;
    }
    return Error();
  }
  static bool HasHooks(HookPoint point) {
    return !GetState().hooks[static_cast<size_t>(point)].empty();
  }

  static void Echo(const Context& ctx, const std::string& query,
                   std::span<const quelm::Value> args) {
    if (quelm::IsDebug(ctx)) quelm::WriteDebug(quelm::DebugWriterFrom(ctx), query, args);
  }
  static void EchoBare(const Context& ctx, const std::string& query,
                       std::span<const quelm::Value> args) {
    if (quelm::IsDebug(ctx)) WriteDebugBare(quelm::DebugWriterFrom(ctx), query, args);
  }

  static Key& KeyOf(Record* o) { return o->*(std::get<kKeyIndex<D>>(D::kColumns).member); }
  static std::vector<quelm::Value> KeyValues(const Record& o) {
    return queries::ValuesFromMapping(o, std::span<const int>(GetState().pk_mapping));
  }
  // Copies a last insert id above 0 into the key; 0 and below leave it.
  static void TakeLastInsertId(Record* o, int64_t id) {
    if constexpr (std::is_integral_v<Key>) {
      if (id > 0) KeyOf(o) = static_cast<Key>(id);
    }
  }
  // True when the only column to read back is the key.
  static bool OnlyKeyReadBack(const std::vector<int>& ret_mapping) {
    return ret_mapping.size() == 1 && ret_mapping[0] == GetState().pk_mapping[0];
  }
  static std::shared_ptr<const InsertPlan> PlanInsert(
      const quelm::Columns& columns, const std::vector<std::string>& non_zero_defaults);
  // After an upsert that wrote nothing (last insert id 0) with the key and
  // other unique columns set: reads `ret` (column paths) of the row the write
  // met, the one with the record's key if there is one (the database checks
  // the key first), else the one with the other set unique columns, whose key
  // it takes. Errors as QueryRowContext (ErrNoRows() when neither exists).
  static Error ReadBackRowMet(const Context& ctx, ContextExecutor& exec, Record* o,
                              const std::vector<int>& ret,
                              const std::vector<std::string>& other_uniques);
};

// Constraints of the optional reads, named after the fix.
template <typename D>
concept SetAllInKOps = OpsOf<D>()
.all;
template <typename D>
concept SetOneInKOps = OpsOf<D>()
.one;
template <typename D>
concept SetCountInKOps = OpsOf<D>()
.count;
template <typename D>
concept SetSliceInKOps = OpsOf<D>()
.slice;

// The query type of a table: one `Query` over the table.
template <typename D>
class TableQuery {
  static_assert(OpsOf<D>().query,
                "this table has no query type: leave kOps.query at true (its package needs "
                "NewQuery)");

 public:
  using Record = typename D::Record;
  using Model = TableModel<D>;

  explicit TableQuery(queries::Query&& q) : query_(std::move(q)) {}

  // Every matching row, in the database's order; no row gives an empty list.
  // Failure: "<prefix>failed to assign all query results to <Record> slice".
  Result<RecordSlice<D>> All(const Context& ctx, ContextExecutor& exec) requires SetAllInKOps<D>;

  // The first matching row (the query gets LIMIT 1). No row: ErrNoRows()
  // itself. Failure: "<prefix>failed to execute a one query for <table>".
  Result<std::unique_ptr<Record>> One(const Context& ctx,
                                      ContextExecutor& exec) requires SetOneInKOps<D>;

  // The number of matching rows (selected columns replaced by COUNT(*)).
  // Failure: "<prefix>failed to count <table> rows".
  Result<int64_t> Count(const Context& ctx, ContextExecutor& exec) requires SetCountInKOps<D>;

  queries::Query& query() { return query_; }

 private:
  queries::Query query_;
};

// A list of records of one table, in the order of the rows read.
template <typename D>
class RecordSlice : public std::vector<std::unique_ptr<typename D::Record>> {
 public:
  using Record = typename D::Record;
  using Base = std::vector<std::unique_ptr<Record>>;
  using Model = TableModel<D>;
  using Base::Base;

  // Sets the columns of `cols` on the rows of the list's keys, in one
  // statement; the records are not changed. An empty list sends nothing. A
  // name that is not a column of the table is refused before anything is sent.
  Result<int64_t> UpdateAll(const Context& ctx, ContextExecutor& exec,
                            const M& cols) const requires SetSliceInKOps<D>;

  // Deletes the rows of the list's keys; gives the rows affected.
  Result<int64_t> DeleteAll(const Context& ctx,
                            ContextExecutor& exec) const requires SetSliceInKOps<D>;

  // Replaces the list by the rows of its keys as they are now, in the
  // database's order (rows gone drop out, a repeated key comes back once).
  // On failure the list is unchanged.
  Error ReloadAll(const Context& ctx, ContextExecutor& exec) requires SetSliceInKOps<D>;

 private:
  std::vector<quelm::Value> KeyValues() const;
};

// The query constructor of a table, named by its record's plural:
//   inline constexpr orm::table::QueryConstructor<ZVCommodityTagTable> ZVCommodityTags{};
//   ZVCommodityTags({ZVCommodityTagWhere[&ZVCommodityTag::ID].IN(ids)}).All(ctx, db);
template <typename D>
struct QueryConstructor {
  // A query over the table: `mods` in order, then FROM the table.
  TableQuery<D> operator()(std::vector<queries::qm::QueryMod> mods = {}) const {
    return TableModel<D>::NewQuery(std::move(mods));
  }
};

// The find by key of a table:
//   inline constexpr orm::table::Finder<ZVCommodityTagTable> FindZVCommodityTag{};
//   FindZVCommodityTag(ctx, db, 7, {"name", "icon"});
template <typename D>
struct Finder {
  // The row with `key` (only `columns` filled when given); ErrNoRows() when none.
  Result<std::unique_ptr<typename D::Record>> operator()(
      const Context& ctx, ContextExecutor& exec, const KeyType<D>& key,
      const std::vector<std::string>& columns = {}) const {
    return TableModel<D>::Find(ctx, exec, key, columns);
  }
};

// Access for tests: the hook lists and the plan caches of a table.
template <typename D>
struct TableModelTestPeer {
  using Model = TableModel<D>;
  static std::vector<typename Model::Hook>& Hooks(HookPoint point) {
    return Model::GetState().hooks[static_cast<size_t>(point)];
  }
  static PlanCache<InsertPlan>& InsertCache() { return Model::GetState().insert_cache; }
  static PlanCache<UpdatePlan>& UpdateCache() { return Model::GetState().update_cache; }
  static PlanCache<InsertPlan>& UpsertCache() { return Model::GetState().upsert_cache; }
  static void Reset() {
    for (auto& list : Model::GetState().hooks) list.clear();
    InsertCache().ClearForTest();
    UpdateCache().ClearForTest();
    UpsertCache().ClearForTest();
  }
};

}  // namespace mallsvc::orm::table

#include "orm/table/table_reads.h"   // IWYU pragma: export
#include "orm/table/table_slices.h"  // IWYU pragma: export
#include "orm/table/table_writes.h"  // IWYU pragma: export
