/*
 * Replays recorded operations against MariaDB and Redis with as little client work as possible.
 * Run walks the list in order, hands each SQL statement to RunSql and each group of Redis commands
 * that belong to one write to RunRedis. RunSql finds the connection by handle key and the prepared
 * statement by SQL text, preparing it on first use, so later runs only bind, execute and fetch.
 * Rows and replies are read to the end and then dropped, which leaves each connection ready for
 * the next command. The connections and statement buffers are reused without locking, so one
 * object serves one thread at a time.
 */
#include "bench/direct_floor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "util/mysql_util/pool.h"

namespace mallsvc::bench {

using orm::quelm::Value;

// A prepared statement with its result buffers, bound once.
struct DirectFloor::Statement {
  MYSQL_STMT* stmt = nullptr;
  unsigned int ncols = 0;
  // These point into lengths, nulls, numbers and strings, so none of those four may be resized
  // once RunSql has prepared the statement.
  std::vector<MYSQL_BIND> results;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  // One 8-byte slot per column; it receives either an integer or the bytes of a double, depending
  // on the column's bind.
  std::vector<unsigned long long> numbers;
  std::vector<std::string> strings;
  std::string big;  // a value longer than its buffer
  // Rebuilt on each run that has arguments, unlike the result binds, since they point at that
  // run's values.
  std::vector<MYSQL_BIND> params;
  std::vector<unsigned long long> param_numbers;

  ~Statement() {
    if (stmt != nullptr) mysql_stmt_close(stmt);
  }
};

namespace {

Error StmtError(MYSQL_STMT* s) { return Error::New(std::string("mysql: ") + mysql_stmt_error(s)); }

// Column types that RunSql fetches as 64-bit integers, whatever their width on the server. Types
// that are neither listed here nor FLOAT or DOUBLE, such as DECIMAL and dates, are fetched as
// text.
bool IsInteger(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return true;
    default:
      return false;
  }
}

// The handle keys of the service and the settings that hold their DSNs.
std::map<std::string, std::string> DsnByKey(const deps::Settings& s) {
  return {{"DBMasterQuava", s.master_db_quava.dsn},
          {"DBMasterZorvan", s.master_db_zorvan.dsn},
          {"DBReadOnlyConfig", s.readonly_db_config.dsn},
          {"DBReadOnlyQuava", s.readonly_db_quava.dsn},
          {"DBReadOnlyZorvan", s.readonly_db_zorvan.dsn}};
}

// Gives an open connection that the caller must close, or throws Panic. For a "unix" DSN the host
// is null and the port 0, and the socket path is passed instead.
MYSQL* Connect(const std::string& text) {
  Result<util::mysql_util::Dsn> dsn = util::mysql_util::ParseDsn(text);
  if (!dsn.ok()) throw Panic(dsn.error());
  MYSQL* m = mysql_init(nullptr);
  const bool tcp = dsn->net != "unix";
  util::mysql_util::SetClientOptions(m, *dsn);  // as the service's pool sets them
  if (mysql_real_connect(m, tcp ? dsn->host.c_str() : nullptr, dsn->user.c_str(),
                         dsn->password.c_str(), dsn->db.empty() ? nullptr : dsn->db.c_str(),
                         tcp ? dsn->port : 0, tcp ? nullptr : dsn->socket.c_str(), 0) == nullptr) {
    // The message belongs to the handle, so it is copied before mysql_close frees it.
    std::string why = mysql_error(m);
    mysql_close(m);
    throw Panic("floor: mysql connect: " + why);
  }
  return m;
}

}  // namespace

DirectFloor::DirectFloor(const deps::Settings& settings) : dsn_by_key_(DsnByKey(settings)) {
  for (const auto& [key, dsn] : dsn_by_key_) connections_[key].mysql = Connect(dsn);
  const std::string& addr = settings.redis_cache.addr;
  const size_t colon = addr.rfind(':');
  redis_ = redisConnect(addr.substr(0, colon).c_str(), std::stoi(addr.substr(colon + 1)));
  if (redis_ == nullptr || redis_->err != 0) throw Panic("floor: redis connect " + addr);
  std::vector<std::vector<std::string>> hello;
  // AUTH goes before SELECT, since a server that requires a password refuses other commands until
  // then. Database 0 needs no SELECT, being the default of a new connection.
  if (!settings.redis_cache.pw.empty()) hello.push_back({"AUTH", settings.redis_cache.pw});
  if (settings.redis_cache.db > 0) {
    hello.push_back({"SELECT", std::to_string(settings.redis_cache.db)});
  }
  for (auto& argv : hello) {
    RecordedOp op;
    op.kind = RecordedOp::Kind::kRedis;
    op.argv = std::move(argv);
    if (Error err = RunRedis({&op, 1}); err) throw Panic("floor: redis handshake failed");
  }
}

DirectFloor::~DirectFloor() {
  for (auto& [key, conn] : connections_) {
    // Destroying the statements calls mysql_stmt_close, so it is done while their connection is
    // still open.
    conn.statements.clear();
    mysql_close(conn.mysql);
  }
  if (redis_ != nullptr) redisFree(redis_);
}

Error DirectFloor::Run(const std::vector<RecordedOp>& ops) {
  for (size_t i = 0; i < ops.size();) {
    if (ops[i].kind != RecordedOp::Kind::kRedis) {
      if (Error err = RunSql(ops[i]); err) return err;
      ++i;
      continue;
    }
    // Extends the group over the Redis ops marked with_previous. For GET, MULTI, HMSET, EXPIRE,
    // EXEC with the last three marked, GET goes alone and the next four go in one write. The mark
    // on a group's first op is not looked at.
    size_t end = i + 1;
    while (end < ops.size() && ops[end].kind == RecordedOp::Kind::kRedis &&
           ops[end].with_previous) {
      ++end;
    }
    if (Error err = RunRedis(std::span(ops).subspan(i, end - i)); err) return err;
    i = end;
  }
  return Error();
}

Error DirectFloor::RunSql(const RecordedOp& op) {
  auto conn_it = connections_.find(op.db_key);
  if (conn_it == connections_.end()) return Error::New("floor: no handle " + op.db_key);
  Connection& conn = conn_it->second;
  // Inserts an empty pointer for SQL text not seen on this connection, which the test below takes
  // as "not prepared yet".
  std::unique_ptr<Statement>& st = conn.statements[op.sql];
  if (!st) {
    st = std::make_unique<Statement>();
    st->stmt = mysql_stmt_init(conn.mysql);
    if (mysql_stmt_prepare(st->stmt, op.sql.data(), op.sql.size()) != 0) {
      // The error text is read before reset() closes the statement. The emptied entry makes the
      // next run of this SQL prepare again.
      Error err = StmtError(st->stmt);
      st.reset();
      return err;
    }
    st->ncols = mysql_stmt_field_count(st->stmt);
    // Null for a statement that returns no rows; ncols is then 0 and no result buffers are needed.
    if (MYSQL_RES* meta = mysql_stmt_result_metadata(st->stmt)) {
      const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
      st->results.assign(st->ncols, MYSQL_BIND{});
      st->lengths.assign(st->ncols, 0);
      st->nulls.assign(st->ncols, 0);
      st->numbers.assign(st->ncols, 0);
      st->strings.resize(st->ncols);
      for (unsigned int i = 0; i < st->ncols; ++i) {
        MYSQL_BIND& b = st->results[i];
        b.length = &st->lengths[i];
        b.is_null = &st->nulls[i];
        if (IsInteger(fields[i].type)) {
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &st->numbers[i];
          b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
        } else if (fields[i].type == MYSQL_TYPE_FLOAT || fields[i].type == MYSQL_TYPE_DOUBLE) {
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &st->numbers[i];
        } else {
          // Clamps the declared length: 20 gives 64 bytes, 1020 stays 1020, and a huge text column
          // gets 4096. The lower bound also keeps the string non-empty, which marks a text column
          // in the fetch loop.
          st->strings[i].resize(std::clamp<size_t>(fields[i].length, 64, 4096));
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = st->strings[i].data();
          b.buffer_length = st->strings[i].size();
        }
      }
      mysql_free_result(meta);
    }
  }
  MYSQL_STMT* s = st->stmt;
  if (!op.args.empty()) {
    st->params.assign(op.args.size(), MYSQL_BIND{});
    // Sized before the loop, because the binds keep the addresses of its elements until the
    // statement has executed.
    st->param_numbers.assign(op.args.size(), 0);
    for (size_t i = 0; i < op.args.size(); ++i) {
      MYSQL_BIND& b = st->params[i];
      const Value& v = op.args[i];
      unsigned long long& n = st->param_numbers[i];
      switch (v.kind()) {
        case Value::Kind::kNull:
        case Value::Kind::kInvalid:
          b.buffer_type = MYSQL_TYPE_NULL;
          break;
        case Value::Kind::kInt: {
          const int64_t x = v.int_value();
          // Copies the bits unchanged: -1 fills the slot with ones, and as is_unsigned stays 0 it
          // is still sent as -1.
          std::memcpy(&n, &x, sizeof x);
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &n;
          break;
        }
        case Value::Kind::kUint:
          n = v.uint_value();
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &n;
          b.is_unsigned = 1;
          break;
        case Value::Kind::kDouble: {
          const double d = v.double_value();
          std::memcpy(&n, &d, sizeof d);
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &n;
          break;
        }
        case Value::Kind::kBool:
          n = v.bool_value() ? 1 : 0;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &n;
          break;
        case Value::Kind::kText:
        case Value::Kind::kBytes:
          b.buffer_type = v.kind() == Value::Kind::kText ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
          // The bind's buffer pointer is not const, but the library only reads parameters. With no
          // separate length set, buffer_length gives the size of the value.
          b.buffer = const_cast<char*>(v.text().data());
          b.buffer_length = v.text().size();
          break;
      }
    }
    if (mysql_stmt_bind_param(s, st->params.data()) != 0) return StmtError(s);
  }
  if (mysql_stmt_execute(s) != 0) return StmtError(s);
  if (st->ncols == 0) return Error();
  if (mysql_stmt_bind_result(s, st->results.data()) != 0) return StmtError(s);
  // Rows are not stored on the client first, so they must be fetched until MYSQL_NO_DATA before
  // the connection can take another command. Each row overwrites the one before.
  for (;;) {
    const int rc = mysql_stmt_fetch(s);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return StmtError(s);
    if (rc != MYSQL_DATA_TRUNCATED) continue;
    for (unsigned int i = 0; i < st->ncols; ++i) {
      // Skips NULLs, numeric columns, whose string is empty, and text that fitted. A 5000-byte
      // value in a 4096-byte buffer passes on, and is fetched again whole into `big`.
      if (st->nulls[i] || st->strings[i].empty() || st->lengths[i] <= st->strings[i].size()) {
        continue;
      }
      st->big.resize(st->lengths[i]);
      MYSQL_BIND whole{};
      unsigned long got = 0;
      whole.buffer_type = MYSQL_TYPE_STRING;
      whole.buffer = st->big.data();
      whole.buffer_length = st->big.size();
      whole.length = &got;
      if (mysql_stmt_fetch_column(s, &whole, i, 0) != 0) return StmtError(s);
    }
  }
  mysql_stmt_free_result(s);
  return Error();
}

Error DirectFloor::RunRedis(std::span<const RecordedOp> ops) {
  for (const RecordedOp& op : ops) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const std::string& a : op.argv) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    // Only formats the command into hiredis's output buffer, so argv and lens may go after each
    // pass. The explicit lengths let arguments hold spaces or zero bytes.
    if (redisAppendCommandArgv(redis_, static_cast<int>(argv.size()), argv.data(), lens.data()) !=
        REDIS_OK) {
      return Error::New("floor: redis connection failed");
    }
  }
  Error err;
  // The first redisGetReply writes out all the queued commands. The loop reads on after an error
  // reply, since a reply left unread would be taken for the answer to a later command.
  for (size_t i = 0; i < ops.size(); ++i) {
    void* raw = nullptr;
    if (redisGetReply(redis_, &raw) != REDIS_OK || raw == nullptr) {
      return Error::New("floor: redis connection failed");
    }
    auto* reply = static_cast<redisReply*>(raw);
    if (!err && reply->type == REDIS_REPLY_ERROR) {
      // The text is copied here because freeReplyObject releases it with the reply.
      err = Error::New("floor: redis: " + std::string(reply->str));
    }
    freeReplyObject(reply);
  }
  return err;
}

}  // namespace mallsvc::bench
