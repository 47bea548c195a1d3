// The tables of the user model package, in start-up order (alphabetical by
// table name): the package's start-up, its schema test and its database tests
// take them from here.
#pragma once

#include "common/user/models/zorvan/zv_user_bigarea.h"
#include "common/user/models/zorvan/zv_user_index.h"
#include "common/user/models/zorvan/zv_user_profile.h"
#include "common/user/models/zorvan/zv_user_safe_salt.h"
#include "common/user/models/zorvan/zv_user_settings.h"

namespace mallsvc::common::user::models::zorvan {

// The other tables of the package join in their alphabetical place.
using Tables = orm::table::TableList<ZVUserBigareaTable,   // zv_user_bigarea
                                     ZVUserIndexTable,     // zv_user_index
                                     ZVUserProfileTable,   // zv_user_profile
                                     ZVUserSafeSaltTable,  // zv_user_safe_salt
                                     ZVUserSettingTable>;  // zv_user_settings

}  // namespace mallsvc::common::user::models::zorvan
