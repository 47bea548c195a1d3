// Decimal column types: `Decimal` for a DECIMAL column that is never NULL,
// `NullDecimal` for one that may be. Both hold an exact `DecimalNumber` (or
// none) and read, write and serialise it without passing through floating point.
//
//   Decimal price;                              // holds no number yet
//   ScanCell(Cell::Bytes("12.50"), &price);     // price.String() == "12.50"
//   ToValue(price)                              // the text "12.50" as a statement argument
//
// Writing refuses NaN ("refusing to allow NaN into database"), infinities
// ("refusing to allow infinity into database") and a `Decimal` that holds no
// number ("refusing to allow a decimal without a number into database"); the
// statement then fails with that error before it reaches the database.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orm/quelm/cell.h"
#include "orm/quelm/value.h"
#include "orm/types/decimal_number.h"
#include "util/error.h"

namespace mallsvc::orm::types {

class Decimal {
 public:
  Decimal() = default;
  explicit Decimal(DecimalNumber n) : number_(std::move(n)) {}

  bool has_number() const { return number_.has_value(); }
  // The held number, or null.
  const DecimalNumber* number() const { return number_ ? &*number_ : nullptr; }
  void set_number(DecimalNumber n) { number_ = std::move(n); }

  // The value sent to the database: the number's text, or an error (see above).
  Result<quelm::Value> Value() const;
  // Reads what the database delivered. NULL: "null cannot be scanned into
  // decimal"; bytes: parsed (the parser's error as it comes); text: parsed
  // ("invalid decimal syntax: <quoted>" or the range condition); a 64-bit
  // float: exactly its value; a signed integer: that integer; anything else:
  // "cannot scan decimal value: <literal>". On an error the number is unchanged.
  Error Scan(const quelm::Cell& cell);
  // JSON: a string holding the number's text ("null" when none).
  std::string MarshalJSON() const;
  // Accepts a JSON number or a decimal text in one pair of double quotes.
  Error UnmarshalJSON(std::string_view json);
  // The number's text ("<nil>" when none).
  std::string String() const;
  // Sets a random number "a.b" of two draws modulo 10 (test-data filling).
  void Randomize(const std::function<int64_t()>& next, std::string_view field_type,
                 bool should_be_null);

  friend bool operator==(const Decimal&, const Decimal&) = default;

 private:
  std::optional<DecimalNumber> number_;
};

class NullDecimal {
 public:
  NullDecimal() = default;
  explicit NullDecimal(DecimalNumber n) : number_(std::move(n)) {}

  bool has_number() const { return number_.has_value(); }
  const DecimalNumber* number() const { return number_ ? &*number_ : nullptr; }
  void set_number(DecimalNumber n) { number_ = std::move(n); }
  void reset() { number_.reset(); }

  // NULL when it holds no number; otherwise as `Decimal::Value`.
  Result<quelm::Value> Value() const;
  // NULL gives no number; everything else as `Decimal::Scan`.
  Error Scan(const quelm::Cell& cell);
  // "null", or the number's text as a bare JSON number.
  std::string MarshalJSON() const;
  // "null" gives no number; otherwise as `Decimal::UnmarshalJSON`.
  Error UnmarshalJSON(std::string_view json);
  // "nil", or the number's text.
  std::string String() const;
  // "nil", or the number formatted for `verb`: 'f' / 'F' without an
  // exponent, any other verb as its text.
  std::string Format(char verb) const;
  // True exactly when it holds no number (a held 0 is not zero).
  bool IsZero() const { return !number_.has_value(); }
  void Randomize(const std::function<int64_t()>& next, std::string_view field_type,
                 bool should_be_null);

  friend bool operator==(const NullDecimal&, const NullDecimal&) = default;

 private:
  std::optional<DecimalNumber> number_;
};

// Hooks of the record runtime (orm/queries/record.h).
Error ScanCell(const quelm::Cell& cell, Decimal* out);
Error ScanCell(const quelm::Cell& cell, NullDecimal* out);
// The statement argument; an invalid value carrying the error when refused.
quelm::Value ToValue(const Decimal& d);
quelm::Value ToValue(const NullDecimal& d);
// Zero means "holds no number".
inline bool IsZeroValue(const Decimal& d) { return !d.has_number(); }
inline bool IsZeroValue(const NullDecimal& d) { return d.IsZero(); }

}  // namespace mallsvc::orm::types
