// Request context: an immutable chain of key/value pairs plus a cancel state.
//
// A `Context` is cheap to copy (one shared pointer). `WithValue` returns a new
// context whose lookups see the new pair first; the parent is unchanged.
// Keys are texts; private keys use a prefix of their package ("rpc:...").
//
//   Context ctx = Context::Background().WithValue("auth:AuthResultContextKey", result);
//   if (const AuthResult* r = ctx.Value<AuthResult>("auth:AuthResultContextKey")) ...
#pragma once

#include <any>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace mallsvc {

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
    void Cancel() const;

   private:
    friend class Context;
    std::shared_ptr<std::atomic<bool>> flag_;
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

 private:
  struct Node;
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

}  // namespace mallsvc
