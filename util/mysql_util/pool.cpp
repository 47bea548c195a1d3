// The connection pool: one mutex guards the idle stack, the counters and the
// queue of callers waiting for a connection, who are served in turn: a
// connection given back, or the slot of one closed, goes to the longest
// waiter. Connecting, liveness checks and closing happen outside the lock. A
// small cleaner thread per pool closes idle connections once they pass the
// idle or age limit.
#include "util/mysql_util/pool.h"

#include <errmsg.h>
#include <fmt/format.h>
#include <mysqld_error.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/call_scope.h"
#include "util/hand_off_queue.h"
#include "util/log.h"
#include "util/net.h"
#include "util/wave.h"

namespace mallsvc::util::mysql_util {
namespace {

using Clock = std::chrono::steady_clock;

// Statements kept per connection; past this the cache is emptied when the
// lease ends (connections live 30 s, so this only bounds odd workloads).
constexpr size_t kMaxCachedStatements = 512;

// Parameters that are understood but need nothing from the pool.
bool IsKnownParam(const std::string& key) {
  static const char* const kKnown[] = {"charset",
                                       "collation",
                                       "timeout",
                                       "readTimeout",
                                       "writeTimeout",
                                       "parseTime",
                                       "clientFoundRows",
                                       "loc",
                                       "allowNativePasswords",
                                       "interpolateParams",
                                       "maxAllowedPacket",
                                       "checkConnLiveness",
                                       "columnsWithAlias",
                                       "multiStatements",
                                       "rejectReadOnly",
                                       "strict"};
  return std::any_of(std::begin(kKnown), std::end(kKnown), [&](const char* k) { return key == k; });
}

void InitClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A write to a socket the server has closed must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    mysql_library_init(0, nullptr, nullptr);
  });
}

unsigned int WholeSeconds(std::chrono::milliseconds d) {
  return static_cast<unsigned int>((d.count() + 999) / 1000);
}

// True when a client error code means that the connection is no longer usable.
bool LostConnectionCode(unsigned int code) {
  switch (code) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_COMMANDS_OUT_OF_SYNC:
    case CR_SERVER_LOST_EXTENDED:
    case ER_SERVER_SHUTDOWN:
    case ER_CONNECTION_KILLED:
      return true;
    default:
      return false;
  }
}

// Set by ConnectWait when the connect of this thread met itself.
thread_local bool connect_met_itself = false;

// The client library's waits for a pool connection's socket
// (MARIADB_OPT_IO_WAIT), made as the library's own (poll(2) for up to
// `timeout_ms`, 0: no limit; ETIMEDOUT when that runs out) through
// util::WaitReady, so that in a branch of a wave (util/wave.h) the call's
// other reads go on meanwhile.
int StatementWait(my_socket fd, my_bool is_read, int timeout_ms) {
  return util::WaitReady(fd, is_read ? POLLIN : POLLOUT, timeout_ms);
}

// The same while the connection connects; but a socket connected to itself
// fails at once, as a refused connect: it would wait out the connect
// time-out for a greeting that never comes, and hold the server's port
// meanwhile. The flag is set with no wait before the connect returns, and
// cleared after each wait, when another branch's connect may have set it.
int ConnectWait(my_socket fd, my_bool is_read, int timeout_ms) {
  const int caller_errno = errno;  // the library reads it after a wait that succeeds
  if (ConnectedToItself(fd)) {
    connect_met_itself = true;
    ResetOnClose(fd);
    errno = ECONNREFUSED;
    return -1;
  }
  errno = caller_errno;
  const int ready = StatementWait(fd, is_read, timeout_ms);
  connect_met_itself = false;
  return ready;
}

void SetConnectWait(MYSQL* m, int (*wait)(my_socket, my_bool, int)) {
  mysql_optionsv(m, MARIADB_OPT_IO_WAIT, reinterpret_cast<void*>(wait));
}

Error ConnError(MYSQL* m, bool timed_out = false) {
  return Error(
      std::make_shared<MysqlError>(mysql_errno(m), mysql_sqlstate(m), mysql_error(m), timed_out));
}

// The connection that this thread last gave back to a pool (any pool: it is
// only compared, never followed, until found idle in the pool at hand).
thread_local const Conn* last_released = nullptr;
// How many of the most recently used idle connections are searched for it.
constexpr size_t kAffinityScan = 8;
// A pool where a caller waited this recently is busy: a call that holds one
// of its connections gets no second one.
constexpr std::chrono::milliseconds kBusyAfterWait{1000};

class ConnImpl final : public Conn {
 public:
  ConnImpl(MYSQL* m, const std::string& server, Clock::time_point now)
      : mysql_(m), server_(server), created_(now), idle_since_(now) {}
  ~ConnImpl() override {
    // Closing the connection first frees the statements on the server; the
    // handles then only release client memory.
    mysql_close(mysql_);
    CloseStatements();
  }

  MYSQL* raw() override { return mysql_; }

  Result<PreparedStmt*> PrepareEntry(const std::string& sql) override {
    auto it = stmts_.find(sql);
    if (it == stmts_.end()) {
      MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
      if (stmt == nullptr) return StmtError(*this, nullptr);
      if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
        Error err = StmtError(*this, stmt);
        mysql_stmt_close(stmt);
        return err;
      }
      it = stmts_.try_emplace(sql).first;
      it->second.stmt = stmt;
    }
    leased_stmts_.push_back(it->second.stmt);
    return &it->second;
  }

  void Forget(const std::string& sql) override {
    auto it = stmts_.find(sql);
    if (it == stmts_.end()) return;
    std::erase(leased_stmts_, it->second.stmt);
    mysql_stmt_close(it->second.stmt);
    stmts_.erase(it);
  }

  bool CheckAlive() override {
    if (!checked_) {
      checked_ = true;
      if (!LooksAlive()) broken_ = true;
    }
    return !broken_;
  }

  void MarkBroken() override { broken_ = true; }

  void MarkHung(const Error& err) override {
    broken_ = true;
    if (scope_) scope_->AddHungServer(server_, err);
  }

  // Leaves the connection ready for the next lease: stored results are freed,
  // a connection with rows still unread on the wire is not reused, and an
  // oversized statement cache is emptied.
  void EndLease() {
    // Which statement owns unread rows is not known here, and flushing them
    // through another statement misreads the stream: close such a connection.
    if (mysql_->status != MYSQL_STATUS_READY) broken_ = true;
    if (!broken_) {
      for (MYSQL_STMT* stmt : leased_stmts_) mysql_stmt_free_result(stmt);
    }
    leased_stmts_.clear();
    scope_ = nullptr;
    checked_ = false;
    if (stmts_.size() > kMaxCachedStatements) CloseStatements();
  }

  // False when the server has closed the connection (or sent something
  // unasked); such a connection is not handed out again.
  bool LooksAlive() const {
    int fd = static_cast<int>(mysql_get_socket(mysql_));
    if (fd < 0) return false;
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    return false;
  }

  MYSQL* const mysql_;
  const std::string& server_;  // the pool's server address
  const Clock::time_point created_;
  Clock::time_point idle_since_;
  bool broken_ = false;
  bool checked_ = false;  // looked at (or connected) for the current lease
  util::CallScope* scope_ = nullptr;  // of the call holding the lease, which it outlives

 private:
  void CloseStatements() {
    for (auto& [sql, entry] : stmts_) mysql_stmt_close(entry.stmt);
    stmts_.clear();
  }

  std::unordered_map<std::string, PreparedStmt> stmts_;
  std::vector<MYSQL_STMT*> leased_stmts_;
};

class PoolImpl final : public Pool {
 public:
  PoolImpl(Dsn dsn, PoolLimits limits)
      : dsn_(std::move(dsn)),
        limits_(limits),
        server_(dsn_.net == "unix" ? "unix:" + dsn_.socket
                                   : fmt::format("tcp:{}:{}", dsn_.host, dsn_.port)) {}

  ~PoolImpl() override {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cleaner_cv_.notify_all();
    if (cleaner_.joinable()) cleaner_.join();
    for (ConnImpl* c : idle_) delete c;
  }

  Result<Lease> Acquire(const Context& ctx) override {
    if (ctx.Done()) return ctx.Err();
    util::CallScope* const scope = util::CallScopeOf(ctx);
    if (scope) {
      if (Error hung = scope->HungServer(server_); hung) return hung;
    }
    ConnImpl* conn = nullptr;  // null: a slot reserved for a new connection
    bool peek = false;         // whether `conn` is looked at before use
    std::vector<ConnImpl*> expired;
    std::unique_lock lk(mu_);
    for (;;) {
      bool got = false;
      const Clock::time_point now = Clock::now();
      const bool may_take =
          waiters_.empty() &&  // else everything is taken: queue up behind them
          (util::WaveLeases() == 0 || MayTakeAnotherLocked(now));
      if (may_take) {
        while (!idle_.empty() && conn == nullptr) {
          ConnImpl* c = TakeIdle();
          if (Expired(*c, now)) {
            expired.push_back(c);
            --open_;
          } else {
            conn = c;
          }
        }
        if (conn != nullptr) {
          peek = NeedsPeekLocked(*conn, now);
          got = true;
        } else if (open_ < limits_.max_open) {
          ++open_;
          got = true;
        }
      }
      if (got) {
        ++in_use_;
        lk.unlock();
        break;
      }
      // A branch of a wave whose siblings hold connections waits for theirs
      // (the call never holds some while it waits for more), then looks again.
      lk.unlock();
      const bool sibling_gave = util::WaitForSiblingLease();
      if (Error gone = ctx.Err(); gone) {
        for (ConnImpl* c : expired) delete c;
        return gone;
      }
      lk.lock();
      if (sibling_gave) continue;
      ++waits_;
      last_wait_ = Clock::now();
      Waiters::Outcome handed = waiters_.Wait(lk, ctx);
      if (handed.status != Waiters::Status::kServed) {
        for (ConnImpl* c : expired) delete c;
        return ctx.Err();
      }
      conn = handed.value;
      break;
    }
    util::NoteLeaseTaken();
    for (ConnImpl* c : expired) delete c;
    // Cancelled, or the server found hung by another part of the call, while
    // it waited: hand the connection on.
    Error gone = ctx.Err();
    if (!gone && scope) gone = scope->HungServer(server_);
    if (gone) {
      if (conn != nullptr) {
        Release(conn);
      } else {
        GiveBackSlot();
      }
      return gone;
    }
    if (peek && !conn->CheckAlive()) {
      // The server went away while the connection sat idle: connect anew in its slot.
      NoteLost(Clock::now());
      delete conn;
      conn = nullptr;
    }
    if (conn == nullptr) {
      Result<ConnImpl*> fresh = Connect();
      if (!fresh.ok()) {
        GiveBackSlot();
        const MysqlError* failed = fresh.error().As<MysqlError>();
        if (scope && failed != nullptr && failed->TimedOut())
          scope->AddHungServer(server_, fresh.error());
        return fresh.error();
      }
      conn = *fresh;
      conn->checked_ = true;
    }
    conn->scope_ = scope;
    return Lease(this, conn);
  }

  void Release(Conn* base) override {
    util::NoteLeaseGiven();
    auto* conn = static_cast<ConnImpl*>(base);
    conn->EndLease();
    Clock::time_point now = Clock::now();
    bool close;
    {
      std::lock_guard lk(mu_);
      close = conn->broken_ || Expired(*conn, now);
      if (conn->broken_) last_lost_ = now;
      if (close) {
        FreeSlotLocked();
      } else if (!waiters_.HandOff(conn)) {
        --in_use_;
        conn->idle_since_ = now;
        idle_.push_back(conn);
        last_released = conn;
      }
    }
    if (close) delete conn;
  }

  Stats GetStats() const override {
    std::lock_guard lk(mu_);
    return Stats{open_, in_use_, waits_, static_cast<int>(waiters_.size())};
  }

  const PoolLimits& Limits() const override { return limits_; }

  Error Close() override {
    std::vector<ConnImpl*> idle;
    {
      std::lock_guard lk(mu_);
      idle.swap(idle_);
      open_ -= static_cast<int>(idle.size());
    }
    for (ConnImpl* c : idle) delete c;
    return Error();
  }

 private:
  // The connection this thread gave back last when it is still idle near the
  // top, else the most recently used one. Keeping a thread on its connection
  // keeps the client and server threads of a round trip paired; rotating
  // connections between threads made round trips up to twice as slow under load.
  ConnImpl* TakeIdle() {
    size_t n = idle_.size();
    for (size_t i = n; i > 0 && i + kAffinityScan > n; --i) {
      if (idle_[i - 1] == last_released) {
        ConnImpl* c = idle_[i - 1];
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        return c;
      }
    }
    ConnImpl* c = idle_.back();
    idle_.pop_back();
    return c;
  }

  // Whether a call whose wave holds connections takes one more: only while
  // more than half of the pool is free and no caller waited for it lately.
  // The requests that may run at once outnumber the connections, so under a
  // load that keeps the pool busy a call's reads go one at a time, as outside
  // a wave, rather than make the other calls queue for the pool (a second
  // connection taken while half are free still tipped a busy pool over).
  bool MayTakeAnotherLocked(Clock::time_point now) const {
    const int free = static_cast<int>(idle_.size()) + limits_.max_open - open_;
    return 2 * free > limits_.max_open && now - last_wait_ >= kBusyAfterWait;
  }

  // Whether an idle connection is looked at before it is handed out: after
  // `peek_after_idle` idle, or when it was idle while the pool lost another
  // (a server that closed one has likely closed them all: restarted).
  // Sooner a connection in steady use is not: the server closes one only
  // when killed, restarted or its own idle limit (hours) passed, and a
  // statement then fails before anything ran (see Pool::Acquire).
  bool NeedsPeekLocked(const ConnImpl& c, Clock::time_point now) const {
    return now - c.idle_since_ >= limits_.peek_after_idle || c.idle_since_ <= last_lost_;
  }

  void NoteLost(Clock::time_point when) {
    std::lock_guard lk(mu_);
    last_lost_ = std::max(last_lost_, when);
  }

  bool Expired(const ConnImpl& c, Clock::time_point now) const {
    if (limits_.max_lifetime.count() > 0 && now - c.created_ >= limits_.max_lifetime) return true;
    return limits_.max_idle_time.count() > 0 && now - c.idle_since_ >= limits_.max_idle_time;
  }

  // Gives back the slot of a connection that is not (or no longer) open:
  // to the longest waiter, which connects in it, else to the pool.
  void GiveBackSlot() {
    util::NoteLeaseGiven();
    std::lock_guard lk(mu_);
    FreeSlotLocked();
  }
  void FreeSlotLocked() {
    if (waiters_.HandOff(nullptr)) return;
    --open_;
    --in_use_;
  }

  Result<ConnImpl*> Connect() {
    MYSQL* m = mysql_init(nullptr);
    if (m == nullptr) return Error::New("mysql: out of memory");
    SetClientOptions(m, dsn_);
    unsigned long flags = dsn_.client_found_rows ? CLIENT_FOUND_ROWS : 0;
    bool tcp = dsn_.net != "unix";
    errno = 0;
    connect_met_itself = false;
    SetConnectWait(m, &ConnectWait);
    const bool connected =
        mysql_real_connect(m, tcp ? dsn_.host.c_str() : nullptr, dsn_.user.c_str(),
                           dsn_.password.c_str(), dsn_.db.empty() ? nullptr : dsn_.db.c_str(),
                           tcp ? dsn_.port : 0, tcp ? nullptr : dsn_.socket.c_str(),
                           flags) != nullptr;
    const int connect_errno = errno;
    SetConnectWait(m, &StatementWait);
    if (!connected) {
      // A connect that met itself fails as a refused one (whether the
      // library saw it connecting or waiting for the greeting); one that
      // ran out of the connect time-out, connecting or in the handshake,
      // timed out.
      Error err = connect_met_itself ? Error(std::make_shared<MysqlError>(
                                           CR_CONNECTION_ERROR, "HY000",
                                           fmt::format("Can't connect to server on '{}:{}': {}",
                                                       dsn_.host, dsn_.port, kConnectedToItself)))
                                     : ConnError(m, connect_errno == ETIMEDOUT);
      mysql_close(m);
      return err;
    }
    if (!dsn_.collation.empty()) {
      // Both names were checked to be plain identifiers when the name was parsed.
      std::string set = "SET NAMES " + dsn_.charset + " COLLATE " + dsn_.collation;
      if (mysql_real_query(m, set.data(), set.size()) != 0) {
        Error err = ConnError(m);
        mysql_close(m);
        return err;
      }
    }
    StartCleaner();
    return new ConnImpl(m, server_, Clock::now());
  }

  void StartCleaner() {
    std::call_once(cleaner_once_, [this] { cleaner_ = std::thread([this] { CleanLoop(); }); });
  }

  // Closes idle connections past a limit, at a fraction of the shortest limit.
  void CleanLoop() {
    auto shortest = std::chrono::milliseconds::max();
    if (limits_.max_idle_time.count() > 0) shortest = std::min(shortest, limits_.max_idle_time);
    if (limits_.max_lifetime.count() > 0) shortest = std::min(shortest, limits_.max_lifetime);
    if (shortest == std::chrono::milliseconds::max()) return;
    auto period =
        std::clamp(shortest / 3, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    std::unique_lock lk(mu_);
    while (!stop_) {
      cleaner_cv_.wait_for(lk, period);
      if (stop_) break;
      Clock::time_point now = Clock::now();
      std::vector<ConnImpl*> expired;
      std::erase_if(idle_, [&](ConnImpl* c) {
        if (!Expired(*c, now)) return false;
        expired.push_back(c);
        return true;
      });
      if (expired.empty()) continue;
      // Nobody waits while connections are idle: no slot to hand on.
      open_ -= static_cast<int>(expired.size());
      lk.unlock();
      for (ConnImpl* c : expired) delete c;
      lk.lock();
    }
  }

  const Dsn dsn_;
  const PoolLimits limits_;
  const std::string server_;  // the server's address, the key of the call's hung servers

  using Waiters = HandOffQueue<ConnImpl*>;

  mutable std::mutex mu_;
  // Callers waiting for a connection (null: for a slot to connect in). They
  // wait only while no connection is idle and every slot is taken.
  Waiters waiters_;
  std::vector<ConnImpl*> idle_;  // most recently used last
  int open_ = 0;                 // connections open or being opened
  int in_use_ = 0;               // of them leased or being opened
  long long waits_ = 0;
  Clock::time_point last_wait_{};  // when a caller last queued
  Clock::time_point last_lost_{};  // when a connection was last found lost

  bool stop_ = false;
  std::condition_variable cleaner_cv_;
  std::once_flag cleaner_once_;
  std::thread cleaner_;
};

}  // namespace

std::string MysqlError::Text() const {
  return fmt::format("Error {} ({}): {}", code_, sqlstate_, message_);
}

bool MysqlError::ConnectionLost() const { return LostConnectionCode(code_); }

Error StmtError(Conn& conn, MYSQL_STMT* stmt) {
  // The client library leaves ETIMEDOUT when its wait for the server ran out.
  const bool waited_out = errno == ETIMEDOUT;
  MYSQL* m = conn.raw();
  const unsigned int code = stmt != nullptr ? mysql_stmt_errno(stmt) : mysql_errno(m);
  const bool lost = LostConnectionCode(code);
  Error err(std::make_shared<MysqlError>(
      code, stmt != nullptr ? mysql_stmt_sqlstate(stmt) : mysql_sqlstate(m),
      stmt != nullptr ? mysql_stmt_error(stmt) : mysql_error(m), lost && waited_out));
  if (lost && waited_out) {
    conn.MarkHung(err);
  } else if (lost) {
    conn.MarkBroken();
  }
  return err;
}

void SetClientOptions(MYSQL* m, const Dsn& dsn) {
  unsigned int protocol = dsn.net == "unix" ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  unsigned int connect_timeout = WholeSeconds(dsn.connect_timeout);
  if (connect_timeout > 0) mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  unsigned int read_timeout = WholeSeconds(dsn.read_timeout);
  if (read_timeout > 0) mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  unsigned int write_timeout = WholeSeconds(dsn.write_timeout);
  if (write_timeout > 0) mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  my_bool reconnect = 0;
  mysql_optionsv(m, MYSQL_OPT_RECONNECT, &reconnect);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, dsn.charset.c_str());
}

Result<std::shared_ptr<Pool>> OpenPool(std::string_view dsn, PoolLimits limits) {
  Result<Dsn> parsed = ParseDsn(dsn);
  if (!parsed.ok()) return parsed.error();
  for (const auto& [key, value] : parsed->params) {
    if (!IsKnownParam(key)) log::Warn("mysql: ignoring unknown connection parameter", key);
  }
  InitClientLibrary();
  return std::shared_ptr<Pool>(std::make_shared<PoolImpl>(std::move(*parsed), limits));
}

}  // namespace mallsvc::util::mysql_util
