#include "mall/business/service/mall_model.h"

#include "util/config.h"

namespace mallsvc::business::service {

std::string MallModel::GetBaseUrl(std::string_view image_style) const {
  return util::Config().GetString(image_style.empty() ? "image.image_domain"
                                                      : "image.image_proxy_domain");
}

}  // namespace mallsvc::business::service
