// An exact decimal number: sign, coefficient digits and a power-of-ten
// exponent, or one of the special values Infinity, NaN and sNaN.
//
// Texts follow the General Decimal Arithmetic notation, both ways:
//
//   DecimalNumber::Parse("12.50")->String() == "12.50"   (trailing zeros kept)
//   DecimalNumber::Parse("1E3")->String()   == "1E+3"
//   DecimalNumber::Parse("-inf")->String()  == "-Infinity"
//   DecimalNumber::FromFloat64(0.1)  // exactly 0.1000000000000000055511151231257827...
//
// Numbers are never rounded by parsing; conversions to a double give the
// nearest double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace mallsvc::orm::types {

class DecimalNumber {
 public:
  enum class Form { kFinite, kInfinite, kNaN, kSignalingNaN };

  // Zero.
  DecimalNumber() = default;

  // Parses decimal text: [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits],
  // or Inf / Infinity / NaN[digits] / sNaN[digits] in any letter case.
  // Errors: "can't convert <quoted text> to decimal" for bad syntax,
  // "exponent out of range" when the exponent does not fit.
  static Result<DecimalNumber> Parse(std::string_view text);
  // True when a failed Parse of `text` was a range condition, not bad syntax.
  static bool IsRangeCondition(const Error& parse_error);

  static DecimalNumber FromInt64(int64_t v);
  // Exactly the double's value; a NaN gives NaN, an infinity Infinity.
  static DecimalNumber FromFloat64(double v);
  static DecimalNumber NaN();
  static DecimalNumber Infinity(bool negative);

  Form form() const { return form_; }
  bool negative() const { return negative_; }
  // Coefficient digits without leading zeros ("0" for zero; the payload of a NaN).
  const std::string& coefficient() const { return coeff_; }
  int32_t exponent() const { return exponent_; }

  bool IsNaN() const { return form_ == Form::kNaN || form_ == Form::kSignalingNaN; }
  bool IsInfinite() const { return form_ == Form::kInfinite; }
  bool IsFinite() const { return form_ == Form::kFinite; }
  // A finite number whose value is 0 (of any sign and exponent).
  bool IsZero() const { return form_ == Form::kFinite && coeff_ == "0"; }

  // The to-scientific-string text.
  std::string String() const;
  // The number without an exponent ("1E+3" -> "1000", "1.23E-8" ->
  // "0.0000000123"); special values as in String.
  std::string PlainString() const;
  // The nearest double (NaN and infinities as such).
  double Float64() const;
  // The value as an integer; fails for a fraction, a special value or overflow.
  Result<int64_t> Int64() const;

  // Numeric comparison of two finite numbers or infinities: -1, 0, 1. NaNs
  // compare equal to each other and below everything else.
  int Cmp(const DecimalNumber& o) const;

  // Same form, sign, coefficient and exponent (12.50 and 12.5 differ).
  friend bool operator==(const DecimalNumber& a, const DecimalNumber& b) = default;

 private:
  Form form_ = Form::kFinite;
  bool negative_ = false;
  std::string coeff_ = "0";
  int32_t exponent_ = 0;
};

}  // namespace mallsvc::orm::types
