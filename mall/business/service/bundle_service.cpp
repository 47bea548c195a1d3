// The bundle check: the active bundle that holds a commodity.
#include "mall/business/service/bundle_service.h"

#include <memory>
#include <string>

#include "util/error_util/internal_error.h"
#include "util/wave.h"

namespace mallsvc::business::service {

using util::error_util::InternalError;

Error BundleService::CheckForBundle(const Context& ctx, const Viewer& viewer, uint64_t cid,
                                    std::optional<MallCommodity>& out) const {
  return CheckForBundle(ctx, viewer, cid, offers.Memberships(ctx, cid), out);
}

Error BundleService::CheckForBundle(
    const Context& ctx, const Viewer& viewer, uint64_t cid,
    Result<models::zorvan::ZVCommodityBundleConfigSlice> memberships,
    std::optional<MallCommodity>& out) const {
  out.reset();
  const std::string& user_lang = viewer.user_lang;
  const std::string& big_area = viewer.big_area;
  Result<uint64_t> bundle_cid = offers.InBundle(ctx, cid, big_area, std::move(memberships));
  if (!bundle_cid.ok())
    return InternalError(ctx, "CheckForBundle", "get in bundle err", bundle_cid.error());
  if (*bundle_cid == 0) return {};
  // The bundle's row and properties go out together; the row's failure
  // counts first.
  Result<std::unique_ptr<common::commodity::ZVCommodity>> row = util::NotRead();
  Result<common::commodity::PropertiesMap> properties = util::NotRead();
  util::Together(
      [&] {
        row = common::commodity::models::zorvan::FindZVCommodity(ctx, *DBReadOnlyZorvan,
                                                                 static_cast<int64_t>(*bundle_cid));
      },
      [&] {
        properties =
            common::commodity::GetCommodityProperties(ctx, *DBReadOnlyZorvan, {*bundle_cid});
      });
  if (!row.ok()) {
    return InternalError(ctx, "CheckForBundle", "get commodity err", *bundle_cid, row.error());
  }
  (*row)->Name = common::commodity::LocalizeName(**row, user_lang);
  if (!properties.ok()) {
    return InternalError(ctx, "CheckForBundle", "get commodity property err", properties.error());
  }
  const auto property = properties->find(*bundle_cid);
  // The bundle is a batch of one. The check shows its group purchase, not
  // its discount or limited-purchase state: only that is looked up.
  BatchReads reads;
  reads.is_check_bundle = true;
  if (BatchReadError failed =
          formatter.ReadBatch(ctx, viewer, {row->get()}, MarketReads::kJoinCounts, reads)) {
    if (failed.read == BatchReadError::kTags) return failed.err;
    return InternalError(ctx, "CheckForBundle", "get data err", failed.err);
  }
  MallCommodity& item = out.emplace();
  Error err = formatter.FormatCommodity(
      ctx, viewer, **row, property == properties->end() ? nullptr : property->second.get(), reads,
      item);
  if (err) return InternalError(ctx, "CheckForBundle", "format commodity err", *bundle_cid, err);
  return {};
}

}  // namespace mallsvc::business::service
