#include "mall/business/service/bundle_service.h"

namespace mallsvc::business::service {

Error BundleService::GetBundleDetails(const Context&, uint64_t, uint64_t, std::string_view,
                                      std::string_view, std::string_view, bool,
                                      BundleDetails&) const {
  return {};
}

}  // namespace mallsvc::business::service
