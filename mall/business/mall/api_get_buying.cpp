#include "mall/business/mall/api_get_buying.h"

#include "mall/business/mall/unimplemented.h"

namespace mallsvc::business::api {

Error APIGetBuying::Handle(const Context&, const GetBuyingRequest&, GetBuyingReply&) const {
  return Unimplemented("GetBuying");
}

}  // namespace mallsvc::business::api
