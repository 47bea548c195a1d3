#include "mall/business/mall/api_get_list.h"

#include "mall/business/mall/unimplemented.h"

namespace mallsvc::business::api {

Error APIGetList::Handle(const Context&, const GetListRequest&, GetListReply&) const {
  return Unimplemented("GetList");
}

}  // namespace mallsvc::business::api
