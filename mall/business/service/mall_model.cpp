/*
 * Turns stored image paths into full addresses. The style decides twice in getFullUrl: it picks
 * the base address and is handed on to GetCommodityFullUrl, so "a.png" goes to the image domain
 * when plain and to the proxy domain as an avatar.
 */
#include "mall/business/service/mall_model.h"

#include "mall/business/service/image_url.h"
#include "util/image_util/style.h"

namespace mallsvc::business::service {

const std::string& MallModel::GetBaseUrl(std::string_view image_style) const {
  return image_style.empty() ? images_.image_domain : images_.image_proxy_domain;
}

// style: contract name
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
