// The request authenticator.
//
// Registered empty under its key; the object graph sets its base context and
// the master pool of the main database before serving starts.
#pragma once

#include <string_view>
#include <tuple>

#include "util/context.h"
#include "util/mysql_util/pool.h"
#include "util/obj_graph/object.h"

namespace mallsvc::common::user::auth {

struct UserReqAuth {
  static constexpr std::string_view kName = "UserReqAuth";

  Context Ctx;
  util::mysql_util::Pool* DBMasterZorvan = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("Ctx", &UserReqAuth::Ctx),
      util::obj_graph::Inject("DBMasterZorvan", &UserReqAuth::DBMasterZorvan)};
};

}  // namespace mallsvc::common::user::auth
