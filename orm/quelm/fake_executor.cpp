/*
 * Both statement methods take the same path: refuse a finished context, refuse invalid arguments,
 * then call Next, which logs the call and takes the oldest response under one lock. The response
 * is then matched against the kind of statement. One mutex guards queue and log together, so log
 * order matches the order in which responses are handed out, even across threads.
 */
#include "orm/quelm/fake_executor.h"

namespace mallsvc::orm::quelm {

// Cells are appended in one flat run, with no row end marked or width checked, so each inner
// vector must hold one entry per column.
Rows MakeRows(std::vector<std::string> columns,
              const std::vector<std::vector<std::optional<std::string>>>& rows) {
  Rows out(std::move(columns));
  for (const auto& row : rows) {
    for (const auto& cell : row) {
      if (cell) {
        out.AddBytes(*cell);
      } else {
        out.AddNull();
      }
    }
  }
  return out;
}

void FakeExecutor::PushRows(Rows rows) {
  std::lock_guard lock(mu_);
  responses_.emplace_back(std::move(rows));
}

void FakeExecutor::PushExec(ExecResult result) {
  std::lock_guard lock(mu_);
  responses_.emplace_back(result);
}

void FakeExecutor::PushError(Error err) {
  std::lock_guard lock(mu_);
  responses_.emplace_back(std::move(err));
}

std::vector<FakeExecutor::Call> FakeExecutor::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

size_t FakeExecutor::pending() const {
  std::lock_guard lock(mu_);
  return responses_.size();
}

std::optional<FakeExecutor::Response> FakeExecutor::Next(bool exec, const std::string& query,
                                                         std::span<const Value> args) {
  std::lock_guard lock(mu_);
  // Logged before the queue is checked, so a call that finds it empty still shows in calls(). The
  // arguments are copied because the span only borrows them.
  calls_.push_back(Call{exec, query, std::vector<Value>(args.begin(), args.end())});
  if (responses_.empty()) return std::nullopt;
  Response r = std::move(responses_.front());
  responses_.pop_front();
  return r;
}

Result<ExecResult> FakeExecutor::ExecContext(const Context& ctx, const std::string& query,
                                             std::span<const Value> args) {
  // A call refused here or by the argument check is not logged and leaves its response queued for
  // the next statement.
  if (ctx.Done()) return ctx.Err();
  if (Error err = FirstInvalid(args); err) return err;
  std::optional<Response> r = Next(true, query, args);
  if (!r) return ExecResult(0, 0);
  if (auto* e = std::get_if<Error>(&*r)) return *e;
  if (auto* x = std::get_if<ExecResult>(&*r)) return *x;
  // The mismatched response is already consumed, so pending() has dropped by one.
  return Error::New("fake executor: a result set was queued for an exec");
}

Result<Rows> FakeExecutor::QueryContext(const Context& ctx, const std::string& query,
                                        std::span<const Value> args) {
  if (ctx.Done()) return ctx.Err();
  if (Error err = FirstInvalid(args); err) return err;
  std::optional<Response> r = Next(false, query, args);
  if (!r) return Rows();
  if (auto* e = std::get_if<Error>(&*r)) return *e;
  if (auto* rows = std::get_if<Rows>(&*r)) return std::move(*rows);
  return Error::New("fake executor: an exec result was queued for a query");
}

}  // namespace mallsvc::orm::quelm
