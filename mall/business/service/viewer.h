// Who looks at the shop: the caller's user id, language, big area, avatar and
// the scene of the list, made once per request by the handler's caller step
// and passed on as `const Viewer&` right after the context.
//
//   Viewer viewer;  // filled by the caller step (LoadCaller)
//   mall->GetList(ctx, viewer, TabMessage::header, items);
#pragma once

#include <cstdint>
#include <string>

#include "common/user/user_profile.h"
#include "mall/server/rpc_mall/mall.pb.h"

namespace mallsvc::business::service {

struct Viewer {
  uint64_t uid = 0;       // 0 for a guest
  std::string user_lang;  // language code of the texts
  std::string big_area;   // big-area code of the market; empty when not read
  std::string user_icon;  // stored path of the caller's avatar
  SceneCommodity scene = SceneCommodity::mall;
  common::user::UserProfile profile;  // the caller's profile, when read
};

}  // namespace mallsvc::business::service
