/*
 * Makes the internal errors a row gives when an interceptor hands over a request or reply of the
 * wrong type, naming the expected message.
 */
#include "rpc/method_table.h"

namespace mallsvc::rpc {

Error MethodRow::WrongRequestType() const {
  return InternalError("failed type assertion req.(*" + request_->name() +
                       ") when calling interceptor");
}

Error MethodRow::WrongReplyType() const {
  return InternalError("failed type assertion resp.(*" + reply_->name() +
                       ") when calling interceptor");
}

}  // namespace mallsvc::rpc
