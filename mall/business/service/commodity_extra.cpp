/*
 * Parses the text without exceptions, settles null and non-object values, then copies the known
 * string members through a table of names and field pointers. The first failure returns an error
 * instead of the partly filled record.
 */
#include "mall/business/service/commodity_extra.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace mallsvc::business::service {

Result<CommodityExtra> DecodeCommodityExtra(std::string_view text) {
  if (text.empty()) return Error::New("unexpected end of JSON input");
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) return Error::New("invalid JSON: " + ec.message());
  CommodityExtra out;
  // Must come before the object test, which would refuse null.
  if (v.is_null()) return out;
  if (!v.is_object()) return Error::New("extra is not a JSON object");
  struct Member {
    const char* name;
    std::string CommodityExtra::*field;
  };
  // Supporting another string member takes one row here, since the loop below handles them alike.
  static constexpr Member kMembers[] = {
      {"bubble_front_color", &CommodityExtra::bubble_front_color},
      {"effect_front_color", &CommodityExtra::effect_front_color},
      {"panel_image", &CommodityExtra::panel_image},
      {"name_series", &CommodityExtra::name_series},
  };
  const boost::json::object& obj = v.as_object();
  for (const Member& m : kMembers) {
    auto it = obj.find(m.name);
    // A null member counts as absent, so its field stays empty rather than failing the string
    // check.
    if (it == obj.end() || it->value().is_null()) continue;
    if (!it->value().is_string()) {
      return Error::New(std::string("extra member ") + m.name + " is not a string");
    }
    out.*m.field = std::string(it->value().as_string());
  }
  return out;
}

}  // namespace mallsvc::business::service
