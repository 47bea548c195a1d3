// The scope of one RPC call: what every task of the call shares besides the
// values of its context. It is made once, where an HTTP request becomes an RPC
// call, and travels in the call's context, so that whatever holds the context
// holds the scope:
//
// - the call's memo of its reads (util/call_memo.h), for the database handles
//   and the Redis client;
// - the MySQL servers that the call found hung (util/mysql_util/pool.h);
// - when the request arrived (was read whole), for the call's time;
// - whether its client has left (the call's context is cancelled), for the
//   error builders (util/error_util), which log a call whose client left as
//   what it is.
//
// Business code names none of it: it passes its context on, and starts a task
// of the call with `StartTask`, which hands the task the call's context.
//
//   Context call = WithCallScope(ctx, {.arrived = request.arrived});
//   std::future<Result<List>> list =
//       StartTask(call, [](const Context& c) { return ReadList(c); });
//
// The scope lives as long as the last context of the call (the call's tasks
// included). Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/call_memo.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::util {

class CallScope {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    Clock::time_point arrived{};  // when the request was read whole; the epoch: when made
    size_t memo_budget = CallMemo::kDefaultBudget;  // bytes of the call's memo
    std::shared_ptr<ByteBudget> memo_total{};       // bytes of all calls' memos; null: no bound
  };

  // The scope of a call under `call` (the context of the request, whose
  // cancellation is its client leaving).
  CallScope(Context call, const Options& options);
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  CallMemo& memo() { return memo_; }

  // The error of the time-out of MySQL server `server` ("tcp:host:port") in
  // this call, or no error.
  Error HungServer(std::string_view server) const;
  // Notes that `server` did not answer in time (`err`); the first error stays.
  void AddHungServer(std::string_view server, const Error& err);

  Clock::time_point arrived() const { return arrived_; }
  // True once the call's client has left (its context is cancelled).
  bool ClientLeft() const { return call_.Done(); }
  // True for the first caller only: whether a failure of the call met after
  // its client left is the first to be logged.
  bool FirstFailureAfterLeaving() { return !failure_logged_.exchange(true); }

 private:
  const Context call_;
  const Clock::time_point arrived_;
  CallMemo memo_;
  std::atomic<bool> any_hung_{false};
  mutable std::mutex hung_mu_;
  std::vector<std::pair<std::string, Error>> hung_;
  std::atomic<bool> failure_logged_{false};
};

// `ctx` with a new scope for one call (see above).
Context WithCallScope(const Context& ctx, const CallScope::Options& options = {});

// The scope of the call of `ctx`, or null outside a call.
CallScope* CallScopeOf(const Context& ctx);

// The memo of the call of `ctx`, or null outside a call.
inline CallMemo* CallMemoOf(const Context& ctx) {
  CallScope* scope = CallScopeOf(ctx);
  return scope != nullptr ? &scope->memo() : nullptr;
}

// Starts `task(ctx)` on a thread of its own as a task of the call of `ctx`;
// the future gives what it returns (or rethrows what it throws). Whatever the
// task needs of the call comes with `ctx`; what it captures by reference
// must outlive it.
template <typename F>
auto StartTask(const Context& ctx, F task)
    -> std::future<std::invoke_result_t<F&, const Context&>> {
  return std::async(std::launch::async,
                    [ctx, task = std::move(task)]() mutable { return task(ctx); });
}

}  // namespace mallsvc::util
