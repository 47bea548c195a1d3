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
//   what it is;
// - the writes that nothing of the call awaits (cache fills), held while a
//   `WriteHold` is open to go out with the call's next read.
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
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/call_memo.h"
#include "util/context.h"
#include "util/error.h"
#include "util/wave.h"

namespace mallsvc::util {

// A write of the call whose outcome nothing awaits, sent under the context
// it is given.
using HeldWrite = std::function<void(const Context&)>;

// The call's held writes: while at least one hold is open, a write handed
// over waits to go out beside the call's next read (the decorators of the
// clients take them when they send one) or when the last hold closes.
// Thread-safe.
class HeldWrites {
 public:
  void Open();
  // Closes a hold; gives what is held when it was the last one open.
  std::vector<HeldWrite> Close();
  // Keeps `write` and gives true while a hold is open; else false, `write`
  // untouched (send it now).
  bool Hold(HeldWrite& write);
  // Takes what is held (nothing, cheaply, when nothing is).
  std::vector<HeldWrite> Take();

 private:
  std::mutex mu_;
  int open_ = 0;
  std::vector<HeldWrite> writes_;
  std::atomic<bool> any_{false};
};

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
  HeldWrites& held_writes() { return held_writes_; }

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
  HeldWrites held_writes_;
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

// A value that the call derives from what it reads in `space` of its memo
// (rows bound to records, a cached text decoded), derived once a call:
// `derive()`'s Result<T>, of which a copy (`copy(value)`, holding
// `held(value)` bytes: util/heap_bytes.h) is kept as `entry` in `space` when
// there is room, and so forgotten with the space's answers, also when the
// call writes while it is derived (then it is not kept). Callers get copies.
// Failures are not kept; neither is anything under a context that is done
// or outside a call. `entry` names what the value depends on besides the
// space's answers (the area, the second of the clock).
template <typename T, typename Derive, typename Held, typename Copy>
Result<T> DerivedOnce(const Context& ctx, std::string_view space, std::string_view entry,
                      Derive&& derive, Held&& held, Copy&& copy) {
  CallMemo* memo = CallMemoOf(ctx);
  if (memo == nullptr || ctx.Done()) return derive();
  return memo->ReadThrough<T>(
      space, entry, [&](const T& kept) -> Result<T> { return copy(kept); },
      [&](CallMemo::Fresh& fresh) -> Result<T> {
        Result<T> got = derive();
        if (!got.ok()) return got;
        const size_t bytes = held(*got);
        if (fresh.Room(bytes)) (void)fresh.Keep(std::make_shared<const T>(copy(*got)), bytes);
        return got;
      });
}

// Holds the writes of the call of `ctx` (HeldWrites) from its making to its
// end, where whatever is still held goes out together (also when the code
// under it failed: a write handed over is sent as if sent at once). Holds
// nest: the outermost sends. Outside a call it does nothing.
//
//   WriteHold hold(ctx);
//   redis_util::FillCache(ctx, *redis, key, "[]", ttl);  // goes out with the next read
class WriteHold {
 public:
  explicit WriteHold(const Context& ctx);
  ~WriteHold();
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;

 private:
  const Context ctx_;
  CallScope* scope_;
};

// Hands `write` to the open hold of the call of `ctx`: true when held, false
// (the write untouched) when none is open.
bool HoldWrite(const Context& ctx, HeldWrite& write);

// `read()`, sent beside the writes that the call of `ctx` holds, which go
// out first in the same wave (util/wave.h): one pipeline with the read.
// Without held writes, `read()` alone.
template <typename Read>
auto WithHeldWrites(const Context& ctx, Read&& read) -> std::invoke_result_t<Read&> {
  CallScope* scope = CallScopeOf(ctx);
  std::vector<HeldWrite> held;
  if (scope != nullptr) held = scope->held_writes().Take();
  if (held.empty()) return read();
  std::optional<std::invoke_result_t<Read&>> out;
  std::vector<std::function<void()>> branches;
  branches.reserve(held.size() + 1);
  for (HeldWrite& write : held) branches.emplace_back([&] { write(ctx); });
  branches.emplace_back([&] { out.emplace(read()); });
  RunTogether(branches);
  return std::move(*out);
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
