#include "orm/drivers/mysql_executor.h"

#include <errmsg.h>
#include <fmt/format.h>
#include <mysql.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "orm/quelm/read_statement.h"

namespace mallsvc::orm::drivers {
namespace {

using quelm::Value;
using util::mysql_util::Conn;
using util::mysql_util::MysqlError;
using util::mysql_util::Pool;
using util::mysql_util::StmtError;

// Where a failure happened: before the statement was executed (nothing can
// have changed on the server) or during or after its execution.
enum class Stage { kBeforeExecute, kExecute };

// Storage of one parameter value that MYSQL_BIND points into.
union ParamStore {
  long long i;
  unsigned long long u;
  double d;
  signed char b;
};

// How a result column is read.
enum class ColumnKind { kInt, kUint, kDouble, kString };

// Reused buffers of one statement, taken for it from the thread's spares
// (ScratchLease): the statements of a thread overlap when branches of a wave
// (util/wave.h) run them together. They only grow, so a thread's statements
// stop allocating once it has run each.
struct Scratch {
  std::vector<MYSQL_BIND> params;
  std::vector<ParamStore> stores;
  std::vector<MYSQL_BIND> results;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  std::vector<unsigned long long> numbers;  // integer and double columns (bit copies)
  std::unique_ptr<char[]> buf;              // string columns, at their layout's offsets
  size_t buf_size = 0;
  std::vector<std::string> bigs;   // per column: a value larger than its buffer
  std::vector<quelm::Cell> cells;  // the current row

  // Makes room for `n` parameters.
  void ReserveParams(size_t n) {
    if (params.size() < n) {
      params.resize(n);
      stores.resize(n);
    }
  }
  // Gives back the parameters' buffers when they hold more than `keep`.
  void TrimParams(size_t keep) {
    if (params.size() <= keep) return;
    params = {};
    stores = {};
  }
  // Makes room for a result of `ncols` columns with `bytes` of string buffers.
  void ReserveResults(size_t ncols, size_t bytes) {
    if (results.size() < ncols) {
      results.resize(ncols);
      lengths.resize(ncols);
      nulls.resize(ncols);
      numbers.resize(ncols);
      cells.resize(ncols);
      bigs.resize(ncols);
    }
    if (buf_size < bytes) {
      buf = std::make_unique_for_overwrite<char[]>(bytes);
      buf_size = bytes;
    }
  }
};

// The buffers of one statement while it runs: the thread's spare ones, or
// new ones when another statement of the thread holds those.
class ScratchLease {
 public:
  ScratchLease() {
    std::vector<std::unique_ptr<Scratch>>& spares = Spares();
    if (spares.empty()) {
      scratch_ = std::make_unique<Scratch>();
    } else {
      scratch_ = std::move(spares.back());
      spares.pop_back();
    }
  }
  ~ScratchLease() {
    std::vector<std::unique_ptr<Scratch>>& spares = Spares();
    if (spares.size() >= kKeptSpares) return;
    // A list of many keys leaves its parameters' buffers to no spare.
    scratch_->TrimParams(kKeptParams);
    spares.push_back(std::move(scratch_));
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  Scratch& operator*() const { return *scratch_; }

 private:
  static constexpr size_t kKeptSpares = 8;
  static constexpr size_t kKeptParams = 64;
  static std::vector<std::unique_ptr<Scratch>>& Spares() {
    thread_local std::vector<std::unique_ptr<Scratch>> spares;
    return spares;
  }
  std::unique_ptr<Scratch> scratch_;
};

// String columns get a buffer of the column's display length, within these
// bounds; longer values are fetched separately.
constexpr size_t kMinStringBuffer = 32;
constexpr size_t kMaxStringBuffer = 4096;

std::string_view TypeName(const MYSQL_FIELD& f) {
  const bool u = (f.flags & UNSIGNED_FLAG) != 0;
  switch (f.type) {
    case MYSQL_TYPE_TINY:
      return u ? "TINYINT UNSIGNED" : "TINYINT";
    case MYSQL_TYPE_SHORT:
      return u ? "SMALLINT UNSIGNED" : "SMALLINT";
    case MYSQL_TYPE_INT24:
      return u ? "MEDIUMINT UNSIGNED" : "MEDIUMINT";
    case MYSQL_TYPE_LONG:
      return u ? "INT UNSIGNED" : "INT";
    case MYSQL_TYPE_LONGLONG:
      return u ? "BIGINT UNSIGNED" : "BIGINT";
    case MYSQL_TYPE_YEAR:
      return "YEAR";
    case MYSQL_TYPE_FLOAT:
      return "FLOAT";
    case MYSQL_TYPE_DOUBLE:
      return "DOUBLE";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return "DECIMAL";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return "DATE";
    case MYSQL_TYPE_DATETIME:
      return "DATETIME";
    case MYSQL_TYPE_TIMESTAMP:
      return "TIMESTAMP";
    case MYSQL_TYPE_TIME:
      return "TIME";
    case MYSQL_TYPE_BIT:
      return "BIT";
    case MYSQL_TYPE_JSON:
      return "JSON";
    case MYSQL_TYPE_ENUM:
      return "ENUM";
    case MYSQL_TYPE_SET:
      return "SET";
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return f.charsetnr == 63 ? "BLOB" : "TEXT";
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
      return f.charsetnr == 63 ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING:
      return f.charsetnr == 63 ? "BINARY" : "CHAR";
    case MYSQL_TYPE_NULL:
      return "NULL";
    default:
      return "";
  }
}

ColumnKind KindOf(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return (f.flags & UNSIGNED_FLAG) != 0 ? ColumnKind::kUint : ColumnKind::kInt;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return ColumnKind::kDouble;
    default:
      return ColumnKind::kString;
  }
}

// Column sets by statement text, shared by every result of the statement (so
// that binders can cache their field paths per set). A set is checked against
// the result's fields each time and replaced when the table changed.
class ColumnSetCache {
 public:
  std::shared_ptr<const quelm::ColumnSet> Get(const std::string& sql, const MYSQL_FIELD* fields,
                                              unsigned int n) {
    {
      std::shared_lock lock(mu_);
      auto it = sets_.find(sql);
      if (it != sets_.end() && Matches(*it->second, fields, n)) return it->second;
    }
    auto set = std::make_shared<quelm::ColumnSet>();
    set->names.reserve(n);
    set->types.reserve(n);
    for (unsigned int i = 0; i < n; ++i) {
      set->names.emplace_back(fields[i].name, fields[i].name_length);
      set->types.push_back(TypeName(fields[i]));
    }
    std::unique_lock lock(mu_);
    if (sets_.size() >= kMaxSets) sets_.clear();
    sets_[sql] = set;
    return set;
  }

 private:
  static constexpr size_t kMaxSets = 4096;
  static bool Matches(const quelm::ColumnSet& set, const MYSQL_FIELD* fields, unsigned int n) {
    if (set.names.size() != n) return false;
    for (unsigned int i = 0; i < n; ++i) {
      if (set.names[i] != std::string_view(fields[i].name, fields[i].name_length) ||
          set.types[i] != TypeName(fields[i])) {
        return false;
      }
    }
    return true;
  }
  std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const quelm::ColumnSet>> sets_;
};

ColumnSetCache& ColumnSets() {
  static ColumnSetCache* cache = new ColumnSetCache();  // lives for the process
  return *cache;
}

// What decides how a result column is read and named: the field's type,
// flags, character set and display length.
struct FieldShape {
  enum_field_types type;
  unsigned int flags;
  unsigned int charsetnr;
  unsigned long length;

  static FieldShape Of(const MYSQL_FIELD& f) { return {f.type, f.flags, f.charsetnr, f.length}; }
  bool operator==(const FieldShape&) const = default;
};

// How the results of one prepared statement are read, kept beside the
// statement on its connection while its result columns stay the same, so that
// a repeated statement neither looks up its column set nor plans its buffers.
struct ResultLayout final : util::mysql_util::StmtData {
  // How one column is read: its kind and, for a string column, the place and
  // size of its buffer in the thread's string buffer.
  struct Column {
    ColumnKind kind;
    size_t offset;
    size_t cap;
  };
  std::shared_ptr<const quelm::ColumnSet> columns;
  std::vector<FieldShape> shapes;
  std::vector<Column> reads;
  size_t total = 1;  // bytes of string buffers

  // True when `fields` are the columns this layout was made for.
  bool Fits(const MYSQL_FIELD* fields, unsigned int n) const {
    if (shapes.size() != n) return false;
    for (unsigned int i = 0; i < n; ++i) {
      if (!(shapes[i] == FieldShape::Of(fields[i])) ||
          columns->names[i] != std::string_view(fields[i].name, fields[i].name_length)) {
        return false;
      }
    }
    return true;
  }

  static std::unique_ptr<ResultLayout> Make(const std::string& query, const MYSQL_FIELD* fields,
                                            unsigned int n) {
    auto l = std::make_unique<ResultLayout>();
    l->columns = ColumnSets().Get(query, fields, n);
    l->shapes.reserve(n);
    l->reads.reserve(n);
    size_t total = 0;
    for (unsigned int i = 0; i < n; ++i) {
      const MYSQL_FIELD& f = fields[i];
      l->shapes.push_back(FieldShape::Of(f));
      Column c{KindOf(f), 0, 0};
      if (c.kind == ColumnKind::kString) {
        c.cap = std::clamp<size_t>(f.length, kMinStringBuffer, kMaxStringBuffer);
        c.offset = total;
        total += c.cap;
      }
      l->reads.push_back(c);
    }
    l->total = std::max<size_t>(total, 1);
    return l;
  }
};

// A connection lost for a reason other than the server not answering in time
// (a stale or killed connection), which another connection may not share.
bool LostButAnswering(const Error& err) {
  const MysqlError* m = err.As<MysqlError>();
  return m != nullptr && m->ConnectionLost() && !m->TimedOut();
}

// The server sent a result with another number of columns than the
// statement's earlier ones (its table changed): the client library refuses
// the statement from then on, so its connection must not be reused.
bool ColumnCountChanged(const Error& err) {
  const MysqlError* m = err.As<MysqlError>();
  return m != nullptr && m->code() == CR_NEW_STMT_METADATA;
}

// Prepares `query` on `conn` and binds `args`; the statement is ready to execute.
Result<util::mysql_util::PreparedStmt*> PrepareAndBind(Conn& conn, const std::string& query,
                                                       std::span<const Value> args, Scratch& s) {
  Result<util::mysql_util::PreparedStmt*> prepared = conn.PrepareEntry(query);
  if (!prepared.ok()) return prepared.error();
  MYSQL_STMT* stmt = (*prepared)->stmt;
  const unsigned long want = mysql_stmt_param_count(stmt);
  if (want != args.size()) {
    return Error::New(fmt::format("expected {} arguments, got {}", want, args.size()));
  }
  if (args.empty()) return prepared;
  s.ReserveParams(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    MYSQL_BIND& b = s.params[i];
    b = MYSQL_BIND{};
    ParamStore& st = s.stores[i];
    const Value& v = args[i];
    switch (v.kind()) {
      case Value::Kind::kNull:
        b.buffer_type = MYSQL_TYPE_NULL;
        break;
      case Value::Kind::kInt:
        st.i = v.int_value();
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &st.i;
        break;
      case Value::Kind::kUint:
        st.u = v.uint_value();
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &st.u;
        b.is_unsigned = 1;
        break;
      case Value::Kind::kDouble:
        st.d = v.double_value();
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &st.d;
        break;
      case Value::Kind::kBool:
        st.b = v.bool_value() ? 1 : 0;
        b.buffer_type = MYSQL_TYPE_TINY;
        b.buffer = &st.b;
        break;
      case Value::Kind::kText:
      case Value::Kind::kBytes:
        b.buffer_type = v.kind() == Value::Kind::kText ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
        b.buffer = const_cast<char*>(v.text().data());
        b.buffer_length = v.text().size();
        break;
      case Value::Kind::kInvalid:
        return v.error();  // checked before; kept for safety
    }
  }
  if (mysql_stmt_bind_param(stmt, s.params.data()) != 0) return StmtError(conn, stmt);
  return prepared;
}

// Reads and drops any result sets the statement still has; with
// `current_read` the current one has been fetched to its end already.
void Drain(MYSQL_STMT* stmt, bool current_read = false) {
  do {
    if (mysql_stmt_field_count(stmt) > 0) {
      if (!current_read) mysql_stmt_store_result(stmt);
      mysql_stmt_free_result(stmt);
    }
    current_read = false;
  } while (mysql_stmt_more_results(stmt) && mysql_stmt_next_result(stmt) == 0);
}

Result<quelm::ExecResult> ExecOn(Conn& conn, const std::string& query, std::span<const Value> args,
                                 Stage* stage) {
  *stage = Stage::kBeforeExecute;
  ScratchLease scratch;
  Result<util::mysql_util::PreparedStmt*> prepared = PrepareAndBind(conn, query, args, *scratch);
  if (!prepared.ok()) return prepared.error();
  MYSQL_STMT* stmt = (*prepared)->stmt;
  *stage = Stage::kExecute;
  if (mysql_stmt_execute(stmt) != 0) return StmtError(conn, stmt);
  const my_ulonglong affected = mysql_stmt_affected_rows(stmt);
  const my_ulonglong insert_id = mysql_stmt_insert_id(stmt);
  Drain(stmt);
  return quelm::ExecResult(
      static_cast<int64_t>(insert_id),
      affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<int64_t>(affected));
}

// Executes `query` on `conn` and hands its rows to `sink` as they are read;
// gives the number of rows read.
Result<size_t> ReadOn(Conn& conn, const std::string& query, std::span<const Value> args,
                      Stage* stage, quelm::RowSink& sink) {
  *stage = Stage::kBeforeExecute;
  ScratchLease scratch;
  Result<util::mysql_util::PreparedStmt*> prepared = PrepareAndBind(conn, query, args, *scratch);
  if (!prepared.ok()) return prepared.error();
  MYSQL_STMT* stmt = (*prepared)->stmt;
  *stage = Stage::kExecute;
  if (mysql_stmt_execute(stmt) != 0) return StmtError(conn, stmt);

  // The result's fields as the statement holds them after execution.
  const unsigned int ncols = mysql_stmt_field_count(stmt);
  const MYSQL_FIELD* fields = stmt->fields;
  if (ncols == 0 || fields == nullptr) {
    Drain(stmt);
    static const auto* no_columns =
        new std::shared_ptr<const quelm::ColumnSet>(std::make_shared<const quelm::ColumnSet>());
    sink.Begin(*no_columns);  // a statement without a result set
    return size_t{0};
  }
  // The data slot of a statement cached by the pool is this executor's.
  std::unique_ptr<util::mysql_util::StmtData>& slot = (*prepared)->data;
  auto* layout = static_cast<ResultLayout*>(slot.get());
  if (layout == nullptr || !layout->Fits(fields, ncols)) {
    slot = ResultLayout::Make(query, fields, ncols);
    layout = static_cast<ResultLayout*>(slot.get());
  }
  const std::shared_ptr<const quelm::ColumnSet>& columns = layout->columns;

  Scratch& s = *scratch;
  s.ReserveResults(ncols, layout->total);
  // Raw views of the buffers: the loops below run once per column and cell.
  const ResultLayout::Column* const reads = layout->reads.data();
  char* const buf = s.buf.get();
  unsigned long* const lengths = s.lengths.data();
  my_bool* const nulls = s.nulls.data();
  unsigned long long* const numbers = s.numbers.data();
  quelm::Cell* const cells = s.cells.data();
  MYSQL_BIND* const binds = s.results.data();
  for (unsigned int i = 0; i < ncols; ++i) {
    MYSQL_BIND& b = binds[i];
    b = MYSQL_BIND{};
    b.length = &lengths[i];
    b.is_null = &nulls[i];
    switch (reads[i].kind) {
      case ColumnKind::kInt:
      case ColumnKind::kUint:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &numbers[i];
        b.is_unsigned = reads[i].kind == ColumnKind::kUint;
        break;
      case ColumnKind::kDouble:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &numbers[i];
        break;
      case ColumnKind::kString:
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = buf + reads[i].offset;
        b.buffer_length = reads[i].cap;
        break;
    }
  }
  if (mysql_stmt_bind_result(stmt, binds) != 0) return StmtError(conn, stmt);

  sink.Begin(columns);
  bool wanted = true;
  size_t n = 0;
  while (true) {
    int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return StmtError(conn, stmt);
    ++n;
    if (!wanted) continue;  // read to the end, handing nothing over
    // Only the fields a cell's kind reads are written.
    for (unsigned int i = 0; i < ncols; ++i) {
      quelm::Cell& cell = cells[i];
      if (nulls[i]) {
        cell.kind = quelm::Cell::Kind::kNull;
        continue;
      }
      switch (reads[i].kind) {
        case ColumnKind::kInt:
          cell.kind = quelm::Cell::Kind::kInt;
          cell.i = static_cast<int64_t>(numbers[i]);
          break;
        case ColumnKind::kUint:
          cell.kind = quelm::Cell::Kind::kUint;
          cell.u = static_cast<uint64_t>(numbers[i]);
          break;
        case ColumnKind::kDouble:
          cell.kind = quelm::Cell::Kind::kDouble;
          std::memcpy(&cell.d, &numbers[i], sizeof cell.d);
          break;
        case ColumnKind::kString: {
          const size_t len = lengths[i];
          if (len <= reads[i].cap) {
            cell.kind = quelm::Cell::Kind::kBytes;
            cell.s = std::string_view(buf + reads[i].offset, len);
            break;
          }
          // Longer than the buffer: fetch the whole value.
          std::string& big = s.bigs[i];
          big.resize(len);
          unsigned long got = 0;
          MYSQL_BIND whole{};
          whole.buffer_type = MYSQL_TYPE_STRING;
          whole.buffer = big.data();
          whole.buffer_length = len;
          whole.length = &got;
          if (mysql_stmt_fetch_column(stmt, &whole, i, 0) != 0) return StmtError(conn, stmt);
          cell = quelm::Cell::Bytes(std::string_view(big.data(), std::min<size_t>(got, len)));
          break;
        }
      }
    }
    wanted = sink.Row(std::span<const quelm::Cell>(cells, ncols));
  }
  Drain(stmt, /*current_read=*/true);
  return n;
}

// Keeps the rows it is handed, as one result set in memory.
class RowsCollector final : public quelm::RowSink {
 public:
  void Begin(const std::shared_ptr<const quelm::ColumnSet>& columns) override {
    rows_.reset();  // hands its buffers back before the new set takes them
    rows_.emplace(columns);
  }
  bool Row(std::span<const quelm::Cell> cells) override {
    for (const quelm::Cell& c : cells) rows_->AddCell(c);
    return true;
  }
  quelm::Rows Take() { return rows_ ? std::move(*rows_) : quelm::Rows(); }

 private:
  std::optional<quelm::Rows> rows_;
};

// Runs `body` on a pooled connection; a lost connection, or one whose
// statement saw its table's columns change, is retried once on a fresh one
// when the failure came before execution, or at any stage when `idempotent`. A server that did not
// answer within the time-out is not asked again: that would keep the caller waiting the time-out
// twice.
template <typename T, typename Body>
Result<T> Run(const Context& ctx, Pool& pool, std::span<const Value> args, bool idempotent,
              Body body) {
  if (ctx.Done()) return ctx.Err();
  if (Error err = quelm::FirstInvalid(args); err) return err;
  for (int attempt = 0;; ++attempt) {
    Result<Pool::Lease> lease = pool.Acquire(ctx);
    if (!lease.ok()) return lease.error();
    // The pool hands out a connection in steady use unlooked: a statement that
    // may not run twice looks first (one found closed is dropped, nothing sent).
    if (!idempotent && attempt == 0 && !(**lease).CheckAlive()) continue;
    Stage stage = Stage::kBeforeExecute;
    errno = 0;  // a time-out of this attempt is told by the ETIMEDOUT it leaves
    Result<T> r = body(**lease, &stage);
    if (r.ok()) return r;
    const bool stale = ColumnCountChanged(r.error());
    if (stale) (**lease).MarkBroken();
    const bool safe = stage == Stage::kBeforeExecute || idempotent;
    if (attempt == 0 && safe && (stale || LostButAnswering(r.error())) && !ctx.Done()) {
      (**lease).MarkBroken();
      continue;  // the lease ends here and the pool closes the connection
    }
    return r;
  }
}

}  // namespace

Result<quelm::ExecResult> MysqlExecutor::ExecContext(const Context& ctx, const std::string& query,
                                                     std::span<const Value> args) {
  return Run<quelm::ExecResult>(
      ctx, *pool_, args, /*idempotent=*/false,
      [&](Conn& conn, Stage* stage) { return ExecOn(conn, query, args, stage); });
}

Result<quelm::Rows> MysqlExecutor::QueryContext(const Context& ctx, const std::string& query,
                                                std::span<const Value> args) {
  RowsCollector rows;
  if (Error err = QueryEachContext(ctx, query, args, rows); err) return err;
  return rows.Take();
}

Error MysqlExecutor::QueryEachContext(const Context& ctx, const std::string& query,
                                      std::span<const Value> args, quelm::RowSink& sink) {
  Result<size_t> read =
      Run<size_t>(ctx, *pool_, args, /*idempotent=*/quelm::IsReadStatement(query),
                  [&](Conn& conn, Stage* stage) { return ReadOn(conn, query, args, stage, sink); });
  return read.ok() ? Error() : read.error();
}

ExecutorProvider ExecutorOver(util::mysql_util::PoolProvider open_pool) {
  return [open_pool = std::move(open_pool)]() -> std::shared_ptr<quelm::ContextExecutor> {
    return std::make_shared<MysqlExecutor>(open_pool());
  };
}

}  // namespace mallsvc::orm::drivers
