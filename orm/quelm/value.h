// Argument values of SQL statements.
//
// A `Value` is one dynamically typed statement argument: NULL, a signed or
// unsigned 64-bit integer, a double, a boolean, a text or a byte string. The
// runtime never looks inside values; it carries them in order to the executor,
// which binds each one as a parameter of the statement (integers keep their
// signedness). A value that could not be made (for example a decimal that holds
// NaN) is an *invalid* value: it carries the error, and an executor returns that
// error instead of running the statement.
//
//   std::vector<Value> args{int64_t{7}, uint64_t{9}, "name", std::nullopt};
//   FormatArgs(args) == "[7 9 name <nil>]"
//
// `ToValue` turns a record field into a value; types of other modules add
// overloads in their own namespace (found by argument-dependent lookup).
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/error.h"

namespace mallsvc::orm::quelm {

class Value {
 public:
  enum class Kind { kNull, kInt, kUint, kDouble, kBool, kText, kBytes, kInvalid };

  // NULL.
  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: implicit by design
  Value(std::nullopt_t) {}  // NOLINT
  template <typename T>
  requires(std::signed_integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>) Value(T v)
      : kind_(Kind::kInt), v_(static_cast<int64_t>(v)) {}  // NOLINT
  template <typename T>
  requires(std::unsigned_integral<T> && !std::same_as<T, bool>) Value(T v)
      : kind_(Kind::kUint), v_(static_cast<uint64_t>(v)) {}              // NOLINT
  Value(bool v) : kind_(Kind::kBool), v_(v) {}                           // NOLINT
  Value(double v) : kind_(Kind::kDouble), v_(v) {}                       // NOLINT
  Value(float v) : kind_(Kind::kDouble), v_(static_cast<double>(v)) {}   // NOLINT
  Value(std::string v) : kind_(Kind::kText), v_(std::move(v)) {}         // NOLINT
  Value(std::string_view v) : kind_(Kind::kText), v_(std::string(v)) {}  // NOLINT
  Value(const char* v) : kind_(Kind::kText), v_(std::string(v)) {}       // NOLINT
  // NULL when empty, else the held value.
  template <typename T>
  Value(const std::optional<T>& v) {  // NOLINT
    if (v) *this = Value(*v);
  }

  // A byte string (sent as a binary parameter).
  static Value Bytes(std::string b);
  // A value that cannot be sent; running a statement with it gives `err`.
  static Value Invalid(Error err);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  int64_t int_value() const { return std::get<int64_t>(v_); }
  uint64_t uint_value() const { return std::get<uint64_t>(v_); }
  double double_value() const { return std::get<double>(v_); }
  bool bool_value() const { return std::get<bool>(v_); }
  // The text of a text or byte-string value.
  const std::string& text() const { return std::get<std::string>(v_); }
  // The error of an invalid value.
  const Error& error() const { return std::get<Error>(v_); }

  // The value in the default formatting of debug output: integers and doubles
  // in decimal, text as it is, bytes as a bracketed list of byte values,
  // NULL as "<nil>", an invalid value as "%!v(ERROR: <text>)".
  std::string DebugString() const;

  friend bool operator==(const Value& a, const Value& b);
  friend std::ostream& operator<<(std::ostream& os, const Value& v);

 private:
  Kind kind_ = Kind::kNull;
  std::variant<std::monostate, int64_t, uint64_t, double, bool, std::string, Error> v_;
};

// "[" + the values' debug strings joined by single blanks + "]".
std::string FormatArgs(std::span<const Value> args);

// The first error carried by an invalid value of `args`, or no error.
Error FirstInvalid(std::span<const Value> args);

// The statement argument for a record field of a plain type (integers, text,
// doubles, booleans, optionals of those).
template <typename T>
Value ToValue(const T& v) {
  return Value(v);
}

}  // namespace mallsvc::orm::quelm

namespace mallsvc::orm::quelm {

// The statement arguments for `a...`, in order (each through `ToValue`).
template <typename... A>
std::vector<Value> MakeValues(const A&... a) {
  return std::vector<Value>{ToValue(a)...};
}

}  // namespace mallsvc::orm::quelm
