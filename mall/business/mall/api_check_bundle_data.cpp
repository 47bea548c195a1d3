/*
 * Finds the active bundle that holds a commodity by running the caller lookup and the membership
 * read together, then handing both results to CheckForBundle.
 */
#include "mall/business/mall/api_check_bundle_data.h"

#include <optional>
#include <utility>

#include "mall/business/mall/caller.h"
#include "util/error_util/internal_error.h"
#include "util/wave.h"

namespace mallsvc::business::api {

Error APICheckBundleData::Handle(const Context& ctx, const CheckBundleDataRequest& req,
                                 CheckBundleDataReply& reply) const {
  // The bundles that name the commodity need only its id: they are read
  // beside the caller.
  const auto cid = static_cast<uint64_t>(req.cid());
  service::Viewer viewer;
  Error caller_err;
  Result<models::zorvan::ZVCommodityBundleConfigSlice> memberships = util::NotRead();
  util::Together(
      [&] {
        caller_err = LoadCaller(ctx, DBReadOnlyZorvan, RedisCache, kCheckBundleDataSteps, viewer);
      },
      [&] { memberships = BundleService->offers.Memberships(ctx, cid); });
  // Tested first, so a caller error wins over a failed membership read, which travels on inside
  // `memberships`.
  if (caller_err) return caller_err;
  std::optional<MallCommodity> bundle;
  Error err = BundleService->CheckForBundle(ctx, viewer, cid, std::move(memberships), bundle);
  if (err)
    return util::error_util::InternalError(ctx, "APICheckBundleData", "bundle data err", err);
  // Calling mutable_bundledata() marks the field as present, so it is left untouched when no
  // bundle was found.
  if (bundle) *reply.mutable_bundledata() = std::move(*bundle);
  return {};
}

}  // namespace mallsvc::business::api
