// Who calls: the first step of every handler. It takes the caller's user id
// from the authenticated request, then the language, the big area and the
// profile, each failure ending the call with the handler's module text, and
// gives them as the one Viewer that the services take.
//
//   service::Viewer viewer;
//   if (Error err = LoadCaller(ctx, DBReadOnlyZorvan, RedisCache, kGetListSteps, viewer); err)
//     return err;
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mall/business/service/viewer.h"
#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"
#include "util/redis_util/client.h"

namespace mallsvc::business::api {

// How the profile is read.
enum class ProfileRead {
  kNone,       // no profile (and no big area)
  kBatch,      // BatchRetrieveCachedProfilesByUids of the one user
  kWithCache,  // GetProfileWithCache
};

// The module texts of the caller steps of one handler, and how it reads
// the profile.
struct CallerSteps {
  std::string_view lang_module;
  std::string_view area_module;
  std::string_view profile_module;
  ProfileRead profile = ProfileRead::kBatch;
};

inline constexpr CallerSteps kGetListSteps{"APIGetList", "APIGetList", "APIGetList"};
inline constexpr CallerSteps kGetBuyingSteps{"APIGetList", "APIGetList", "APICheckBundleData",
                                             ProfileRead::kWithCache};
inline constexpr CallerSteps kCheckBundleDataSteps{"APICheckBundleData", "APIGetList",
                                                   "APICheckBundleData"};
inline constexpr CallerSteps kCheckGroupOrderSteps{"APICheckGroupOrder", "", "",
                                                   ProfileRead::kNone};

// Fills `out` for the authenticated caller of `ctx`: `uid`, `user_lang`, and
// unless `steps` read no profile, `big_area`, `profile` and `user_icon` (the
// profile's `Icon`); `scene` stays as it is. Errors: InternalError
// <module> / "get userlang err", "get bigarea err", "get user profile failed"
// or "user profile not found". Throws Panic when the context holds no
// authenticated caller (the interceptor always puts one there).
// `db` and `cache` are used only after the caller is known, so a handler
// without wiring aborts on the missing caller before touching them.
Error LoadCaller(const Context& ctx, orm::quelm::ContextExecutor* db,
                 util::redis_util::IClient* cache, const CallerSteps& steps, service::Viewer& out);

}  // namespace mallsvc::business::api
