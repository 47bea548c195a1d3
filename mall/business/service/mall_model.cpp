#include "mall/business/service/mall_model.h"

namespace mallsvc::business::service {

const std::string& MallModel::GetBaseUrl(std::string_view image_style) const {
  return image_style.empty() ? settings_->image.image_domain : settings_->image.image_proxy_domain;
}

std::string MallModel::GetCommodityFullUrl(std::string_view base_url, std::string_view icon,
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

std::string MallModel::getFullUrl(std::string_view icon, std::string_view style) const {
  return GetCommodityFullUrl(GetBaseUrl(style), icon, style);
}

std::string MallModel::GetFullCommodityImageUrl(std::string_view icon) const {
  return getFullUrl(icon, "");
}

std::string MallModel::GetFullProfileImageUrl(std::string_view icon) const {
  return getFullUrl(icon, util::image_util::kHead100);
}

}  // namespace mallsvc::business::service
