#include "orm/quelm/executor.h"

#include <fmt/format.h>

namespace mallsvc::orm::quelm {

const Error& ErrNoRows() {
  static const Error kErr = Error::New("sql: no rows in result set");
  return kErr;
}

ExecResult ExecResult::Failing(Error last_insert_id_err, Error rows_affected_err) {
  ExecResult r;
  r.last_insert_id_err_ = std::move(last_insert_id_err);
  r.rows_affected_err_ = std::move(rows_affected_err);
  return r;
}

Result<int64_t> ExecResult::LastInsertId() const {
  if (last_insert_id_err_) return last_insert_id_err_;
  return last_insert_id_;
}

Result<int64_t> ExecResult::RowsAffected() const {
  if (rows_affected_err_) return rows_affected_err_;
  return rows_affected_;
}

namespace {
const std::shared_ptr<const ColumnSet>& EmptyColumns() {
  static const auto kEmpty = std::make_shared<const ColumnSet>();
  return kEmpty;
}
}  // namespace

Rows::Rows() : columns_(EmptyColumns()) {}

Rows::Rows(std::shared_ptr<const ColumnSet> columns)
    : columns_(columns ? std::move(columns) : EmptyColumns()) {}

Rows::Rows(std::vector<std::string> column_names) {
  auto set = std::make_shared<ColumnSet>();
  set->types.assign(column_names.size(), "");
  set->names = std::move(column_names);
  columns_ = std::move(set);
}

void Rows::AddNull() { slots_.push_back(Slot{.kind = Cell::Kind::kNull, .i = 0}); }
void Rows::AddInt(int64_t v) { slots_.push_back(Slot{.kind = Cell::Kind::kInt, .i = v}); }
void Rows::AddUint(uint64_t v) { slots_.push_back(Slot{.kind = Cell::Kind::kUint, .u = v}); }
void Rows::AddDouble(double v) { slots_.push_back(Slot{.kind = Cell::Kind::kDouble, .d = v}); }
void Rows::AddBool(bool v) { slots_.push_back(Slot{.kind = Cell::Kind::kBool, .b = v}); }
void Rows::AddBytes(std::string_view v) { AddString(Cell::Kind::kBytes, v); }
void Rows::AddText(std::string_view v) { AddString(Cell::Kind::kText, v); }

void Rows::AddString(Cell::Kind kind, std::string_view v) {
  Slot slot{.kind = kind, .i = 0};
  slot.s.off = static_cast<uint32_t>(arena_.size());
  slot.s.len = static_cast<uint32_t>(v.size());
  arena_.append(v);
  slots_.push_back(slot);
}

void Rows::AddCell(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::kNull:
      return AddNull();
    case Cell::Kind::kInt:
      return AddInt(c.i);
    case Cell::Kind::kUint:
      return AddUint(c.u);
    case Cell::Kind::kDouble:
      return AddDouble(c.d);
    case Cell::Kind::kBool:
      return AddBool(c.b);
    case Cell::Kind::kBytes:
      return AddBytes(c.s);
    case Cell::Kind::kText:
      return AddText(c.s);
  }
}

Result<std::vector<std::string>> Rows::Columns() const {
  if (columns_err_) return columns_err_;
  return columns_->names;
}

const std::vector<std::string>& Rows::column_names() const {
  if (columns_err_) return EmptyColumns()->names;
  return columns_->names;
}

size_t Rows::num_rows() const {
  size_t n = num_columns();
  return n == 0 ? 0 : slots_.size() / n;
}

bool Rows::Next() {
  if (closed_ || exhausted_) return false;
  if (row_ < num_rows()) {
    ++row_;
    return true;
  }
  exhausted_ = true;
  return false;
}

Cell Rows::Get(size_t col) const {
  if (row_ == 0 || col >= num_columns()) return Cell::Null();
  const Slot& s = slots_[(row_ - 1) * num_columns() + col];
  switch (s.kind) {
    case Cell::Kind::kNull:
      return Cell::Null();
    case Cell::Kind::kInt:
      return Cell::Int(s.i);
    case Cell::Kind::kUint:
      return Cell::Uint(s.u);
    case Cell::Kind::kDouble:
      return Cell::Double(s.d);
    case Cell::Kind::kBool:
      return Cell::Bool(s.b);
    case Cell::Kind::kBytes:
      return Cell::Bytes(std::string_view(arena_).substr(s.s.off, s.s.len));
    case Cell::Kind::kText:
      return Cell::Text(std::string_view(arena_).substr(s.s.off, s.s.len));
  }
  return Cell::Null();
}

Error Rows::WrapScanError(size_t col, Error cause) const {
  std::string name = col < num_columns() ? columns_->names[col] : std::string();
  return Error::Wrap(fmt::format("scan error on column index {}, name {}", col, QuoteText(name)),
                     std::move(cause));
}

Error Rows::Scan(std::span<const ScanDest> dests) {
  if (closed_) return Error::New("rows are closed");
  if (row_ == 0 || exhausted_) return Error::New("scan called without calling Next");
  if (dests.size() != num_columns()) {
    return Error::New(fmt::format("expected {} destination arguments in Scan, not {}",
                                  num_columns(), dests.size()));
  }
  for (size_t i = 0; i < dests.size(); ++i) {
    if (Error err = dests[i].Scan(Get(i)); err) return WrapScanError(i, std::move(err));
  }
  return Error();
}

Error Rows::Close() {
  closed_ = true;
  return close_err_;
}

Error Rows::Err() const { return exhausted_ ? deferred_err_ : Error(); }

Error Row::Scan(std::span<const ScanDest> dests) {
  if (!rows_.ok()) return rows_.error();
  Rows& rows = rows_.value();
  if (!rows.Next()) {
    if (Error err = rows.Err(); err) return err;
    (void)rows.Close();
    return ErrNoRows();
  }
  Error err = rows.Scan(dests);
  Error close_err = rows.Close();
  if (err) return err;
  return close_err;
}

Row Executor::QueryRow(const std::string& query, std::span<const Value> args) {
  return Row(Query(query, args));
}

Row ContextExecutor::QueryRowContext(const Context& ctx, const std::string& query,
                                     std::span<const Value> args) {
  return Row(QueryContext(ctx, query, args));
}

Result<ExecResult> ContextExecutor::Exec(const std::string& query, std::span<const Value> args) {
  return ExecContext(Context::Background(), query, args);
}

Result<Rows> ContextExecutor::Query(const std::string& query, std::span<const Value> args) {
  return QueryContext(Context::Background(), query, args);
}

}  // namespace mallsvc::orm::quelm
