// The tables of the user model package, in start-up order (alphabetical by
// table name): the package's start-up, its schema test and its database tests
// take them from here.
#pragma once

#include "common/user/models/zorvan/zv_chatroom_headpic.h"
#include "common/user/models/zorvan/zv_commodity.h"
#include "common/user/models/zorvan/zv_user_accompany_record.h"
#include "common/user/models/zorvan/zv_user_bigarea.h"
#include "common/user/models/zorvan/zv_user_country.h"
#include "common/user/models/zorvan/zv_user_daily_attendance.h"
#include "common/user/models/zorvan/zv_user_daily_attendance_general.h"
#include "common/user/models/zorvan/zv_user_exposure.h"
#include "common/user/models/zorvan/zv_user_forbidden.h"
#include "common/user/models/zorvan/zv_user_forbidden_duration.h"
#include "common/user/models/zorvan/zv_user_friend.h"
#include "common/user/models/zorvan/zv_user_index.h"
#include "common/user/models/zorvan/zv_user_index_zimra.h"
#include "common/user/models/zorvan/zv_user_login_info.h"
#include "common/user/models/zorvan/zv_user_money.h"
#include "common/user/models/zorvan/zv_user_profile.h"
#include "common/user/models/zorvan/zv_user_profile_extend.h"
#include "common/user/models/zorvan/zv_user_red_point.h"
#include "common/user/models/zorvan/zv_user_safe_salt.h"
#include "common/user/models/zorvan/zv_user_salt_login.h"
#include "common/user/models/zorvan/zv_user_settings.h"

namespace mallsvc::common::user::models::zorvan {

// One table a line, outside clang-format, so that additions merge line by line.
// clang-format off
using Tables = orm::table::TableList<
    ZVChatroomHeadpicTable,  // zv_chatroom_headpic
    ZVCommodityTable,  // zv_commodity
    ZVUserAccompanyRecordTable,  // zv_user_accompany_record
    ZVUserBigareaTable,  // zv_user_bigarea
    ZVUserCountryTable,  // zv_user_country
    ZVUserDailyAttendanceTable,  // zv_user_daily_attendance
    ZVUserDailyAttendanceGeneralTable,  // zv_user_daily_attendance_general
    ZVUserExposureTable,  // zv_user_exposure
    ZVUserForbiddenTable,  // zv_user_forbidden
    ZVUserForbiddenDurationTable,  // zv_user_forbidden_duration
    ZVUserFriendTable,  // zv_user_friend
    ZVUserIndexTable,  // zv_user_index
    ZVUserIndexZimraTable,  // zv_user_index_zimra
    ZVUserLoginInfoTable,  // zv_user_login_info
    ZVUserMoneyTable,  // zv_user_money
    ZVUserProfileTable,  // zv_user_profile
    ZVUserProfileExtendTable,  // zv_user_profile_extend
    ZVUserRedPointTable,  // zv_user_red_point
    ZVUserSafeSaltTable,  // zv_user_safe_salt
    ZVUserSaltLoginTable,  // zv_user_salt_login
    ZVUserSettingTable>;  // zv_user_settings
// clang-format on

}  // namespace mallsvc::common::user::models::zorvan
