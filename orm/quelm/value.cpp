/*
 * Makes the two kinds of value that need a named factory, and compares and prints values. The kind
 * decides how the stored variant is read, so both are set together and the kind is tested before
 * the content.
 */
#include "orm/quelm/value.h"

#include <fmt/format.h>

namespace mallsvc::orm::quelm {

// Needed because the string constructors give text; both kinds store a std::string, so only
// `kind_` tells them apart.
Value Value::Bytes(std::string b) {
  Value v;
  v.kind_ = Kind::kBytes;
  v.v_ = std::move(b);
  return v;
}

Value Value::Invalid(Error err) {
  Value v;
  v.kind_ = Kind::kInvalid;
  v.v_ = std::move(err);
  return v;
}

std::string Value::DebugString() const {
  switch (kind_) {
    case Kind::kNull:
      return "<nil>";
    case Kind::kInt:
      return std::to_string(int_value());
    case Kind::kUint:
      return std::to_string(uint_value());
    case Kind::kDouble:
      return fmt::format("{}", double_value());
    case Kind::kBool:
      return bool_value() ? "true" : "false";
    case Kind::kText:
      return text();
    case Kind::kBytes: {
      std::string out = "[";
      for (size_t i = 0; i < text().size(); ++i) {
        if (i) out += ' ';
        // Without the cast, a byte such as 0xFF would print as -1 where char is signed. "42" gives
        // "[52 50]".
        out += std::to_string(static_cast<unsigned char>(text()[i]));
      }
      return out + "]";
    }
    case Kind::kInvalid:
      return "%!v(ERROR: " + error().Text() + ")";
  }
  return "";
}

bool operator==(const Value& a, const Value& b) {
  // A signed 1 and an unsigned 1 therefore differ, as do text "a" and bytes "a".
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ == Value::Kind::kInvalid) return a.error() == b.error();
  return a.v_ == b.v_;
}

std::ostream& operator<<(std::ostream& os, const Value& v) {
  // Shows the signedness that `DebugString` drops: 7 prints as int64(7) or uint64(7).
  switch (v.kind()) {
    case Value::Kind::kInt:
      return os << "int64(" << v.int_value() << ")";
    case Value::Kind::kUint:
      return os << "uint64(" << v.uint_value() << ")";
    case Value::Kind::kText:
      return os << '"' << v.text() << '"';
    default:
      return os << v.DebugString();
  }
}

std::string FormatArgs(std::span<const Value> args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i].DebugString();
  }
  out += ']';
  return out;
}

Error FirstInvalid(std::span<const Value> args) {
  for (const Value& v : args) {
    if (v.kind() == Value::Kind::kInvalid) return v.error();
  }
  return Error();
}

}  // namespace mallsvc::orm::quelm
