#include "mall/business/mall/api_check_bundle_data.h"

#include "mall/business/mall/unimplemented.h"

namespace mallsvc::business::api {

Error APICheckBundleData::Handle(const Context&, const CheckBundleDataRequest&,
                                 CheckBundleDataReply&) const {
  return Unimplemented("CheckBundleData");
}

}  // namespace mallsvc::business::api
