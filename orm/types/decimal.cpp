/*
 * Carries decimal numbers between database cells, statement arguments, JSON and text, for one type
 * that needs a number and one whose missing number means NULL. Both read cells through ScanNumber
 * and write arguments through NumberValue, so the accepted cell kinds and refused numbers are the
 * same. Scanning and JSON decoding assign the member only once parsing has succeeded, so a failed
 * read keeps the earlier number.
 */
#include "orm/types/decimal.h"

#include <fmt/format.h>

#include "util/strings/quote.h"

namespace mallsvc::orm::types {
namespace {

// The number goes to the database as text, which avoids a detour through binary floating point.
// NaN and the infinities are refused here, before a statement can carry them.
Result<quelm::Value> NumberValue(const DecimalNumber& n) {
  if (n.IsNaN()) return Error::New("refusing to allow NaN into database");
  if (n.IsInfinite()) return Error::New("refusing to allow infinity into database");
  return quelm::Value(n.String());
}

// The number a non-NULL cell holds, or the error of reading it.
Result<DecimalNumber> ScanNumber(const quelm::Cell& cell) {
  switch (cell.kind) {
    case quelm::Cell::Kind::kDouble:
      return DecimalNumber::FromFloat64(cell.d);
    case quelm::Cell::Kind::kBytes:
      return DecimalNumber::Parse(cell.s);
    case quelm::Cell::Kind::kInt:
      return DecimalNumber::FromInt64(cell.i);
    case quelm::Cell::Kind::kText: {
      Result<DecimalNumber> n = DecimalNumber::Parse(cell.s);
      // A range error is passed on as it is, because the text was a number; other failures get a
      // message that quotes the cell.
      if (n.ok() || DecimalNumber::IsRangeCondition(n.error())) return n;
      return Error::New("invalid decimal syntax: " + util::strings::Quote(cell.s));
    }
    default:
      return Error::New("cannot scan decimal value: " + cell.Literal());
  }
}

// Drops one pair of enclosing double quotes.
std::string_view Unquote(std::string_view json) {
  // The size check keeps a lone quote from counting as both ends of a pair.
  if (json.size() >= 2 && json.front() == '"' && json.back() == '"') {
    return json.substr(1, json.size() - 2);
  }
  return json;
}

// Keeps the last digit of each draw, so 17 and 42 give 7.2. The draws must not be negative: a
// minus sign after the point would not parse and would end in the panic. Separate statements fix
// the order of the two calls.
Result<DecimalNumber> RandomNumber(const std::function<int64_t()>& next) {
  int64_t a = next();
  int64_t b = next();
  Result<DecimalNumber> n = DecimalNumber::Parse(fmt::format("{}.{}", a % 10, b % 10));
  if (!n.ok()) throw Panic("randVal could not be turned into a decimal");
  return n;
}

}  // namespace

Result<quelm::Value> Decimal::Value() const {
  // A missing number is an error here and not NULL; NullDecimal is the type that writes NULL.
  if (!number_) return Error::New("refusing to allow a decimal without a number into database");
  return NumberValue(*number_);
}

Error Decimal::Scan(const quelm::Cell& cell) {
  if (cell.is_null()) return Error::New("null cannot be scanned into decimal");
  Result<DecimalNumber> n = ScanNumber(cell);
  if (!n.ok()) return n.error();
  number_ = std::move(n).value();
  return Error();
}

// The number is written as a JSON string, so readers that parse numbers as doubles do not round
// it. NullDecimal writes a bare number instead.
std::string Decimal::MarshalJSON() const {
  if (!number_) return "null";
  return "\"" + number_->String() + "\"";
}

// Takes both quoted and bare numbers. Unlike in NullDecimal, null has no case of its own and goes
// to the parser.
Error Decimal::UnmarshalJSON(std::string_view json) {
  Result<DecimalNumber> n = DecimalNumber::Parse(Unquote(json));
  if (!n.ok()) return n.error();
  number_ = std::move(n).value();
  return Error();
}

std::string Decimal::String() const { return number_ ? number_->String() : "<nil>"; }

// The null flag is ignored, since this type has to hold a number.
void Decimal::Randomize(const std::function<int64_t()>& next, std::string_view, bool) {
  number_ = RandomNumber(next).value();
}

Result<quelm::Value> NullDecimal::Value() const {
  if (!number_) return quelm::Value();
  return NumberValue(*number_);
}

Error NullDecimal::Scan(const quelm::Cell& cell) {
  if (cell.is_null()) {
    number_.reset();
    return Error();
  }
  Result<DecimalNumber> n = ScanNumber(cell);
  if (!n.ok()) return n.error();
  number_ = std::move(n).value();
  return Error();
}

std::string NullDecimal::MarshalJSON() const {
  if (!number_) return "null";
  return number_->String();
}

Error NullDecimal::UnmarshalJSON(std::string_view json) {
  // Only the exact bare word clears the number; a quoted "null" goes on to the parser.
  if (json == "null") {
    number_.reset();
    return Error();
  }
  Result<DecimalNumber> n = DecimalNumber::Parse(Unquote(json));
  if (!n.ok()) return n.error();
  number_ = std::move(n).value();
  return Error();
}

std::string NullDecimal::String() const { return number_ ? number_->String() : "nil"; }

// Only f and F select the plain form; any other verb gives the same text as String.
std::string NullDecimal::Format(char verb) const {
  if (!number_) return "nil";
  return verb == 'f' || verb == 'F' ? number_->PlainString() : number_->String();
}

void NullDecimal::Randomize(const std::function<int64_t()>& next, std::string_view,
                            bool should_be_null) {
  if (should_be_null) {
    number_.reset();
    return;
  }
  number_ = RandomNumber(next).value();
}

Error ScanCell(const quelm::Cell& cell, Decimal* out) { return out->Scan(cell); }
Error ScanCell(const quelm::Cell& cell, NullDecimal* out) { return out->Scan(cell); }

// There is no error return here, so a refused number travels inside an invalid Value that carries
// the error.
quelm::Value ToValue(const Decimal& d) {
  Result<quelm::Value> v = d.Value();
  return v.ok() ? std::move(v).value() : quelm::Value::Invalid(v.error());
}

quelm::Value ToValue(const NullDecimal& d) {
  Result<quelm::Value> v = d.Value();
  return v.ok() ? std::move(v).value() : quelm::Value::Invalid(v.error());
}

}  // namespace mallsvc::orm::types
