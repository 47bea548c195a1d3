// Translated format texts completed with values.
//
// Catalogue texts are outside text: they are never handed to a formatting
// library. `Fill` understands only "%s" and "%v" (each takes the next value)
// and "%%" (a percent sign); any other "%" sequence is copied unchanged.
//
//   NewTranslated(tr.T("%s 拼团成功")).Fill(user_name);
//   NewTranslated(tr.T("%s 省 %v %s")).Fill(name, 12.5, unit);   // "... 12.5 ..."
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace mallsvc::common::localization {

// One value for Fill: a text, an integer, a floating number or a truth value.
class FillArg {
 public:
  FillArg(std::string_view s) : v_(std::string(s)) {}  // NOLINT: implicit by design
  FillArg(const char* s) : v_(std::string(s)) {}       // NOLINT
  FillArg(const std::string& s) : v_(s) {}             // NOLINT
  FillArg(bool b) : v_(b) {}                           // NOLINT
  template <std::signed_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FillArg(T v)
      : v_(static_cast<int64_t>(v)) {}  // NOLINT
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FillArg(T v)
      : v_(static_cast<uint64_t>(v)) {}  // NOLINT
  FillArg(float v) : v_(v) {}            // NOLINT
  FillArg(double v) : v_(v) {}           // NOLINT

  // The text that "%v" (and "%s") inserts: a text unchanged, an integer in
  // decimal, a floating number as the shortest decimal that reads back to it,
  // plain for decimal exponents -4 to 5 and else like 1e+06 or 1.5e-05.
  std::string Format() const;

 private:
  std::variant<std::string, int64_t, uint64_t, float, double, bool> v_;
};

// The "%v" text of a floating number at 64 bits (see FillArg::Format).
std::string FormatFloatV(double v);
// The same at 32 bits.
std::string FormatFloatV(float v);

// A translated format text waiting for its values.
class Translated {
 public:
  explicit Translated(std::string str) : str_(std::move(str)) {}

  // The text with each "%s"/"%v" replaced by the next value, in order. A
  // directive without a value becomes "%!s(MISSING)" / "%!v(MISSING)"; values
  // left over are ignored.
  std::string Fill(std::initializer_list<FillArg> values) const;
  template <typename... Args>
  std::string Fill(const Args&... values) const {
    return Fill({FillArg(values)...});
  }

  const std::string& str() const { return str_; }

 private:
  std::string str_;
};

inline Translated NewTranslated(std::string str) { return Translated(std::move(str)); }

}  // namespace mallsvc::common::localization
