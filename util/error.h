// Errors as values.
//
// `Error` is a cheap, immutable handle to an error (null = no error). Errors
// may wrap a cause; `As<T>()` finds the first error of a type along the chain
// and `Is()` finds a sentinel by identity. `Result<T>` holds a value or an
// error. `Panic` is thrown for programming errors that abort a request.
//
//   Result<int> ParsePort(std::string_view s);
//   if (auto port = ParsePort(text); !port.ok()) return port.error();
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace mallsvc {

class Error;

// Base of every error kind. Implementations are immutable.
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  // The error's text.
  virtual std::string Text() const = 0;
  // The wrapped cause, or a null Error.
  virtual Error Cause() const;
  // Name of the concrete type, for diagnostics ("cause" metadata and the like).
  virtual std::string TypeName() const = 0;
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorBase> impl) : impl_(std::move(impl)) {}

  // A plain error with a fixed text.
  static Error New(std::string text);
  // An error whose text is `message + ": " + cause.Text()`, keeping `cause`.
  static Error Wrap(std::string message, Error cause);

  explicit operator bool() const { return impl_ != nullptr; }
  bool ok() const { return impl_ == nullptr; }

  // Text of the error; empty for no error.
  std::string Text() const { return impl_ ? impl_->Text() : std::string(); }
  Error Cause() const;
  std::string TypeName() const { return impl_ ? impl_->TypeName() : std::string(); }
  const ErrorBase* get() const { return impl_.get(); }

  // The first error of type T in the chain (this error, then its causes).
  template <typename T>
  const T* As() const;
  // The shared handle of the first error of type T in the chain.
  template <typename T>
  std::shared_ptr<const T> AsShared() const;

  // True when `sentinel` (by identity) is this error or one of its causes.
  bool Is(const Error& sentinel) const;

  // Identity comparison.
  friend bool operator==(const Error& a, const Error& b) { return a.impl_ == b.impl_; }

 private:
  std::shared_ptr<const ErrorBase> impl_;
};

// A plain text error, optionally with a cause. Its text is the message alone
// when `append_cause` is false, else "message: cause".
class TextError : public ErrorBase {
 public:
  TextError(std::string message, Error cause, bool append_cause)
      : message_(std::move(message)), cause_(std::move(cause)), append_cause_(append_cause) {}
  std::string Text() const override;
  Error Cause() const override { return cause_; }
  std::string TypeName() const override { return "mallsvc::TextError"; }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  Error cause_;
  bool append_cause_;
};

inline Error ErrorBase::Cause() const { return Error(); }
inline Error Error::Cause() const { return impl_ ? impl_->Cause() : Error(); }

template <typename T>
const T* Error::As() const {
  for (Error e = *this; e; e = e.Cause()) {
    if (auto* p = dynamic_cast<const T*>(e.get())) return p;
  }
  return nullptr;
}

template <typename T>
std::shared_ptr<const T> Error::AsShared() const {
  for (Error e = *this; e; e = e.Cause()) {
    if (auto p = std::dynamic_pointer_cast<const T>(e.impl_)) return p;
  }
  return nullptr;
}

namespace internal {
// Throws Panic "Result built from a null Error".
[[noreturn]] void NullResultError();
}  // namespace internal

// A value or an error. Test it with `ok()`: a Result has no truth value of
// its own (an `Error` is true when it holds an error, so `if (r)` would read
// both ways).
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  // Throws Panic when `err` is null: a Result holds a value or a real error.
  Result(Error err) : v_(std::move(err)) {  // NOLINT: implicit by design
    if (!std::get<Error>(v_)) internal::NullResultError();
  }

  bool ok() const { return v_.index() == 0; }
  const Error& error() const {
    static const Error kNone;
    return ok() ? kNone : std::get<1>(v_);
  }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

// Thrown to abort the current request (or start-up) on a programming error.
class Panic : public std::exception {
 public:
  explicit Panic(std::string text) : text_(std::move(text)) {}
  explicit Panic(Error err) : text_(err.Text()), err_(std::move(err)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }
  const Error& error() const { return err_; }

 private:
  std::string text_;
  Error err_;
};

}  // namespace mallsvc
