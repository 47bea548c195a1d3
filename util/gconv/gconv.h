// Loose conversions of any value to text and numbers.
//
// An `Any` holds one value of the kinds callers pass: null, a truth value, an
// integer of any width, a 32- or 64-bit floating number, a text, a list of
// bytes, a time, a nullable value (`std::optional`, which behaves as a
// pointer: empty = null pointer) or a JSON value. The conversions never fail:
// what does not read gives 0 or the empty text.
//
//   Uint32(std::string("42"))       // 42
//   Uint64(std::string("0x1F"))     // 31
//   String(0.1)                     // "0.1"
#pragma once

#include <boost/json/value.hpp>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "util/time_util/clock.h"

namespace mallsvc::util::gconv {

// A list of bytes, as distinct from a text.
struct Bytes {
  std::string data;
};

class Any {
 public:
  struct Null {};
  // A reference to a value; a null `target` is a null pointer.
  struct Pointer {
    std::shared_ptr<const Any> target;
  };
  using Value = std::variant<Null, bool, int64_t, uint64_t, float, double, std::string, Bytes,
                             time_util::Time, Pointer, boost::json::value>;

  Any() : v_(Null{}) {}
  Any(std::nullptr_t) : v_(Null{}) {}  // NOLINT: implicit by design
  Any(bool b) : v_(b) {}               // NOLINT
  Any(char) = delete;                  // say whether a char is a number or a text
  template <std::signed_integral T>
  Any(T v) : v_(static_cast<int64_t>(v)) {}  // NOLINT
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Any(T v) : v_(static_cast<uint64_t>(v)) {}  // NOLINT
  template <typename E>
  requires std::is_enum_v<E> Any(E v) : Any(static_cast<std::underlying_type_t<E>>(v)) {}  // NOLINT
  Any(float v) : v_(v) {}                                                                  // NOLINT
  Any(double v) : v_(v) {}                                                                 // NOLINT
  Any(const char* s) : v_(std::string(s)) {}                                               // NOLINT
  Any(std::string_view s) : v_(std::string(s)) {}                                          // NOLINT
  Any(std::string s) : v_(std::move(s)) {}                                                 // NOLINT
  Any(Bytes b) : v_(std::move(b)) {}                                                       // NOLINT
  Any(time_util::Time t) : v_(std::move(t)) {}                                             // NOLINT
  Any(boost::json::value j) : v_(std::move(j)) {}                                          // NOLINT
  template <typename T>
  Any(const std::optional<T>& v)  // NOLINT
      : v_(v ? PointerTo(Any(*v)).v_ : Value(Pointer{})) {}

  // A pointer to `target`.
  static Any PointerTo(Any target) {
    Any a;
    a.v_ = Pointer{std::make_shared<const Any>(std::move(target))};
    return a;
  }
  // A null pointer.
  static Any NullPointer() {
    Any a;
    a.v_ = Pointer{};
    return a;
  }

  const Value& value() const { return v_; }

 private:
  Value v_;
};

// Text of a value: null and null pointers ""; integers in decimal; floating
// numbers as the shortest decimal that reads back at their width, never with
// an exponent; "true"/"false"; texts and bytes as they are; a time its full
// text form ("" for the zero time); a pointer the text of its target; a JSON
// value by its kind (null "", numbers, truth values and strings as above,
// objects and arrays their JSON text).
std::string String(const Any& v);

// Unsigned 64-bit number of a value: null 0; truth values 1/0; integers as
// 64-bit two's complement (-1 gives 2^64-1); floating numbers truncated toward
// zero and wrapped the same way; bytes as a little-endian number of their
// first eight bytes; anything else (texts included) read from String(v) as
// "0x"/"0X" hexadecimal, "0" octal or decimal digits, else Float64(v)
// truncated as above.
uint64_t Uint64(const Any& v);

// The low 32 bits of Uint64(v).
uint32_t Uint32(const Any& v);

// Floating number of a value: null 0; floating numbers widened; anything else
// String(v) read as a decimal or hexadecimal floating literal, "inf",
// "infinity" or "nan" (any letter case), without blanks; 0 when it does not
// read, an infinity of its sign when it is too large.
double Float64(const Any& v);

// The readings used above, exposed for callers with plain text.
// Digits only in `base` (8, 10 or 16), no sign; none on overflow.
std::optional<uint64_t> ParseUnsigned(std::string_view s, int base);
// A floating literal as Float64 reads it; none when it does not read.
std::optional<double> ParseFloat(std::string_view s);

}  // namespace mallsvc::util::gconv
