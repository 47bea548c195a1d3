// The bundle check: the active bundle that holds a commodity.
#include "mall/business/service/bundle_service.h"

#include <map>
#include <span>
#include <string>
#include <utility>

#include "mall/business/service/mall_model.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::service {

using util::error_util::InternalError;

Error BundleService::CheckForBundle(const Context& ctx, const Viewer& viewer, uint64_t cid,
                                    std::optional<MallCommodity>& out) const {
  out.reset();
  const std::string& userLang = viewer.user_lang;
  const std::string& bigArea = viewer.big_area;
  Result<uint64_t> bundle_cid = offers.InBundle(ctx, cid, bigArea);
  if (!bundle_cid.ok())
    return InternalError("CheckForBundle", "get in bundle err", bundle_cid.error());
  if (*bundle_cid == 0) return {};
  auto row = common::commodity::models::zorvan::FindZVCommodity(ctx, *DBReadOnlyZorvan,
                                                                static_cast<int64_t>(*bundle_cid));
  if (!row.ok()) {
    return InternalError("CheckForBundle", "get commodity err", *bundle_cid, row.error());
  }
  (*row)->Name = common::commodity::LocalizeName(**row, userLang);
  auto properties =
      common::commodity::GetCommodityProperties(ctx, *DBReadOnlyZorvan, {*bundle_cid});
  if (!properties.ok()) {
    return InternalError("CheckForBundle", "get commodity property err", properties.error());
  }
  const auto property = properties->find(*bundle_cid);
  std::map<uint64_t, std::string> tag_icons;
  if (Error err =
          MallModel->RetrieveAllRequiredTagIds(ctx, std::span(&*row, 1), userLang, tag_icons);
      err) {
    return err;
  }
  // The check shows the group purchase of the bundle, not its discount or
  // limited-purchase state: only that is looked up.
  AllServices group_only;
  if (Error err = formatter.GroupPurchaseOf(ctx, viewer, {*bundle_cid}, group_only.groupJoinNumMap);
      err) {
    return InternalError("CheckForBundle", "get data err", err);
  }
  MallCommodity& item = out.emplace();
  Error err = formatter.FormatCommodity(
      ctx, viewer, **row, property == properties->end() ? nullptr : property->second.get(),
      tag_icons, true, &group_only, item);
  if (err) return InternalError("CheckForBundle", "format commodity err", *bundle_cid, err);
  return {};
}

}  // namespace mallsvc::business::service
