// The shape shared by the shop's shelves.
#pragma once

#include <string_view>
#include <vector>

#include "mall/server/rpc_mall/mall.pb.h"

namespace mallsvc::business::service {

// A shelf shows at most this many items on the front page.
inline constexpr int kShelfFrontItems = 3;

// A shelf titled `title` of `section` holding `items` in order; `hasMore`
// when it holds more than kShelfFrontItems. `timeEnd` stays 0.
MallSubData MakeShelf(std::string_view title, Section section, std::vector<MallCommodity> items);

}  // namespace mallsvc::business::service
