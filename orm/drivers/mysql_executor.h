// The MySQL executor: statements run as server-side prepared statements on a
// connection pool.
//
// Each statement takes a connection from the pool, finds its prepared
// statement in the connection's cache (preparing it once per connection, so a
// statement costs one round trip in steady state), binds every argument as a
// parameter (unsigned integers as unsigned), executes it and reads the whole
// result before the connection goes back to the pool. Integer columns arrive
// as integer cells (unsigned by the column's flag), FLOAT/DOUBLE as doubles,
// NULL as NULL, every other column (DECIMAL, text, dates, blobs) as the
// server's text in a byte-string cell.
//
// A connection found broken (server gone, connection killed, or a cached
// statement whose table changed its number of columns, which the client
// library refuses from then on) is dropped by the pool; the statement is
// then tried once more on a fresh connection when
// that is safe: always when the failure came before the statement was
// executed, and for a read (quelm::IsReadStatement) also when it came
// during execution. A failing server fails the call, never the process.
//
//   drivers::MysqlExecutor db(pool);
//   Result<quelm::Rows> rows = db.QueryContext(ctx, "SELECT id FROM t WHERE id IN (?,?)", args);
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "orm/quelm/executor.h"
#include "util/mysql_util/open.h"
#include "util/mysql_util/pool.h"

namespace mallsvc::orm::drivers {

class MysqlExecutor final : public quelm::ContextExecutor {
 public:
  explicit MysqlExecutor(std::shared_ptr<util::mysql_util::Pool> pool) : pool_(std::move(pool)) {}

  // Runs a statement without a result set. Errors: the context's error when
  // it is done; the error carried by an invalid argument (nothing is sent);
  // "expected N arguments, got M"; the server's or client's error
  // (util::mysql_util::MysqlError).
  Result<quelm::ExecResult> ExecContext(const Context& ctx, const std::string& query,
                                        std::span<const quelm::Value> args) override;
  // Runs a statement and reads its whole result set. Errors as for ExecContext.
  Result<quelm::Rows> QueryContext(const Context& ctx, const std::string& query,
                                   std::span<const quelm::Value> args) override;
  // Runs a statement and hands each row to `sink` as it is fetched. When the
  // statement is tried again on a fresh connection, the sink's Begin is
  // called again and the rows come anew. Errors as for ExecContext.
  bool StreamsRows() const override { return true; }
  Error QueryEachContext(const Context& ctx, const std::string& query,
                         std::span<const quelm::Value> args, quelm::RowSink& sink) override;

  // Closes the pool's idle connections; later statements reconnect.
  Error Close() override { return pool_->Close(); }

  const std::shared_ptr<util::mysql_util::Pool>& pool() const { return pool_; }

 private:
  std::shared_ptr<util::mysql_util::Pool> pool_;
};

// Makes the database handle of the object graph when called.
using ExecutorProvider = std::function<std::shared_ptr<quelm::ContextExecutor>()>;

// A provider that opens a pool with `open_pool` and gives a MysqlExecutor over
// it, typed as the interface: components declare `quelm::ContextExecutor*`
// links, and the graph matches the provided type exactly.
//
//   graph.AddProvider("DBReadOnlyZorvan",
//                     drivers::ExecutorOver(mysql_util::GetProvider("readonly_db_zorvan")));
ExecutorProvider ExecutorOver(util::mysql_util::PoolProvider open_pool);

}  // namespace mallsvc::orm::drivers
