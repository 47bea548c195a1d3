// Full addresses of stored images: a base address, the stored path and an
// optional image style; the base addresses are the `image` section of the
// configuration.
//
//   GetCommodityFullUrl("https://img.example/", "202010/a.png", "head100");
//   // "https://img.example/202010/a.png!head100"
#pragma once

#include <string>
#include <string_view>

#include "util/settings_reader.h"

namespace mallsvc::business::service {

// The `image` section of the configuration, read once at start-up.
struct ImageSettings {
  std::string image_domain;        // image.image_domain: base address of unstyled images
  std::string image_proxy_domain;  // image.image_proxy_domain: base address of styled images

  // The section's keys from `in` (environment overrides applied), texts:
  // missing = "".
  static ImageSettings Read(util::SettingsReader& in);
};

// `base_url` + `icon` + ("!" + `style` when a style is given); an icon
// beginning "http://" takes no base address; an empty icon gives "".
std::string GetCommodityFullUrl(std::string_view base_url, std::string_view icon,
                                std::string_view style);

}  // namespace mallsvc::business::service
