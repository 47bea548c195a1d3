/*
 * Builds the RPC error first and writes the log record from that same error, so the message the
 * caller gets and the logged text agree; the dev metadata joins after the logging.
 */
#include "util/error_util/invalid_req_param.h"

#include <string>

#include "rpc/errors.h"
#include "util/error_util/dev_meta.h"
#include "util/log.h"
#include "util/repeat_log.h"
#include "util/utf8.h"

namespace mallsvc::util::error_util::internal {

Error InvalidParamWithExtra(Where field, std::string_view reason, const boost::json::array& params,
                            const Error& cause) {
  // An empty field or reason leaves a blank at one end, which TrimSpace below removes.
  std::string joined = std::string(field.text) + " " + std::string(reason);
  Error err =
      rpc::WithMeta(rpc::NewError(rpc::kInvalidArgument, std::string(util::TrimSpace(joined))),
                    "argument", std::string(field.text));
  std::string site = CallSite(field.loc);
  std::string record;
  LogErrorContext(record, err, params);
  util::LogBounded(log::Level::kErr, "InvalidParam at:", site, cause, [&] {
    return log::Join(util::KindLabel("InvalidParam at:", site, cause), "; context: ", record);
  });
  return AddDevMeta(err, site, record);
}

}  // namespace mallsvc::util::error_util::internal
