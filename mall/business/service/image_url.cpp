#include "mall/business/service/image_url.h"

namespace mallsvc::business::service {

ImageSettings ImageSettings::Read(util::SettingsReader& in) {
  ImageSettings s;
  s.image_domain = in.Text("image.image_domain");
  s.image_proxy_domain = in.Text("image.image_proxy_domain");
  return s;
}

std::string GetCommodityFullUrl(std::string_view base_url, std::string_view icon,
                                std::string_view style) {
  // Only "http://" marks an address as full; "https://" paths get the base too.
  if (icon.starts_with("http://")) base_url = {};
  if (icon.empty()) return "";
  std::string url;
  url.reserve(base_url.size() + icon.size() + style.size() + 1);
  url.append(base_url).append(icon);
  if (!style.empty()) url.append("!").append(style);
  return url;
}

}  // namespace mallsvc::business::service
