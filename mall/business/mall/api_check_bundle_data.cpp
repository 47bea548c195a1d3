#include "mall/business/mall/api_check_bundle_data.h"

#include <optional>
#include <utility>

#include "mall/business/mall/caller.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::api {

Error APICheckBundleData::Handle(const Context& ctx, const CheckBundleDataRequest& req,
                                 CheckBundleDataReply& reply) const {
  service::Viewer viewer;
  if (Error err = LoadCaller(ctx, DBReadOnlyZorvan, RedisCache, kCheckBundleDataSteps, viewer);
      err) {
    return err;
  }
  std::optional<MallCommodity> bundle;
  Error err = BundleService->CheckForBundle(ctx, viewer, static_cast<uint64_t>(req.cid()), bundle);
  if (err)
    return util::error_util::InternalError(ctx, "APICheckBundleData", "bundle data err", err);
  if (bundle) *reply.mutable_bundledata() = std::move(*bundle);
  return {};
}

}  // namespace mallsvc::business::api
