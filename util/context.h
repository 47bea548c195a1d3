// Request context: an immutable chain of key/value pairs plus a cancel state.
//
// A `Context` is cheap to copy (one shared pointer). `WithValue` returns a new
// context whose lookups see the new pair first; the parent is unchanged.
// Keys are texts; private keys use a prefix of their package ("rpc:...").
//
//   Context ctx = Context::Background().WithValue("auth:AuthResultContextKey", result);
//   if (const AuthResult* r = ctx.Value<AuthResult>("auth:AuthResultContextKey")) ...
//
// Cancellation is polled with `Done()` or announced to a callback registered
// with `AfterCancel`, which a blocking wait uses to wake up:
//
//   CancelRegistration reg = ctx.AfterCancel([&] { queue.Remove(&me); me.cv.notify_one(); });
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace mallsvc {

class CancelRegistration;
namespace context_internal {
struct CancelState;
struct CancelCallback;
}  // namespace context_internal

class Context {
 public:
  // An unset context; it behaves like Background() (no values, never cancelled).
  Context() = default;
  // The root context: no values, never cancelled.
  static Context Background();

  // A child context that also holds `value` under `key`.
  Context WithValue(std::string key, std::any value) const;

  // A child context with its own cancel state; `Cancel()` on the returned
  // canceller cancels it (and every context derived from it).
  class Canceller {
   public:
    // Cancels the context and runs, on this thread, the callbacks registered
    // with AfterCancel that have not run yet. Calling it again does nothing.
    void Cancel() const;

   private:
    friend class Context;
    std::shared_ptr<context_internal::CancelState> state_;
  };
  std::pair<Context, Canceller> WithCancel() const;

  // The value stored under `key` (innermost first) if it has type T, else null.
  template <typename T>
  const T* Value(std::string_view key) const {
    const std::any* v = Find(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }
  // The raw stored value under `key`, or null.
  const std::any* Find(std::string_view key) const;

  // True once this context or an ancestor with a cancel state was cancelled.
  bool Done() const;
  // "context canceled" once Done(), else no error.
  Error Err() const;
  // Sentinel error of a cancelled context.
  static const Error& ErrCanceled();

  // Has `fn` run once when this context is cancelled: at once on this thread
  // when it already is, else on the thread that cancels it (or the ancestor
  // whose cancellation reaches it). `fn` must not throw, and should be short:
  // it runs inside `Cancel()`. The registration ends when the returned object
  // is destroyed; see CancelRegistration. On a context that can never be
  // cancelled nothing is registered and `fn` never runs.
  [[nodiscard]] CancelRegistration AfterCancel(std::function<void()> fn) const;

 private:
  struct Node;
  struct CancelNode;
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// A callback registered with Context::AfterCancel. Destroying it (or Reset)
// unregisters the callback; when the callback is running on another thread
// at that moment, it waits until the callback has returned, so whatever the
// callback uses may be destroyed right after. Never destroy it while holding
// a lock that the callback takes (the callback could be waiting for it).
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&& o) noexcept = default;
  CancelRegistration& operator=(CancelRegistration&& o) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() { Reset(); }

  // Unregisters now, as the destructor does.
  void Reset();

 private:
  friend class Context;
  std::shared_ptr<context_internal::CancelCallback> callback_;
};

}  // namespace mallsvc
