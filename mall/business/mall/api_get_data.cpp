#include "mall/business/mall/api_get_data.h"

#include "mall/business/mall/unimplemented.h"

namespace mallsvc::business::api {

Error APIGetData::Handle(const Context&, const GetDataRequest&, GetDataReply&) const {
  return Unimplemented("GetData");
}

}  // namespace mallsvc::business::api
