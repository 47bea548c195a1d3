/*
 * Runs the language choice against the real settings table, with requests built in memory. Each
 * case gives a header and a uid, and checks both the language and the error text, since the
 * default "en" comes together with an error. A second test covers the header lookup alone, which
 * needs no database.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/user/lang/lang.h"
#include "orm/table/db_testing.h"
#include "platform/httpd/request.h"
#include "testing/matchers.h"
#include "util/rpc_util/http_request.h"

namespace mallsvc::common::user::lang {
namespace {

using orm::table::testing::MustExec;
using orm::table::testing::TestDb;
using testenv::HasErrorText;

TEST(UserLang, HeaderThenSettingsThenEnglish) {
  orm::quelm::ContextExecutor& db = TestDb("zorvan");
  MustExec(db, "TRUNCATE TABLE `zv_user_settings`");
  // User 1 has "fr", which no header may select, so that answer proves the settings were used.
  // User 2 has a NULL language, and user 9 has no row after the truncate.
  MustExec(db, "INSERT INTO `zv_user_settings` (`uid`, `language`) VALUES (1, 'fr'), (2, NULL)");
  struct Case {
    const char* name;
    std::optional<std::string> header;  // nullopt: no header
    uint64_t uid;
    std::string want;
    std::string err;
  };
  // "ZH_TW" with user 9 gives no error, so the missing row was never looked for. "zh-tw" and "ar "
  // are not accepted as codes and fall through to user 1's "fr".
  const Case cases[] = {
      {"capitals are lower-cased", "ZH_TW", 9, "zh_tw", ""},
      {"hyphen is not a code", "zh-tw", 1, "fr", ""},
      {"unknown header code", "fr", 9, "en", "sql: no rows in result set"},
      {"trailing blank is not trimmed", "ar ", 1, "fr", ""},
      {"settings code outside the table is kept", std::nullopt, 1, "fr", ""},
      {"no header, no row", std::nullopt, 9, "en", "sql: no rows in result set"},
      {"NULL language", std::nullopt, 2, "en", "!userSettings.Language.Valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::httpd::Request req;
    if (c.header) req.header.Add("User-Language", *c.header);
    Context ctx = util::rpc_util::SetHTTPRequest(Context::Background(), &req);
    std::string got;
    Error err = GetUserLang(ctx, db, c.uid, got);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(err ? err.Text() : "", c.err);
  }
}

TEST(UserLang, HeaderErrors) {
  EXPECT_THAT(GetUserLangClientHeader(Context::Background()),
              HasErrorText("GetUserLangClientHeader: no raw request found"));
  platform::httpd::Request req;
  EXPECT_THAT(GetUserLangClientHeader(util::rpc_util::SetHTTPRequest(Context::Background(), &req)),
              HasErrorText("GetUserLangClientHeader: not valid lang"));
  EXPECT_EQ(headerToLang().size(), 14u);
  EXPECT_EQ(LangToBigArea().at("zh_tw"), 2);
}

}  // namespace
}  // namespace mallsvc::common::user::lang
