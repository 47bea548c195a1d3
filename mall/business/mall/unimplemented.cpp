/*
 * Builds the shared error for calls without behaviour, putting the method's name into the message.
 */
#include "mall/business/mall/unimplemented.h"

#include <string>

#include "rpc/errors.h"

namespace mallsvc::business::api {

Error Unimplemented(std::string_view method) {
  return rpc::NewError(rpc::kUnimplemented, std::string(method) + " is not implemented");
}

}  // namespace mallsvc::business::api
