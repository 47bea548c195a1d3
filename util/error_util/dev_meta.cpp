#include "util/error_util/dev_meta.h"

#include "rpc/errors.h"
#include "util/config.h"
#include "util/error_util/log_error.h"

namespace mallsvc::util::error_util::internal {

Error AddDevMeta(const Error& err, const std::string& site, std::string record) {
  if (util::Config().GetString("env.env") != "dev") return err;
  return rpc::WithMeta(err, std::string(kMetaKeyPrefixCreated) + site, std::move(record));
}

}  // namespace mallsvc::util::error_util::internal
