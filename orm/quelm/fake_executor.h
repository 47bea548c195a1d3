// A scripted executor for unit tests (no server).
//
// Responses are queued and consumed in order by the statements that run;
// every statement is recorded with its arguments.
//
//   FakeExecutor fake;
//   fake.PushRows(MakeRows({"id", "name"}, {{"1", "a"}, {"2", std::nullopt}}));
//   fake.PushExec(ExecResult(/*last_insert_id=*/5, /*rows_affected=*/1));
//   fake.PushError(Error::New("connection refused"));
//   ... run statements ...
//   EXPECT_EQ(fake.calls()[0].query, "SELECT ...");
//
// With an empty queue a query gives an empty result (no columns) and an exec
// gives ExecResult(0, 0). A queued response of the wrong kind fails the call
// with "fake executor: ..." so that a test notices.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orm/quelm/executor.h"

namespace mallsvc::orm::quelm {

// A result set as MySQL delivers text columns: each cell a byte string, or NULL.
Rows MakeRows(std::vector<std::string> columns,
              const std::vector<std::vector<std::optional<std::string>>>& rows);

class FakeExecutor : public ContextExecutor {
 public:
  struct Call {
    bool exec = false;  // ExecContext (true) or QueryContext (false)
    std::string query;
    std::vector<Value> args;
  };

  void PushRows(Rows rows);
  void PushExec(ExecResult result);
  // The next statement (of either kind) fails with `err`.
  void PushError(Error err);

  std::vector<Call> calls() const;
  // Responses not yet consumed.
  size_t pending() const;

  Result<ExecResult> ExecContext(const Context& ctx, const std::string& query,
                                 std::span<const Value> args) override;
  Result<Rows> QueryContext(const Context& ctx, const std::string& query,
                            std::span<const Value> args) override;

 private:
  using Response = std::variant<Rows, ExecResult, Error>;
  std::optional<Response> Next(bool exec, const std::string& query, std::span<const Value> args);

  mutable std::mutex mu_;
  std::deque<Response> responses_;
  std::vector<Call> calls_;
};

}  // namespace mallsvc::orm::quelm
