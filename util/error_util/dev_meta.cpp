/*
 * Keeps one process-wide flag that SetEnvironment writes and AddDevMeta reads to decide whether an
 * error gains its call site and record.
 */
#include "util/error_util/dev_meta.h"

#include <atomic>

#include "rpc/errors.h"
#include "util/error_util/log_error.h"

namespace mallsvc::util::error_util {
namespace {

std::atomic<bool> g_dev{false};

}  // namespace

// Relaxed order is enough because the flag publishes no other data.
void SetEnvironment(std::string_view env) { g_dev.store(env == "dev", std::memory_order_relaxed); }

namespace internal {

Error AddDevMeta(const Error& err, const std::string& site, std::string record) {
  if (!g_dev.load(std::memory_order_relaxed)) return err;
  return rpc::WithMeta(err, std::string(kMetaKeyPrefixCreated) + site, std::move(record));
}

}  // namespace internal
}  // namespace mallsvc::util::error_util
