#include "mall/business/mall/caller.h"

#include <cstdint>
#include <optional>
#include <string>

#include "common/big_area/zv_bigarea.h"
#include "common/user/auth/auth_result.h"
#include "common/user/lang/lang.h"
#include "util/error_util/internal_error.h"
#include "util/wave.h"

namespace mallsvc::business::api {
namespace {

// The caller's language and big area as one statement reads them from both
// rows, for a caller who has a settings row with a language and a big-area
// row with a registered area; none otherwise, or when the statement fails
// (the reads of each row then give their own answers and errors).
struct SettingsAndArea {
  std::string language;
  std::string area;
};

std::optional<SettingsAndArea> ReadSettingsAndArea(const Context& ctx,
                                                   orm::quelm::ContextExecutor& db, uint64_t uid) {
  static const std::string kQuery =
      "SELECT s.`language`, b.`bigarea_id` FROM `zv_user_settings` AS s "
      "JOIN `zv_user_bigarea` AS b ON b.`uid` = s.`uid` WHERE s.`uid` = ?";
  const orm::quelm::Value args[] = {static_cast<int64_t>(uid)};
  Result<orm::quelm::Rows> rows = db.QueryContext(ctx, kQuery, args);
  if (!rows.ok() || rows->num_columns() != 2 || !rows->Next()) return std::nullopt;
  const orm::quelm::Cell language = rows->Get(0);
  const orm::quelm::Cell area_id = rows->Get(1);
  if (language.kind != orm::quelm::Cell::Kind::kBytes &&
      language.kind != orm::quelm::Cell::Kind::kText) {
    return std::nullopt;
  }
  uint64_t id = 0;
  if (area_id.kind == orm::quelm::Cell::Kind::kUint) {
    id = area_id.u;
  } else if (area_id.kind == orm::quelm::Cell::Kind::kInt && area_id.i >= 0) {
    id = static_cast<uint64_t>(area_id.i);
  } else {
    return std::nullopt;
  }
  if (id > UINT8_MAX) return std::nullopt;
  const auto& areas = common::big_area::BigAreaMap();
  auto code = areas.find(common::BigArea{static_cast<uint8_t>(id)});
  if (code == areas.end()) return std::nullopt;
  return SettingsAndArea{std::string(language.s), code->second};
}

// The caller's language (the request's header first, as GetUserLang) and big
// area: from one statement when it answers, else each read on its own.
void ReadLangAndArea(const Context& ctx, orm::quelm::ContextExecutor& db, uint64_t uid,
                     util::error_util::HeldFailures& area_held, std::string& lang, Error& lang_err,
                     Result<std::string>& area) {
  if (std::optional<SettingsAndArea> both = ReadSettingsAndArea(ctx, db, uid)) {
    Result<std::string> header = common::user::lang::GetUserLangClientHeader(ctx);
    lang = header.ok() ? *header : both->language;
    area = std::move(both->area);
    return;
  }
  util::Together([&] { lang_err = common::user::lang::GetUserLang(ctx, db, uid, lang); },
                 [&] { area = common::user::GetBigAreaStr(area_held.Hold(ctx), db, uid); });
}

}  // namespace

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

  // The three reads go out together (the language and the area in one
  // statement when it answers); their failures count in this order, and
  // a read after one that failed logs nothing (read one at a time, it would
  // not have been made).
  util::error_util::HeldFailures area_held, profile_held;
  Error lang_err;
  Result<std::string> area = util::NotRead();
  Error profile_err;
  common::user::UserProfile profile;
  bool profile_found = true;
  util::Together(
      [&] { ReadLangAndArea(ctx, db, out.uid, area_held, out.user_lang, lang_err, area); },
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
