/*
 * Keeps a decimal as sign, digit string and power of ten, so 12.50 is coefficient "1250" with
 * exponent -2 and keeps its trailing zero. The factories and Parse build that state, and the text,
 * conversion and comparison methods only read it. A finite coefficient has no leading zeros except
 * the single "0", which the zero test and Cmp depend on. Binary doubles are expanded exactly
 * through a small big-integer helper, so no step on the way in rounds.
 */
#include "orm/types/decimal_number.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "util/strings/ascii.h"
#include "util/strings/quote.h"

namespace mallsvc::orm::types {
namespace {

// Both range checks in Parse return this one error, because IsRangeCondition recognises the
// condition by comparing with it.
const Error& ErrExponentRange() {
  static const Error kErr = Error::New("exponent out of range");
  return kErr;
}

Error SyntaxError(std::string_view text) {
  return Error::New("can't convert " + util::strings::Quote(text) + " to decimal");
}

// Stops before the last digit, so "007" gives "7" and "000" gives "0" rather than an empty string.
std::string StripLeadingZeros(std::string_view digits) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return std::string(digits.substr(i));
}

// A non-negative integer in base 1e9 limbs, least significant first.
class BigUint {
 public:
  explicit BigUint(uint64_t v) {
    // The body runs at least once, so 0 still gets a limb; Digits reads the last limb without
    // checking that there is one.
    do {
      limbs_.push_back(static_cast<uint32_t>(v % kBase));
      v /= kBase;
    } while (v != 0);
  }
  void Mul(uint32_t k) {
    uint64_t carry = 0;
    for (uint32_t& l : limbs_) {
      // A limb is below 1e9 and k below 2^32, so the product plus carry fits in 64 bits.
      uint64_t x = static_cast<uint64_t>(l) * k + carry;
      l = static_cast<uint32_t>(x % kBase);
      carry = x / kBase;
    }
    while (carry) {
      limbs_.push_back(static_cast<uint32_t>(carry % kBase));
      carry /= kBase;
    }
  }
  std::string Digits() const {
    std::string out = std::to_string(limbs_.back());
    for (size_t i = limbs_.size() - 1; i-- > 0;) {
      std::string part = std::to_string(limbs_[i]);
      // Limbs below the top one are padded to nine digits: limbs {5, 1} read "1" then "000000005",
      // that is 1000000005.
      out.append(9 - part.size(), '0');
      out += part;
    }
    return out;
  }

 private:
  static constexpr uint64_t kBase = 1000000000;
  std::vector<uint32_t> limbs_;
};

}  // namespace

bool DecimalNumber::IsRangeCondition(const Error& parse_error) {
  return parse_error == ErrExponentRange();
}

// The coefficient stays "0", which String takes to mean that there is no payload to print.
DecimalNumber DecimalNumber::NaN() {
  DecimalNumber d;
  d.form_ = Form::kNaN;
  return d;
}

DecimalNumber DecimalNumber::Infinity(bool negative) {
  DecimalNumber d;
  d.form_ = Form::kInfinite;
  d.negative_ = negative;
  return d;
}

DecimalNumber DecimalNumber::FromInt64(int64_t v) {
  DecimalNumber d;
  d.negative_ = v < 0;
  // Negating in unsigned arithmetic gives INT64_MIN its magnitude 9223372036854775808, which a
  // signed negation could not hold.
  uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  d.coeff_ = std::to_string(mag);
  return d;
}

// Splits the double into an integer times a power of two, then turns a negative power of two into
// a power of ten. For 2.5 the mantissa reduces to 5 with exp2 -1; 5 * 5 = 25 with exponent -1
// reads "2.5".
DecimalNumber DecimalNumber::FromFloat64(double v) {
  if (std::isnan(v)) return NaN();
  if (std::isinf(v)) return Infinity(v < 0);
  DecimalNumber d;
  d.negative_ = std::signbit(v);
  // The sign is already set here, so -0.0 becomes "-0".
  if (v == 0) return d;
  int exp2 = 0;
  double frac = std::frexp(std::fabs(v), &exp2);  // |v| = frac * 2^exp2, frac in [0.5, 1)
  // A double has at most 53 significant bits, so scaling by 2^53 gives a whole number and the cast
  // drops nothing.
  uint64_t mant = static_cast<uint64_t>(std::ldexp(frac, 53));
  exp2 -= 53;
  // Dropping factors of two keeps the digits short and lets whole numbers end at exponent 0: 1024
  // comes out as 1024, not with a tail of decimal zeros.
  while (exp2 < 0 && (mant & 1) == 0) {
    mant >>= 1;
    ++exp2;
  }
  BigUint n(mant);
  if (exp2 >= 0) {
    for (int i = 0; i < exp2; ++i) n.Mul(2);
  } else {
    // mant * 2^-k == mant * 5^k * 10^-k
    for (int i = 0; i < -exp2; ++i) n.Mul(5);
    d.exponent_ = exp2;
  }
  d.coeff_ = n.Digits();
  return d;
}

Result<DecimalNumber> DecimalNumber::Parse(std::string_view text) {
  std::string_view s = text;
  DecimalNumber d;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    d.negative_ = s[0] == '-';
    s.remove_prefix(1);
  }
  if (util::strings::EqualsIgnoreCase(s, "inf") || util::strings::EqualsIgnoreCase(s, "infinity"))
    return Infinity(d.negative_);
  // A payload may only be digits, so "NaN12" keeps 12 while "NaNx" is a syntax error. The sign
  // read above is kept too.
  for (auto [prefix, form] : {std::pair{std::string_view("nan"), Form::kNaN},
                              std::pair{std::string_view("snan"), Form::kSignalingNaN}}) {
    if (util::strings::StartsWithIgnoreCase(s, prefix)) {
      std::string_view payload = s.substr(prefix.size());
      for (char c : payload) {
        if (!util::strings::IsAsciiDigit(c)) return SyntaxError(text);
      }
      d.form_ = form;
      d.coeff_ = payload.empty() ? "0" : StripLeadingZeros(payload);
      return d;
    }
  }

  std::string digits;
  size_t i = 0;
  size_t frac_len = 0;
  bool seen_point = false;
  // Digits from both sides of the point go into one string: "12.50" gives "1250" with frac_len 2.
  // A second point ends the loop and then fails the exponent-letter test.
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (util::strings::IsAsciiDigit(c)) {
      digits += c;
      if (seen_point) ++frac_len;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (digits.empty()) return SyntaxError(text);
  int64_t exp = 0;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return SyntaxError(text);
    ++i;
    bool exp_neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_neg = s[i] == '-';
      ++i;
    }
    if (i == s.size()) return SyntaxError(text);
    bool too_big = false;
    for (; i < s.size(); ++i) {
      if (!util::strings::IsAsciiDigit(s[i])) return SyntaxError(text);
      // Accumulation stops past 2^40, long before int64 could overflow. The loop still visits the
      // remaining characters, so a stray letter after a huge exponent is reported as bad syntax,
      // not as a range condition.
      if (exp > (int64_t{1} << 40)) {
        too_big = true;
      } else {
        exp = exp * 10 + (s[i] - '0');
      }
    }
    if (too_big) return ErrExponentRange();
    if (exp_neg) exp = -exp;
  }
  // The range is checked after the fraction digits are taken off, so "1.5E2147483648" still fits,
  // with exponent 2147483647.
  exp -= static_cast<int64_t>(frac_len);
  if (exp < std::numeric_limits<int32_t>::min() || exp > std::numeric_limits<int32_t>::max()) {
    return ErrExponentRange();
  }
  d.coeff_ = StripLeadingZeros(digits);
  d.exponent_ = static_cast<int32_t>(exp);
  return d;
}

std::string DecimalNumber::String() const {
  std::string out = negative_ ? "-" : "";
  switch (form_) {
    case Form::kInfinite:
      return out + "Infinity";
    case Form::kNaN:
    case Form::kSignalingNaN:
      out += form_ == Form::kNaN ? "NaN" : "sNaN";
      if (coeff_ != "0") out += coeff_;
      return out;
    case Form::kFinite:
      break;
  }
  const int64_t len = static_cast<int64_t>(coeff_.size());
  // The power of ten of the first digit: 12.50 has 4 digits and exponent -2, so 1.
  const int64_t adjusted = static_cast<int64_t>(exponent_) + len - 1;
  if (exponent_ <= 0 && adjusted >= -6) {
    if (exponent_ == 0) return out + coeff_;
    // For 0.0123 the coefficient is "123" and the exponent -4, so point is -1 and one zero goes
    // between "0." and the digits.
    const int64_t point = len + exponent_;  // digits before the point
    if (point > 0) {
      out.append(coeff_, 0, static_cast<size_t>(point));
      out += '.';
      out.append(coeff_, static_cast<size_t>(point));
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-point), '0');
      out += coeff_;
    }
    return out;
  }
  out += coeff_[0];
  if (len > 1) {
    out += '.';
    out.append(coeff_, 1);
  }
  out += 'E';
  out += adjusted >= 0 ? '+' : '-';
  out += std::to_string(adjusted >= 0 ? adjusted : -adjusted);
  return out;
}

std::string DecimalNumber::PlainString() const {
  if (form_ != Form::kFinite) return String();
  std::string out = negative_ ? "-" : "";
  if (exponent_ >= 0) {
    out += coeff_;
    // Zero gets no padding, so 0E+5 prints "0" and not "000000".
    if (coeff_ != "0") out.append(static_cast<size_t>(exponent_), '0');
    return out;
  }
  const int64_t len = static_cast<int64_t>(coeff_.size());
  const int64_t point = len + exponent_;
  if (point > 0) {
    out.append(coeff_, 0, static_cast<size_t>(point));
    out += '.';
    out.append(coeff_, static_cast<size_t>(point));
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += coeff_;
  }
  return out;
}

double DecimalNumber::Float64() const {
  switch (form_) {
    case Form::kInfinite:
      return negative_ ? -std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::infinity();
    case Form::kNaN:
    case Form::kSignalingNaN:
      return std::numeric_limits<double>::quiet_NaN();
    case Form::kFinite:
      break;
  }
  // The text has no decimal point (12.50 becomes "1250e-2"), so the locale's separator cannot
  // affect strtod.
  std::string text = (negative_ ? "-" : "") + coeff_ + "e" + std::to_string(exponent_);
  errno = 0;
  return std::strtod(text.c_str(), nullptr);  // correctly rounded; over/underflow saturate
}

Result<int64_t> DecimalNumber::Int64() const {
  if (form_ != Form::kFinite) return Error::New("decimal " + String() + " is not an integer");
  std::string digits = coeff_;
  if (exponent_ < 0) {
    size_t drop = static_cast<size_t>(-static_cast<int64_t>(exponent_));
    // With every digit behind the point, only a zero coefficient is an integer.
    if (drop >= digits.size()) {
      if (digits.find_first_not_of('0') != std::string::npos) {
        return Error::New("decimal " + String() + " is not an integer");
      }
      digits = "0";
    } else {
      // The digits cut off must all be zeros: 12.000 is "12000" with drop 3 and leaves "12", while
      // 12.5 fails.
      if (digits.find_first_not_of('0', digits.size() - drop) != std::string::npos) {
        return Error::New("decimal " + String() + " is not an integer");
      }
      digits.resize(digits.size() - drop);
    }
  } else if (coeff_ != "0") {
    // Refusing large exponents here bounds the zeros appended below; a non-zero coefficient would
    // be out of range anyway.
    if (exponent_ > 19) return Error::New("decimal " + String() + " is out of range of int64");
    digits.append(static_cast<size_t>(exponent_), '0');
  }
  digits = StripLeadingZeros(digits);
  // Nineteen digits always fit in uint64, so strtoull cannot overflow before the exact limit is
  // tested.
  if (digits.size() > 19) return Error::New("decimal " + String() + " is out of range of int64");
  uint64_t mag = std::strtoull(digits.c_str(), nullptr, 10);
  // The negative side reaches one further, so -9223372036854775808 is accepted and its positive
  // counterpart is not.
  const uint64_t limit =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative_ ? 1 : 0);
  if (mag > limit) return Error::New("decimal " + String() + " is out of range of int64");
  return negative_ ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

int DecimalNumber::Cmp(const DecimalNumber& o) const {
  if (IsNaN() || o.IsNaN()) return IsNaN() == o.IsNaN() ? 0 : (IsNaN() ? -1 : 1);
  // Zero ranks as 0 whatever its sign, so -0 and 0 compare equal.
  auto sign = [](const DecimalNumber& d) { return d.IsZero() ? 0 : (d.negative_ ? -1 : 1); };
  int sa = sign(*this);
  int sb = sign(o);
  if (sa != sb) return sa < sb ? -1 : 1;
  // The signs are equal and non-zero here, so an infinity has the larger magnitude; for negatives
  // that makes it the smaller value.
  if (IsInfinite() || o.IsInfinite()) {
    if (IsInfinite() && o.IsInfinite()) return 0;
    int mag = IsInfinite() ? 1 : -1;
    return sa < 0 ? -mag : mag;
  }
  if (sa == 0) return 0;
  // Same sign, both non-zero: compare magnitudes by adjusted exponent, then digits.
  int64_t adj_a = static_cast<int64_t>(exponent_) + static_cast<int64_t>(coeff_.size());
  int64_t adj_b = static_cast<int64_t>(o.exponent_) + static_cast<int64_t>(o.coeff_.size());
  int mag = 0;
  // The position of the leading digit decides first, which holds only because coefficients carry
  // no leading zeros. 1.50 and 1.5 both give 1, and the shorter one is then padded with '0', so
  // they compare equal.
  if (adj_a != adj_b) {
    mag = adj_a < adj_b ? -1 : 1;
  } else {
    size_t n = std::max(coeff_.size(), o.coeff_.size());
    for (size_t i = 0; i < n && mag == 0; ++i) {
      char a = i < coeff_.size() ? coeff_[i] : '0';
      char b = i < o.coeff_.size() ? o.coeff_[i] : '0';
      if (a != b) mag = a < b ? -1 : 1;
    }
  }
  return sa < 0 ? -mag : mag;
}

}  // namespace mallsvc::orm::types
