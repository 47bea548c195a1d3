// The error builder for failures of the service itself.
//
//   return error_util::InternalError(ctx, "APIGetList", "get user lang err", uid, err);
//
// gives an RPC error with code "internal" and the message "<module>: <reason>"
// with colons and blanks trimmed from both ends, and logs at ERR level where
// it was made, the context record of the message and values, and the stack
// (util/stack_trace.h). Repeats are bounded (util/repeat_log.h): the first
// error of a call site and cause kind (the first `Error` among the values,
// without the values it met) is logged whole, its line beginning with what
// its count lines name it by ("InternalError at: <site>; cause kind: <kind>"),
// its repeats counted.
// A call whose client has left (util/call_scope.h) is logged for what it is:
// an error that the leaving caused (one of the values is, or wraps, the
// context's cancellation error) logs nothing, the call's end being logged
// once at INFO level, and carries that cause on, so that the errors built
// from it log nothing either; any other error of such a call (a server down,
// a broken row) is logged, the first one of the call only and without the
// stack, so that an outage stays visible when its callers give up.
// With `env.env` = "dev" the error also carries the metadata entry
// "New Error: <call site>" = <record>.
#pragma once

#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/context.h"
#include "util/error.h"
#include "util/error_util/log_error.h"

namespace mallsvc::util::error_util {

namespace internal {
// True when `value` is an error that a cancelled context caused.
template <typename T>
bool CausedByCancellation(const T& value) {
  if constexpr (std::is_same_v<T, Error>) {
    return value.Is(Context::ErrCanceled());
  } else {
    return false;
  }
}

Error InternalErrorWithExtra(const Context& ctx, Where module_prefix, std::string_view reason,
                             const boost::json::array& params, const Error& cause,
                             bool by_cancellation);
}  // namespace internal

// An RPC error with code "internal" (see above), built in the call of `ctx`.
// `values` are troubleshooting values for the log (see log_error.h). Never
// fails.
template <typename... Args>
Error InternalError(const Context& ctx, Where module_prefix, std::string_view reason,
                    const Args&... values) {
  return internal::InternalErrorWithExtra(ctx, module_prefix, reason, ToParams(values...),
                                          FirstError(values...),
                                          (internal::CausedByCancellation(values) || ...));
}

// Logs at ERR level `what` and `cause` (joined by a blank) for a failure that
// the call of `ctx` goes on past, under the rules of InternalError: repeats
// of the call site and cause kind bounded; nothing when the call's client
// has left and `cause` is the cancellation's, only the call's first such
// line when it has left otherwise. Never fails.
void LogFailure(const Context& ctx, std::string_view what, const Error& cause,
                std::source_location loc = std::source_location::current());

// util::LogBounded at ERR level of a line that is its own key `key`, for the
// call of `ctx`: as is, except under HeldFailures::Hold, where it waits as
// the errors do. `line` runs only when the line is written whole.
void LogBoundedIn(const Context& ctx, std::string_view key,
                  const std::function<std::string()>& line);

// The failures of reads that a call may turn out not to need. A wave's branch
// (util/wave.h) reads ahead of the reads before it in the code's order; when
// one of those fails, the call ends there, and what the branch logged is what
// a call reading one read at a time would never have logged. The errors built
// and failures logged under `Hold(ctx)` wait here: `Release` writes them by the
// rules above, as they would have been written when made (each with the stack
// where it was made); those not released are dropped with the holder.
//
//   HeldFailures held;
//   util::Together([&] { a = ReadA(ctx); }, [&] { b = ReadB(held.Hold(ctx)); });
//   if (!a.ok()) return a.error();  // b's failures are not logged
//   held.Release();
//   if (!b.ok()) return b.error();
//
// Thread-safe (a task of the call may fail meanwhile); a context that outlives
// its holder logs nothing more.
class HeldFailures {
 public:
  HeldFailures();
  ~HeldFailures();
  HeldFailures(const HeldFailures&) = delete;
  HeldFailures& operator=(const HeldFailures&) = delete;

  // `ctx` whose failures wait in this holder; once per holder.
  Context Hold(const Context& ctx);
  // Writes what waits, in the order it came (into the holder that holds the
  // context given to Hold, if any), and what comes after at once.
  void Release();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mallsvc::util::error_util
