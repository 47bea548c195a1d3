// The bundle check: the active bundle that holds a commodity.
#include "mall/business/service/bundle_service.h"

#include <memory>
#include <string>

#include "util/error_util/internal_error.h"
#include "util/time_util/clock.h"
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
  Result<BundleHolder> holder = offers.HolderOf(ctx, cid, big_area, std::move(memberships));
  if (!holder.ok())
    return InternalError(ctx, "CheckForBundle", "get in bundle err", holder.error());
  const uint64_t bundle_cid = holder->cid;
  if (bundle_cid == 0) return {};
  // The bundle is a batch of one. The check shows its group purchase, not
  // its discount or limited-purchase state: only that is looked up (no
  // stock counter, then). Its row and properties go out together with the
  // reads of its batch that need only its id: its join counts, its offer
  // and the members of the offer found to hold `cid`. The tags follow the
  // row. The row's failure counts first, then the properties', the tags'
  // and the join counts'; the batch's failures are held until the row and
  // properties are read.
  Result<std::unique_ptr<common::commodity::ZVCommodity>> row = util::NotRead();
  Result<common::commodity::PropertiesMap> properties = util::NotRead();
  BatchReads reads;
  reads.is_check_bundle = true;
  reads.now = util::time_util::Now();
  util::error_util::HeldFailures held;
  const Context batch_ctx = held.Hold(ctx);
  Error tags_err;
  Error market_err;
  util::Together(
      [&] {
        row = common::commodity::models::zorvan::FindZVCommodity(ctx, *DBReadOnlyZorvan,
                                                                 static_cast<int64_t>(bundle_cid));
        if (row.ok())
          tags_err = formatter.TagIconsOf(batch_ctx, viewer, {row->get()}, reads.tag_icons);
      },
      [&] {
        properties =
            common::commodity::GetCommodityProperties(ctx, *DBReadOnlyZorvan, {bundle_cid});
      },
      [&] {
        market_err = formatter.ReadMarket(batch_ctx, viewer, {bundle_cid}, MarketReads::kJoinCounts,
                                          nullptr, reads.market);
      },
      [&] {
        formatter.ReadBundles(batch_ctx, viewer, {bundle_cid}, reads, std::move(holder->offer_ids));
      });
  if (!row.ok()) {
    return InternalError(ctx, "CheckForBundle", "get commodity err", bundle_cid, row.error());
  }
  (*row)->Name = common::commodity::LocalizeName(**row, user_lang);
  if (!properties.ok()) {
    return InternalError(ctx, "CheckForBundle", "get commodity property err", properties.error());
  }
  held.Release();
  if (tags_err) return tags_err;
  if (market_err) return InternalError(ctx, "CheckForBundle", "get data err", market_err);
  const auto property = properties->find(bundle_cid);
  MallCommodity& item = out.emplace();
  Error err = formatter.FormatCommodity(
      ctx, viewer, **row, property == properties->end() ? nullptr : property->second.get(), reads,
      item);
  if (err) return InternalError(ctx, "CheckForBundle", "format commodity err", bundle_cid, err);
  return {};
}

}  // namespace mallsvc::business::service
