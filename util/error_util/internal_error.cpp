#include "util/error_util/internal_error.h"

#include <string>

#include "rpc/errors.h"
#include "util/error_util/dev_meta.h"
#include "util/fatal.h"
#include "util/log.h"

namespace mallsvc::util::error_util::internal {
namespace {

// `s` without any run of ':' and ' ' at either end.
std::string_view TrimColonsAndBlanks(std::string_view s) {
  size_t begin = s.find_first_not_of(": ");
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(": ");
  return s.substr(begin, end - begin + 1);
}

}  // namespace

Error InternalErrorWithExtra(Where module_prefix, std::string_view reason,
                             const boost::json::array& params) {
  std::string joined = std::string(module_prefix.text) + ": " + std::string(reason);
  Error err = rpc::NewError(rpc::kInternal, std::string(TrimColonsAndBlanks(joined)));
  std::string site = CallSite(module_prefix.loc);
  std::string record;
  LogErrorContext(record, err, params);
  log::Err("InternalError at:", site, "; context: ", record, "; stack: ", util::StackTrace(1));
  return AddDevMeta(err, site, record);
}

}  // namespace mallsvc::util::error_util::internal
