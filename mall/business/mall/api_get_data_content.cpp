#include "mall/business/mall/api_get_data_content.h"

#include "mall/business/mall/unimplemented.h"

namespace mallsvc::business::api {

Error APIGetDataContent::Handle(const Context&, const GetDataContentRequest&,
                                GetDataContentReply&) const {
  return Unimplemented("GetDataContent");
}

}  // namespace mallsvc::business::api
