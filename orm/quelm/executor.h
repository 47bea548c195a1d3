// The database handles that statements run on.
//
// `Executor` runs one statement with its arguments: `Exec` for a statement
// without rows (giving the last insert id and the rows affected), `Query` for
// a result set, `QueryRow` for the first row of one. `ContextExecutor` adds
// the same operations with a request context first; a cancelled context fails
// the call before anything is sent. The MySQL executor (orm/drivers) runs on a
// connection pool; tests use `FakeExecutor` (orm/quelm/fake_executor.h).
//
// `Rows` is a whole result set held in memory (the connection goes back to its
// pool before the caller reads a row) with a cursor over it:
//
//   Result<Rows> rows = exec.QueryContext(ctx, "SELECT id, name FROM t", {});
//   if (!rows.ok()) return rows.error();
//   while (rows->Next()) {
//     if (Error err = rows->Scan(&id, &name); err) return err;
//   }
//   if (Error err = rows->Close(); err) return err;
//   if (Error err = rows->Err(); err) return err;
//
// A single-row read of nothing fails with `ErrNoRows()`, an identity sentinel.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orm/quelm/cell.h"
#include "orm/quelm/scan.h"
#include "orm/quelm/value.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::orm::quelm {

// The error of a single-row read that found no row ("sql: no rows in result
// set"). Compare by identity: `err == ErrNoRows()` or `err.Is(ErrNoRows())`.
const Error& ErrNoRows();

// The outcome of a statement without rows. Either number can fail to be read
// (the MySQL executor always has both; fakes can make them fail).
class ExecResult {
 public:
  ExecResult() = default;
  ExecResult(int64_t last_insert_id, int64_t rows_affected)
      : last_insert_id_(last_insert_id), rows_affected_(rows_affected) {}
  // A result whose numbers cannot be read: a non-null error replaces the number.
  static ExecResult Failing(Error last_insert_id_err, Error rows_affected_err);

  Result<int64_t> LastInsertId() const;
  Result<int64_t> RowsAffected() const;

 private:
  int64_t last_insert_id_ = 0;
  int64_t rows_affected_ = 0;
  Error last_insert_id_err_;
  Error rows_affected_err_;
};

// Names and database type names of a result's columns, shared between the
// result sets of one prepared statement.
struct ColumnSet {
  std::vector<std::string> names;
  // Database type names in static storage, e.g. "BIGINT UNSIGNED", "VARCHAR",
  // "DECIMAL"; empty when unknown.
  std::vector<std::string_view> types;
};

namespace internal {
// One stored cell: a number, or the place of a text in the result's arena.
struct CellSlot {
  Cell::Kind kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    bool b;
    struct {
      uint32_t off;
      uint32_t len;
    } s;
  } v;
};
inline Cell CellOf(const CellSlot& slot, const char* arena) {
  Cell c;
  c.kind = slot.kind;
  if (slot.kind == Cell::Kind::kBytes || slot.kind == Cell::Kind::kText) {
    c.s = std::string_view(arena + slot.v.s.off, slot.v.s.len);
  } else {
    c.i = slot.v.i;  // the whole number: int, uint, double or bool
  }
  return c;
}
}  // namespace internal

// A result set in memory and a cursor over its rows. Move-only.
class Rows {
 public:
  Rows();
  explicit Rows(std::shared_ptr<const ColumnSet> columns);
  // Convenience for tests: columns by name, types unknown.
  explicit Rows(std::vector<std::string> column_names);
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&&) noexcept = default;
  // Hands the buffers to this thread's spares for the next result set.
  ~Rows();
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  // Building (executors and fakes): cells are appended row by row, column by
  // column; a row is complete after as many cells as there are columns.
  void AddNull() { AddSlot(Slot{Cell::Kind::kNull, {.i = 0}}); }
  void AddInt(int64_t v) { AddSlot(Slot{Cell::Kind::kInt, {.i = v}}); }
  void AddUint(uint64_t v) { AddSlot(Slot{Cell::Kind::kUint, {.u = v}}); }
  void AddDouble(double v) { AddSlot(Slot{Cell::Kind::kDouble, {.d = v}}); }
  void AddBool(bool v) { AddSlot(Slot{Cell::Kind::kBool, {.b = v}}); }
  void AddBytes(std::string_view v) { AddString(Cell::Kind::kBytes, v); }
  void AddText(std::string_view v) { AddString(Cell::Kind::kText, v); }
  void AddCell(const Cell& c);
  // The cells of one row, in column order: as AddCell for each.
  void AddRow(std::span<const Cell> cells);
  // Fault injection for fakes: `Columns` fails with `err`; `Close` fails with
  // `err`; `Err` reports `err` once the cursor has passed the last row.
  void FailColumns(Error err) { columns_err_ = std::move(err); }
  void FailClose(Error err) { close_err_ = std::move(err); }
  void FailAfterRows(Error err) { deferred_err_ = std::move(err); }

  // A result set to build that takes none of the thread's spare buffers, and
  // gives its own to none when it goes: its buffers grow from nothing (for a
  // copy that is kept).
  static Rows WithoutSpares(std::shared_ptr<const ColumnSet> columns);
  // A fresh cursor over these rows, with the same columns and faults; this
  // result's own cursor is left as it is. The cells are copied, unless they
  // are shared (Share), then the cursor reads the same cells.
  Rows Clone() const;
  // Makes the cells read-only and shareable by the cursors of Clone, without
  // copying them; their buffers no longer go to the thread's spares. Adding
  // a cell afterwards copies them first.
  void Share();
  bool shared() const { return shared_ != nullptr; }
  // A cursor over rows `rows` of these shared cells (Share), given as row
  // numbers from 0 in the order to read them, with the same columns and
  // faults: a view that reads the cells in place and behaves as a result of
  // those rows alone. Adding a cell to it copies its rows first. Of rows not
  // shared, a copy of those rows.
  Rows View(std::vector<uint32_t> rows) const;
  // True for a result that reads some rows of shared cells (View).
  bool is_view() const { return index_ != nullptr; }
  // The heap bytes that sharing adds to HeldBytes.
  static size_t ShareBytes();
  // A result with the same columns and faults and no rows, to build; as
  // WithoutSpares, it neither takes nor gives the thread's spare buffers.
  Rows Empty() const;
  // A copy as Clone whose buffers hold exactly its cells and texts (for a
  // copy that is kept), and the heap bytes it holds (util/heap_bytes.h).
  Rows Compact() const;
  size_t CompactHeldBytes() const;
  // The part of CompactHeldBytes that the cells' slots take, without their
  // texts (found without reading the rows).
  size_t CompactSlotBytes() const;
  // Heap bytes held by the rows' buffers (their capacity), not counting the
  // columns, which the statement's results share. A view holds all the
  // shared cells, whichever rows it reads, and its row numbers.
  size_t HeldBytes() const;
  // True when a fault was injected (FailColumns, FailClose, FailAfterRows).
  bool HasFaults() const { return columns_err_ || close_err_ || deferred_err_; }

  // The column names, in result order.
  Result<std::vector<std::string>> Columns() const;
  // The same without copying; empty when `Columns` would fail.
  const std::vector<std::string>& column_names() const;
  // The column set (names and types), shared; never null.
  const std::shared_ptr<const ColumnSet>& column_set() const { return columns_; }
  Error ColumnsErr() const { return columns_err_; }
  size_t num_columns() const { return columns_->names.size(); }
  size_t num_rows() const {
    if (index_) return index_->size();
    const size_t n = num_columns();
    return n == 0 ? 0 : slots().size() / n;
  }

  // Moves to the next row; false after the last one (or once closed).
  bool Next() {
    if (closed_ || exhausted_) return false;
    if (row_ < num_rows()) {
      at_ = StoreRow(row_);
      ++row_;
      return true;
    }
    exhausted_ = true;
    return false;
  }
  // Cell `col` of the current row (call after a `Next` that returned true).
  Cell Get(size_t col) const {
    const size_t n = columns_->names.size();
    if (row_ == 0 || col >= n) return Cell::Null();
    const size_t i = at_ * n + col;
    if (!shared_) return internal::CellOf(slots_[i], arena_.data());
    return internal::CellOf(shared_slots_[i], shared_arena_);
  }
  // Cell `col` of row `row` (from 0), whatever the cursor; null outside the
  // rows and columns.
  Cell CellAt(size_t row, size_t col) const {
    const size_t n = columns_->names.size();
    if (col >= n || row >= num_rows()) return Cell::Null();
    return CellOfRow(row, col, n);
  }
  // Makes room for `cells` more cells holding `text` bytes of texts in all.
  void Reserve(size_t cells, size_t text);
  // The bytes of texts of row `row`'s cells.
  size_t TextBytes(size_t row) const;
  // The cells of the current row without bounds checks, valid until the next
  // `Next` (call after a `Next` that returned true).
  class RowView {
   public:
    [[gnu::always_inline]] Cell operator[](size_t col) const {
      return internal::CellOf(row_[col], arena_);
    }

   private:
    friend class Rows;
    RowView(const internal::CellSlot* row, const char* arena) : row_(row), arena_(arena) {}
    const internal::CellSlot* row_;
    const char* arena_;
  };
  RowView Current() const {
    const size_t n = columns_->names.size();
    if (!shared_) return RowView(slots_.data() + at_ * n, arena_.data());
    return RowView(shared_slots_ + at_ * n, shared_arena_);
  }

  // Scans the current row, one destination per column, in column order. A
  // failure names the column: `scan error on column index 2, name "price": <cause>`,
  // keeping the cause.
  Error Scan(std::span<const ScanDest> dests);
  template <typename... T>
  Error Scan(T*... fields) {
    ScanDest dests[] = {Into(fields)...};
    return Scan(std::span<const ScanDest>(dests, sizeof...(T)));
  }
  // Wraps a failure of `ScanCell` for column `col` the way `Scan` does.
  Error WrapScanError(size_t col, Error cause) const;
  // Ends the cursor; later `Next` calls return false.
  Error Close();
  // The error met while iterating, once the rows are exhausted.
  Error Err() const;

 private:
  using Slot = internal::CellSlot;
  // Cells that several cursors read.
  struct Store {
    std::vector<Slot> slots;
    std::string arena;
  };
  using RowIndex = std::vector<uint32_t>;
  const std::vector<Slot>& slots() const { return shared_ ? shared_->slots : slots_; }
  const std::string& arena() const { return shared_ ? shared_->arena : arena_; }
  // The row of the cells that row `row` of this result reads.
  size_t StoreRow(size_t row) const { return index_rows_ != nullptr ? index_rows_[row] : row; }
  // Cell `col` of row `row` (in range) of `n` columns.
  Cell CellOfRow(size_t row, size_t col, size_t n) const {
    if (!shared_) return internal::CellOf(slots_[row * n + col], arena_.data());
    return internal::CellOf(shared_slots_[StoreRow(row) * n + col], shared_arena_);
  }
  // Sets the shortcuts below from shared_ and index_.
  void PinShared();
  // Takes the shared cells (of a view, its rows) back as a copy of its own.
  void Unshare();
  // Appends rows `rows` of `slots` (texts in `arena`) to this result's own
  // buffers, in that order, making room for them first.
  void AppendRows(const std::vector<Slot>& slots, const std::string& arena,
                  std::span<const uint32_t> rows);
  void AddSlot(const Slot& slot) {
    if (shared_) Unshare();
    slots_.push_back(slot);
  }
  void AddString(Cell::Kind kind, std::string_view v) {
    if (shared_) Unshare();
    Slot slot{kind, {.i = 0}};
    slot.v.s.off = static_cast<uint32_t>(arena_.size());
    slot.v.s.len = static_cast<uint32_t>(v.size());
    arena_.append(v);
    slots_.push_back(slot);
  }
  // Takes spare buffers of this thread, if any.
  void TakeSpares();
  struct Spares;
  static Spares& ThreadSpares();

  std::shared_ptr<const ColumnSet> columns_;
  std::vector<Slot> slots_;
  std::string arena_;
  // When set, the cells are these (slots_ and arena_ are empty).
  std::shared_ptr<const Store> shared_;
  // When set (with shared_), the rows of shared_ that this result reads.
  std::shared_ptr<const RowIndex> index_;
  // While shared_ is set: its cells, its texts and index_'s rows (null
  // without index_), for the cursor's reads.
  const Slot* shared_slots_ = nullptr;
  const char* shared_arena_ = nullptr;
  const uint32_t* index_rows_ = nullptr;
  size_t row_ = 0;  // 1-based index of the current row; 0 before the first
  size_t at_ = 0;   // the cells' row that the current row reads
  bool closed_ = false;
  bool exhausted_ = false;
  bool pooled_ = true;  // takes and gives the thread's spare buffers
  Error columns_err_;
  Error close_err_;
  Error deferred_err_;
};

// The handle of a single-row read: the result set (or the error of running
// the statement) whose first row `Scan` reads.
class Row {
 public:
  explicit Row(Result<Rows> rows) : rows_(std::move(rows)) {}
  // Scans the first row into `dests` and closes the result set. No row gives
  // `ErrNoRows()` itself; a failed statement gives its error.
  Error Scan(std::span<const ScanDest> dests);
  template <typename... T>
  Error Scan(T*... fields) {
    ScanDest dests[] = {Into(fields)...};
    return Scan(std::span<const ScanDest>(dests, sizeof...(T)));
  }
  // The error of running the statement, if any.
  Error Err() const { return rows_.error(); }

 private:
  Result<Rows> rows_;
};

// `cause` wrapped as a scan failure of column `col` of `columns`:
// `scan error on column index 2, name "price": <cause>`.
Error WrapScanError(const ColumnSet& columns, size_t col, Error cause);

// Takes the rows of a result set one at a time, while an executor reads them
// (ContextExecutor::QueryEachContext), so that nothing holds the whole result.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // A reading of the result starts; `columns` are its columns. The executor
  // calls it again when it starts over on a fresh connection: the sink then
  // forgets the rows it was given before.
  virtual void Begin(const std::shared_ptr<const ColumnSet>& columns) = 0;
  // The next row, one cell per column; the cells and their texts are valid
  // during the call only. False: no more rows are wanted (the executor still
  // reads the result to its end). It runs while the executor holds its
  // connection and must not run a statement itself.
  virtual bool Row(std::span<const Cell> cells) = 0;
};

// Gives the rows of `rows` from its cursor on to `sink` as
// ContextExecutor::QueryEachContext does: Begin with the columns, then Row
// for each row until the sink wants no more. Errors: the rows' failures (their
// columns, their closing, a failure after the rows).
Error FeedRows(Rows& rows, RowSink& sink);

class Executor {
 public:
  virtual ~Executor() = default;
  virtual Result<ExecResult> Exec(const std::string& query, std::span<const Value> args) = 0;
  virtual Result<Rows> Query(const std::string& query, std::span<const Value> args) = 0;
  // `Query`, read as a single row.
  virtual Row QueryRow(const std::string& query, std::span<const Value> args);
};

class ContextExecutor : public Executor {
 public:
  virtual Result<ExecResult> ExecContext(const Context& ctx, const std::string& query,
                                         std::span<const Value> args) = 0;
  virtual Result<Rows> QueryContext(const Context& ctx, const std::string& query,
                                    std::span<const Value> args) = 0;
  // `QueryContext`, read as a single row.
  virtual Row QueryRowContext(const Context& ctx, const std::string& query,
                              std::span<const Value> args);

  // The forms without a context run with the background context.
  Result<ExecResult> Exec(const std::string& query, std::span<const Value> args) override;
  Result<Rows> Query(const std::string& query, std::span<const Value> args) override;

  // True when QueryEachContext hands rows over while it reads them; false
  // (the default) when it reads the whole result first, as QueryContext does.
  virtual bool StreamsRows() const { return false; }
  // Runs a query like QueryContext and gives its rows to `sink`: Begin with
  // the columns, then Row for each row in order. Gives the errors of QueryContext; a result set's
  // own failures (its columns, its closing, a failure after the rows) are errors too. By default
  // built on QueryContext.
  virtual Error QueryEachContext(const Context& ctx, const std::string& query,
                                 std::span<const Value> args, RowSink& sink);

  // Releases idle resources (the MySQL executor closes its pool's idle
  // connections; later statements reconnect). Does nothing by default.
  virtual Error Close() { return Error(); }
};

}  // namespace mallsvc::orm::quelm
