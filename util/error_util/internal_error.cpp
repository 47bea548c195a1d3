#include "util/error_util/internal_error.h"

#include <string>

#include "rpc/errors.h"
#include "rpc/serving_call.h"
#include "util/error_util/dev_meta.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/strings/ascii.h"

namespace mallsvc::util::error_util::internal {

Error InternalErrorWithExtra(Where module_prefix, std::string_view reason,
                             const boost::json::array& params) {
  std::string joined = std::string(module_prefix.text) + ": " + std::string(reason);
  Error err = rpc::NewError(rpc::kInternal, std::string(strings::Trim(joined, ": ")));
  std::string site = CallSite(module_prefix.loc);
  std::string record;
  LogErrorContext(record, err, params);
  // A call whose client has left fails its reads by design: that is no
  // failure of the service (the call's end is logged once, at INFO level).
  if (!rpc::ServedCallCancelled()) {
    log::Err("InternalError at:", site, "; context: ", record, "; stack: ", util::StackTrace(1));
  }
  return AddDevMeta(err, site, record);
}

}  // namespace mallsvc::util::error_util::internal
