// The JSON object in a commodity's `extra` column: colours and images that
// some item types show. Members missing from the text read as empty; members
// not listed here are ignored.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace mallsvc::business::service {

struct CommodityExtra {
  std::string bubble_front_color;
  std::string effect_front_color;
  std::string panel_image;
  std::string name_series;
};

// Decodes `text`, which must be a JSON object; the JSON literal null reads as
// an empty record. Errors: empty text, invalid JSON, another kind of value, a
// listed member that is not a string.
Result<CommodityExtra> DecodeCommodityExtra(std::string_view text);

}  // namespace mallsvc::business::service
