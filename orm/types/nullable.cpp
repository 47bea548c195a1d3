/*
 * Connects the decimals to Boost.JSON. Reading turns the JSON value back into text and leaves the
 * parsing to UnmarshalJSON; writing sets a string, a number or null directly.
 */
#include "orm/types/nullable.h"

namespace mallsvc::orm::types {
namespace {

// The JSON text of `jv` as `UnmarshalJSON` takes it.
std::string JsonText(const boost::json::value& jv) {
  // The content is wrapped as it stands, since UnmarshalJSON takes what lies between the quotes as
  // decimal text.
  if (jv.is_string()) return "\"" + std::string(jv.get_string()) + "\"";
  return boost::json::serialize(jv);
}

}  // namespace

Error DecimalFromJson(const boost::json::value& jv, Decimal* out) {
  return out->UnmarshalJSON(JsonText(jv));
}

Error DecimalFromJson(const boost::json::value& jv, NullDecimal* out) {
  return out->UnmarshalJSON(JsonText(jv));
}

void tag_invoke(const boost::json::value_from_tag&, boost::json::value& jv, const Decimal& d) {
  if (d.has_number()) {
    jv = d.number()->String();
  } else {
    jv = nullptr;
  }
}

Decimal tag_invoke(const boost::json::value_to_tag<Decimal>&, const boost::json::value& jv) {
  Decimal d;
  // The conversion returns the decimal itself, so a parse error can only leave as an exception.
  if (Error err = DecimalFromJson(jv, &d); err) throw std::invalid_argument(err.Text());
  return d;
}

void tag_invoke(const boost::json::value_from_tag&, boost::json::value& jv, const NullDecimal& d) {
  if (d.has_number()) {
    // Going through a double drops trailing zeros: 12.50 becomes the number 12.5.
    jv = d.number()->Float64();
  } else {
    jv = nullptr;
  }
}

NullDecimal tag_invoke(const boost::json::value_to_tag<NullDecimal>&,
                       const boost::json::value& jv) {
  NullDecimal d;
  if (Error err = DecimalFromJson(jv, &d); err) throw std::invalid_argument(err.Text());
  return d;
}

}  // namespace mallsvc::orm::types
