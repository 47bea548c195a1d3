// MySQL connection pool over MariaDB Connector/C.
//
// A `Pool` is opened from a data source name without connecting; connections
// are made when a caller first needs one, reused, and closed when idle for
// 3 s or older than 30 s; at most 50 are open at once and `Acquire` waits
// while all are busy, callers served in the order they came. A connection holds a cache of prepared
// statements keyed by SQL text, so a statement costs one round trip once it was prepared.
//
//   auto lease = pool->Acquire(ctx);
//   if (!lease.ok()) return lease.error();
//   Result<MYSQL_STMT*> stmt = (*lease)->Prepare("SELECT 1");
#pragma once

#include <mysql.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "util/context.h"
#include "util/error.h"

namespace mallsvc::util::mysql_util {

// A parsed data source name:
//   [user[:password]@][net[(addr)]]/dbname[?param=value&...]
// net is "tcp" (addr "host[:port]", default 127.0.0.1:3306) or "unix" (addr a
// socket path). Parameter values are %-escaped. Known parameters set the
// typed fields below; every parameter stays in `params`.
struct Dsn {
  std::string user;
  std::string password;
  std::string net;   // "tcp" or "unix"
  std::string host;  // tcp host (default 127.0.0.1)
  unsigned int port = 3306;
  std::string socket;  // unix socket path
  std::string db;
  std::map<std::string, std::string> params;

  std::string charset = "utf8mb4";                   // "charset"
  std::string collation;                             // "collation"; empty = the charset's default
  std::chrono::milliseconds connect_timeout{10000};  // "timeout"
  std::chrono::milliseconds read_timeout{0};         // "readTimeout"; 0 = none
  std::chrono::milliseconds write_timeout{0};        // "writeTimeout"; 0 = none
  bool parse_time = false;         // "parseTime": DATE/DATETIME/TIMESTAMP as time values
  bool client_found_rows = false;  // "clientFoundRows": matched rows instead of changed rows
};

// Parses `dsn`. Errors ("invalid DSN: ...") never contain the name or the
// password. An empty name is an error (no slash before the database name).
Result<Dsn> ParseDsn(std::string_view dsn);

// Sets the client options of `dsn` on `m` before mysql_real_connect: protocol,
// time-outs, no automatic reconnect, character set. Pool connections use it.
void SetClientOptions(MYSQL* m, const Dsn& dsn);

// An error reported by the server or the client library.
class MysqlError : public ErrorBase {
 public:
  MysqlError(unsigned int code, std::string sqlstate, std::string message, bool timed_out = false)
      : code_(code),
        sqlstate_(std::move(sqlstate)),
        message_(std::move(message)),
        timed_out_(timed_out) {}
  // "Error <code> (<sqlstate>): <message>"
  std::string Text() const override;
  std::string TypeName() const override { return "mallsvc::util::mysql_util::MysqlError"; }
  unsigned int code() const { return code_; }
  const std::string& sqlstate() const { return sqlstate_; }
  const std::string& message() const { return message_; }
  // True when the error means that the connection is no longer usable.
  bool ConnectionLost() const;
  // True when the connection was lost because the server did not answer
  // within the DSN's read or write time-out (the server may be hung).
  bool TimedOut() const { return timed_out_; }

 private:
  unsigned int code_;
  std::string sqlstate_;
  std::string message_;
  bool timed_out_;
};

struct PoolLimits {
  int max_open = 50;
  std::chrono::milliseconds max_idle_time{3000};
  std::chrono::milliseconds max_lifetime{30000};
  // An idle connection is looked at (a peek at its socket) before it is
  // handed out when it sat idle at least this long, or since before the pool
  // last lost a connection; 0: always. See Pool::Acquire.
  std::chrono::milliseconds peek_after_idle{1000};
};

// What a user of the connections keeps beside a cached prepared statement
// (the MySQL executor: how the statement's results are read). It is dropped
// with the statement.
class StmtData {
 public:
  virtual ~StmtData() = default;
};

// A cached prepared statement and the slot for its data, empty until the
// user fills it. The slot belongs to one user of the pool: the MySQL executor.
struct PreparedStmt {
  MYSQL_STMT* stmt = nullptr;
  std::unique_ptr<StmtData> data;
};

// One open connection; used by one thread at a time (while leased).
class Conn {
 public:
  virtual ~Conn() = default;
  virtual MYSQL* raw() = 0;
  // The cached prepared statement for `sql`, preparing it on first use.
  // Stored results of statements handed out during a lease are freed when it
  // ends; a connection left with rows unread on the wire is closed then. A
  // lost connection is marked broken here; other errors (syntax, unknown
  // table) leave the connection usable.
  Result<MYSQL_STMT*> Prepare(const std::string& sql) {
    Result<PreparedStmt*> entry = PrepareEntry(sql);
    if (!entry.ok()) return entry.error();
    return (*entry)->stmt;
  }
  // The same with the statement's cache entry, valid during this lease until
  // `Forget(sql)`.
  virtual Result<PreparedStmt*> PrepareEntry(const std::string& sql) = 0;
  // Drops `sql` from the statement cache (closing the statement).
  virtual void Forget(const std::string& sql) = 0;
  // False when the server closed the connection (or sent something unasked)
  // while it sat idle; the connection is then marked broken. Looks at the
  // socket unless it was looked at, or connected, for this lease.
  virtual bool CheckAlive() = 0;
  // Tells the pool to close this connection instead of reusing it.
  virtual void MarkBroken() = 0;
  // MarkBroken for a server that did not answer within a time-out (`err`):
  // the call that leased the connection asks that server nothing more.
  virtual void MarkHung(const Error& err) = 0;
};

// The last error of `stmt` (or of the connection when `stmt` is null) as a
// MysqlError; marks `conn` broken when the error means the connection is lost
// (hung when it timed out). Call it right after the failed client call: a lost
// connection counts as timed out when that call left errno at ETIMEDOUT.
Error StmtError(Conn& conn, MYSQL_STMT* stmt);

class Pool {
 public:
  class Lease;

  virtual ~Pool() = default;

  // A connection for the caller's exclusive use until the lease ends. An
  // idle connection that sat idle `peek_after_idle` or longer, or since
  // before the pool last closed a lost one, is looked at first and replaced
  // by a new one when the server closed it; one in steady use is handed out
  // unlooked (a statement that finds it closed fails with a lost connection
  // before the server ran anything: a read may run again on another, a write
  // asks CheckAlive first). Waits
  // while `max_open` connections are in use: a connection given back, or the
  // slot of one closed, goes to the caller that has waited longest. A wait
  // ends at once with ctx.Err() when `ctx` is cancelled, and so does a call
  // under a cancelled context. Connecting happens here; a
  // server that is down gives an error (and the next call tries again), and
  // so does a connect that met itself (util::ConnectedToItself), at once. A
  // call waits at most once for each server: once a statement or a new
  // connection of the call (util/call_scope.h) ran out of time on a server (a
  // hung one hangs every connection), its later Acquire calls for that server,
  // on any pool, give that error at once. Outside a call every statement
  // waits out its own time-outs. In a branch of a wave (util/wave.h) the
  // call never waits here while its other branches hold leases: it waits for
  // one of theirs instead and looks again; and while they hold some it takes
  // one more only while more than half of the pool's connections are free
  // and no caller has had to wait for one in the last second. The
  // library's waits for a connection's socket go through util::WaitReady, so
  // a branch's statement lets the others run while it waits for the server.
  virtual Result<Lease> Acquire(const Context& ctx) = 0;

  struct Stats {
    int open = 0;  // connections open (idle + in use)
    int in_use = 0;
    long long waits = 0;  // Acquire calls that had to wait
    int waiting = 0;      // Acquire calls waiting now
  };
  virtual Stats GetStats() const = 0;
  virtual const PoolLimits& Limits() const = 0;
  // Closes the idle connections; later Acquire calls reconnect.
  virtual Error Close() = 0;

  // Returns `conn` to the pool (called by Lease).
  virtual void Release(Conn* conn) = 0;
};

class Pool::Lease {
 public:
  Lease(Pool* pool, Conn* conn) : pool_(pool), conn_(conn) {}
  Lease(Lease&& o) noexcept : pool_(o.pool_), conn_(o.conn_) { o.conn_ = nullptr; }
  Lease& operator=(Lease&& o) noexcept {
    if (this != &o) {
      reset();
      pool_ = o.pool_;
      conn_ = o.conn_;
      o.conn_ = nullptr;
    }
    return *this;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { reset(); }

  Conn* operator->() const { return conn_; }
  Conn& operator*() const { return *conn_; }
  Conn* get() const { return conn_; }
  void reset() {
    if (conn_) pool_->Release(conn_);
    conn_ = nullptr;
  }

 private:
  Pool* pool_;
  Conn* conn_;
};

// Opens a pool for `dsn` (parsed now, connected later) with `limits`.
Result<std::shared_ptr<Pool>> OpenPool(std::string_view dsn, PoolLimits limits = {});

}  // namespace mallsvc::util::mysql_util
