// Full addresses of stored images: a base address, the stored path and an
// optional image style.
//
//   GetCommodityFullUrl("https://img.example/", "202010/a.png", "head100");
//   // "https://img.example/202010/a.png!head100"
#pragma once

#include <string>
#include <string_view>

namespace mallsvc::business::service {

// `base_url` + `icon` + ("!" + `style` when a style is given); an icon
// beginning "http://" takes no base address; an empty icon gives "".
std::string GetCommodityFullUrl(std::string_view base_url, std::string_view icon,
                                std::string_view style);

}  // namespace mallsvc::business::service
