#include "mall/business/mall/api_check_group_order.h"

#include "mall/business/mall/unimplemented.h"

namespace mallsvc::business::api {

Error APICheckGroupOrder::Handle(const Context&, const CheckGroupOrderRequest&,
                                 CheckGroupOrderReply&) const {
  return Unimplemented("CheckGroupOrder");
}

}  // namespace mallsvc::business::api
