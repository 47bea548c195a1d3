// Nullable column types and the JSON form of the column types.
//
// A nullable column is a std::optional: SQL NULL reads as an empty optional
// and an empty optional writes NULL (orm/quelm/scan.h, orm/quelm/value.h);
// in JSON an empty optional is null (Boost.JSON converts std::optional).
//
//   NullString icon;                    // NULL
//   boost::json::value_from(icon)       // null
//
// The decimals convert with Boost.JSON too: a `Decimal` is a JSON string
// holding its text; a `NullDecimal` is null or a JSON number (as a double:
// use `MarshalJSON` where the exact text matters).
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "orm/types/decimal.h"

namespace mallsvc::orm::types {

using NullString = std::optional<std::string>;
using NullInt64 = std::optional<int64_t>;
using NullInt32 = std::optional<int32_t>;
using NullInt16 = std::optional<int16_t>;
using NullInt8 = std::optional<int8_t>;
using NullUint64 = std::optional<uint64_t>;
using NullUint8 = std::optional<uint8_t>;

void tag_invoke(const boost::json::value_from_tag&, boost::json::value& jv, const Decimal& d);
Decimal tag_invoke(const boost::json::value_to_tag<Decimal>&, const boost::json::value& jv);
void tag_invoke(const boost::json::value_from_tag&, boost::json::value& jv, const NullDecimal& d);
NullDecimal tag_invoke(const boost::json::value_to_tag<NullDecimal>&, const boost::json::value& jv);

// The decimal a JSON value holds (a number, or decimal text in a string);
// the error of `UnmarshalJSON` otherwise. Null gives no number for a
// `NullDecimal` and an error for a `Decimal`.
Error DecimalFromJson(const boost::json::value& jv, Decimal* out);
Error DecimalFromJson(const boost::json::value& jv, NullDecimal* out);

}  // namespace mallsvc::orm::types
