// The reading operations of the table-model template (included by
// orm/table/table_model.h; not for direct use).
#pragma once

#include "orm/table/table_model.h"

namespace mallsvc::orm::table {

// The mods build the query first and the table name is appended after them, so it follows whatever
// FROM entries they added. The result owns the query, and its All, One and Count run it.
template <typename D>
TableQuery<D> TableModel<D>::NewQuery(std::vector<queries::qm::QueryMod> mods) {
  static_assert(OpsOf<D>().query,
                "this table has no query type: leave kOps.query at true (its package needs "
                "NewQuery)");
  queries::Query q = Package::NewQuery(mods);
  queries::AppendFrom(&q, GetState().quoted_table);  // as a last mod would
  return TableQuery<D>(std::move(q));
}

// Selects one row by key into a new record and then runs the after-select hooks. With no columns
// named it uses the prepared statement text; otherwise the text is built on each call, and members
// whose columns were not asked for keep the values of a new Record.
template <typename D>
Result<std::unique_ptr<typename D::Record>> TableModel<D>::Find(
    const Context& ctx, ContextExecutor& exec, const Key& key,
    const std::vector<std::string>& columns) {
  // The names become part of the statement text, so unknown ones are refused before any of it is
  // built.
  if (Error err = RefuseUnknownColumns("unable to select from ", columns); err) return err;
  std::string sql;
  if (columns.empty()) {
    sql = GetState().find_all_query;
  } else {
    sql = "select ";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) sql += ',';
      sql += Quote(columns[i]);
    }
    sql += " from " + GetState().quoted_table + " where " + GetState().key_clause;
  }
  using quelm::ToValue;
  queries::Query q = queries::Raw(std::move(sql), {ToValue(key)});
  auto rec = std::make_unique<Record>();
  if (Error err = queries::Bind(q, ctx, exec, rec.get()); err) {
    // A missing row comes back as the bare ErrNoRows, without the prefix other failures get, so
    // callers can compare it directly.
    if (RootCause(err) == quelm::ErrNoRows()) return quelm::ErrNoRows();
    return Error::Wrap(Prefixed("unable to select from " + Table()), err);
  }
  if (Error err = RunHooks(HookPoint::kAfterSelect, ctx, exec, rec.get()); err) return err;
  return rec;
}

// Reads the whole row again through Find, so the after-select hooks see the new record and not o.
// The move replaces the entire record, including anything changed in memory.
template <typename D>
Error TableModel<D>::Reload(const Context& ctx, ContextExecutor& exec, Record* o) {
  Result<std::unique_ptr<Record>> found = Find(ctx, exec, KeyOf(o));
  // On failure, a missing row included, *o has not been touched.
  if (!found.ok()) return found.error();
  *o = std::move(*found.value());
  return Error();
}

template <typename D>
Result<RecordSlice<D>> TableQuery<D>::All(const Context& ctx,
                                          ContextExecutor& exec) requires SetAllInKOps<D> {
  RecordSlice<D> list;
  if (Error err =
          queries::Bind(query_, ctx, exec, static_cast<typename RecordSlice<D>::Base*>(&list));
      err) {
    return Error::Wrap(Model::Prefixed("failed to assign all query results to " +
                                       std::string(D::kRecord) + " slice"),
                       err);
  }
  if (Model::HasHooks(HookPoint::kAfterSelect)) {
    // The first hook that fails ends the call, and the rows already read are dropped with the
    // list.
    for (auto& rec : list) {
      if (Error err = Model::RunHooks(HookPoint::kAfterSelect, ctx, exec, rec.get()); err) {
        return err;
      }
    }
  }
  return list;
}

// The limit is written into the query this object holds, so it stays in force for later calls on
// the same TableQuery.
template <typename D>
Result<std::unique_ptr<typename D::Record>> TableQuery<D>::One(
    const Context& ctx, ContextExecutor& exec) requires SetOneInKOps<D> {
  queries::SetLimit(&query_, 1);
  auto rec = std::make_unique<Record>();
  if (Error err = queries::Bind(query_, ctx, exec, rec.get()); err) {
    if (RootCause(err) == quelm::ErrNoRows()) return quelm::ErrNoRows();
    return Error::Wrap(Model::Prefixed("failed to execute a one query for " + Model::Table()), err);
  }
  if (Error err = Model::RunHooks(HookPoint::kAfterSelect, ctx, exec, rec.get()); err) return err;
  return rec;
}

// Replaces the select list with a count in the held query itself, so build a new TableQuery to
// read records afterwards. No record is made, so no hooks run.
template <typename D>
Result<int64_t> TableQuery<D>::Count(const Context& ctx,
                                     ContextExecutor& exec) requires SetCountInKOps<D> {
  queries::SetSelect(&query_, {});
  queries::SetCount(&query_);
  int64_t count = 0;
  if (Error err = query_.QueryRowContext(ctx, exec).Scan(&count); err) {
    return Error::Wrap(Model::Prefixed("failed to count " + Model::Table() + " rows"), err);
  }
  return count;
}

}  // namespace mallsvc::orm::table
