#include "mall/business/mall/caller.h"

#include "common/user/auth/auth_result.h"
#include "common/user/lang/lang.h"
#include "util/error_util/internal_error.h"
#include "util/wave.h"

namespace mallsvc::business::api {

Error LoadCaller(const Context& ctx, orm::quelm::ContextExecutor* db_handle,
                 util::redis_util::IClient* cache, const CallerSteps& steps, service::Viewer& out) {
  using util::error_util::InternalError;
  out.uid = static_cast<uint64_t>(common::user::auth::MustGetAuthResult(ctx).TokenDetail->UserID);
  orm::quelm::ContextExecutor& db = *db_handle;
  if (steps.profile == ProfileRead::kNone) {
    if (Error err = common::user::lang::GetUserLang(ctx, db, out.uid, out.user_lang); err) {
      return InternalError(ctx, steps.lang_module, "get userlang err", err);
    }
    return Error();
  }

  // The three reads go out together; their failures count in this order, and
  // a read after one that failed logs nothing (read one at a time, it would
  // not have been made).
  util::error_util::HeldFailures area_held, profile_held;
  Error lang_err;
  Result<std::string> area = util::NotRead();
  Error profile_err;
  common::user::UserProfile profile;
  bool profile_found = true;
  util::Together(
      [&] { lang_err = common::user::lang::GetUserLang(ctx, db, out.uid, out.user_lang); },
      [&] { area = common::user::GetBigAreaStr(area_held.Hold(ctx), db, out.uid); },
      [&] {
        const Context held = profile_held.Hold(ctx);
        if (steps.profile == ProfileRead::kWithCache) {
          profile_err = common::user::GetProfileWithCache(held, db, *cache,
                                                          static_cast<int64_t>(out.uid), profile);
          return;
        }
        auto profiles = common::user::BatchRetrieveCachedProfilesByUids(held, db, *cache, {out.uid});
        if (!profiles.ok()) {
          profile_err = profiles.error();
          return;
        }
        auto it = profiles->find(out.uid);
        if (it == profiles->end()) {
          profile_found = false;
          return;
        }
        profile = std::move(it->second);
      });
  if (lang_err) return InternalError(ctx, steps.lang_module, "get userlang err", lang_err);
  area_held.Release();
  if (!area.ok()) return InternalError(ctx, steps.area_module, "get bigarea err", area.error());
  out.big_area = *area;
  profile_held.Release();
  if (profile_err) {
    return InternalError(ctx, steps.profile_module, "get user profile failed", profile_err);
  }
  if (!profile_found) return InternalError(ctx, steps.profile_module, "user profile not found");
  out.profile = std::move(profile);
  out.user_icon = out.profile.Icon;
  return Error();
}

}  // namespace mallsvc::business::api
