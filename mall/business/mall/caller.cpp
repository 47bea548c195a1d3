#include "mall/business/mall/caller.h"

#include "common/user/auth/auth_result.h"
#include "common/user/lang/lang.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::business::api {

Error LoadCaller(const Context& ctx, orm::quelm::ContextExecutor* db_handle,
                 util::redis_util::IClient* cache, const CallerSteps& steps, service::Viewer& out) {
  using util::error_util::InternalError;
  out.uid = static_cast<uint64_t>(common::user::auth::MustGetAuthResult(ctx).TokenDetail->UserID);
  orm::quelm::ContextExecutor& db = *db_handle;
  if (Error err = common::user::lang::GetUserLang(ctx, db, out.uid, out.user_lang); err) {
    return InternalError(ctx, steps.lang_module, "get userlang err", err);
  }
  if (steps.profile == ProfileRead::kNone) return Error();

  Result<std::string> area = common::user::GetBigAreaStr(ctx, db, out.uid);
  if (!area.ok()) return InternalError(ctx, steps.area_module, "get bigarea err", area.error());
  out.big_area = *area;

  if (steps.profile == ProfileRead::kWithCache) {
    Error err = common::user::GetProfileWithCache(ctx, db, *cache, static_cast<int64_t>(out.uid),
                                                  out.profile);
    if (err) return InternalError(ctx, steps.profile_module, "get user profile failed", err);
    out.user_icon = out.profile.Icon;
    return Error();
  }
  auto profiles = common::user::BatchRetrieveCachedProfilesByUids(ctx, db, *cache, {out.uid});
  if (!profiles.ok()) {
    return InternalError(ctx, steps.profile_module, "get user profile failed", profiles.error());
  }
  auto it = profiles->find(out.uid);
  if (it == profiles->end())
    return InternalError(ctx, steps.profile_module, "user profile not found");
  out.profile = std::move(it->second);
  out.user_icon = out.profile.Icon;
  return Error();
}

}  // namespace mallsvc::business::api
