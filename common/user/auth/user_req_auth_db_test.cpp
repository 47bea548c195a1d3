// The authenticator's account read and the salt record against the test
// database: salts per platform, NULL salts, deleted accounts, missing rows,
// the server down, and the insert of an issued salt.
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "common/user/auth/auth_code.h"
#include "common/user/auth/token_testing.h"
#include "common/user/auth/user_req_auth.h"
#include "orm/table/db_testing.h"
#include "platform/httpd/request.h"
#include "rpc/ctxsetters/ctxsetters.h"
#include "rpc/errors.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "testing/tcp_forwarder.h"
#include "util/rpc_util/http_request.h"
#include "util/time_util/clock.h"

namespace mallsvc::common::user::auth {
namespace {

using models::zorvan::ZVUserSafeSalt;
using orm::table::testing::MustExec;
using orm::table::testing::TestDb;
using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::StartsWith;

// Account ids of this test; nothing else uses them.
constexpr int64_t kApp = 8101, kNullSalts = 8102, kDeleted = 8103, kNoRow = 8104;

// Each test starts from the same three account rows and an authenticator on the real test
// database; the log capture holds only what the current test reports, as the fixture is built anew
// per test.
class AuthDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orm::quelm::ContextExecutor& db = TestDb("zorvan");
    // The range also covers 8104, which is never inserted again, so kNoRow has no row even if an
    // earlier run left one. Without the delete, the insert below could meet rows left by that run.
    MustExec(db, "DELETE FROM `zv_user_index` WHERE uid BETWEEN 8101 AND 8104");
    // The deleted account gets the same salts as the live one, so a refusal of it can only come
    // from the `deleted` value 4 and not from its salt.
    MustExec(db,
             "INSERT INTO `zv_user_index` (uid, salt, salt_web, deleted) VALUES "
             "(?,'app-s','web-s',0),(?,NULL,NULL,0),(?,'app-s','web-s',4)",
             {kApp, kNullSalts, kDeleted});
    auth_.Secrets = TestSecrets();
    auth_.DBMasterZorvan = &db;
  }

  // The request is a local that the context refers to by pointer, so Authenticate has to finish
  // before this returns. Only the login result is reported; the overload used here gives no error,
  // so a failed read would look like a refusal.
  bool Passes(const TokenDetail& d) {
    platform::httpd::Request r;
    r.header.Set("User-Token", MintTestToken(d));
    return auth_.Authenticate(util::rpc_util::SetHTTPRequest(Context::Background(), &r))
        .isLogined();
  }

  UserReqAuth auth_;
  testenv::LogCapture log_;  // the refusals' reports
};

// The token's platform picks the column its salt is compared with: "app" goes with `salt`, "web"
// with `salt_web`. Account 8101 holds app-s and web-s, so web-s passes on a web token and fails on
// an app token. The comparison is case-sensitive, and a NULL salt matches no token salt tried
// here.
TEST_F(AuthDbTest, TokensAgainstAccountRows) {
  struct Case {
    std::string name;
    TokenDetail token;
    bool passes;
  };
  const Case kCases[] = {
      {"app salt", {kApp, "app-s", "app", 1, ""}, true},
      {"web salt", {kApp, "web-s", "web", 1, ""}, true},
      {"web salt on an app token", {kApp, "web-s", "app", 1, ""}, false},
      {"app salt on a web token", {kApp, "app-s", "web", 1, ""}, false},
      {"salt differs in case", {kApp, "APP-S", "app", 1, ""}, false},
      {"NULL salts", {kNullSalts, "x", "app", 1, ""}, false},
      {"deleted account with its salt", {kDeleted, "app-s", "app", 1, ""}, false},
      {"no row", {kNoRow, "app-s", "app", 1, ""}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Passes(c.token), c.passes);
  }
}

TEST_F(AuthDbTest, OnlyTheCallersOwnFaultsAreRefused) {
  // Made once, while the loop below changes auth_.DBMasterZorvan between calls: the cases hold
  // only if the interceptor uses auth_ as it is at call time, not a copy taken here.
  const rpc::Interceptor intercept = auth_.GetAuthenticateInterceptor({});
  // Nothing listens behind a forwarder that is not started: the server down.
  testenv::TcpForwarder down(testenv::MysqlHost(), testenv::MysqlPort());
  // The executor connects through the forwarder's port, so `down` is declared first and outlives
  // it.
  std::unique_ptr<orm::quelm::ContextExecutor> db_down =
      orm::table::testing::TestDbVia(down.port(), "zorvan");
  std::string tampered = MintTestToken({kApp, "app-s", "app", 1, ""});
  // An 'A' in the middle becomes 'B' and anything else becomes 'A', so the character changes
  // whatever the minted token holds there.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  TokenDetail app{kApp, "app-s", "app", 1, ""};
  // Sealed by hand with the right key and verify salt for the same details as the accepted token,
  // which leaves the last argument, 1, as the cause of the refusal.
  Result<std::string> expired =
      AuthCodeSeal(app.Payload(TestSecrets().verify_salt), TestSecrets().token_key, 1);
  ASSERT_THAT(expired, IsOk());

  struct Case {
    std::string name;
    std::string token;
    bool server_down;
    std::string code;  // "" = the call goes on
    std::string logged;
  };
  const Case kCases[] = {
      {"account read fails", MintTestToken(app), true, "internal",
       "UserReqAuth: Authenticate: account read failed, uid: 8101, err: "},
      {"its own salt", MintTestToken(app), false, "", ""},
      {"no token", "", false, "unauthenticated", "Auth Failed"},
      {"not a token", "abc", false, "unauthenticated", "Auth Failed"},
      {"tampered token", tampered, false, "unauthenticated", "Auth Failed"},
      {"expired token", *expired, false, "unauthenticated", "Auth Failed"},
      {"wrong salt", MintTestToken({kApp, "other", "app", 1, ""}), false, "unauthenticated",
       "Auth Failed"},
      {"deleted account", MintTestToken({kDeleted, "app-s", "app", 1, ""}), false,
       "unauthenticated", "Auth Failed"},
      {"no account", MintTestToken({kNoRow, "app-s", "app", 1, ""}), false, "unauthenticated",
       "Auth Failed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Set for every case, so the unreachable server of the first one does not carry over into the
    // next.
    auth_.DBMasterZorvan = c.server_down ? db_down.get() : &TestDb("zorvan");
    platform::httpd::Request r;
    // An empty token sends no header at all, rather than a header with an empty value.
    if (!c.token.empty()) r.header.Set("User-Token", c.token);
    // Earlier cases also log "Auth Failed"; without the clear, their reports would satisfy the
    // checks of this one.
    log_.Clear();
    bool called = false;
    std::any reply;
    // The interceptor wraps this handler and the wrapped call is run at once; `called` shows
    // whether the request got through to it.
    Error err = intercept([&](const Context&, const std::any&, std::any&) {
      called = true;
      return Error();
    })(
        util::rpc_util::SetHTTPRequest(
            rpc::ctxsetters::WithMethodName(Context::Background(), "GetData"), &r),
        std::any(), reply);
    EXPECT_EQ(called, c.code.empty());
    EXPECT_EQ(rpc::ErrorCodeOf(err), c.code);
    // A failed read is the server's fault: status 500, and no "Auth Failed" in the log, so a valid
    // token is not reported as a bad one. The caller gets a short text, while the uid and cause go
    // to the log.
    if (c.code == "internal") {
      EXPECT_EQ(err.Text(), "UserReqAuth: account read failed");
      EXPECT_EQ(rpc::ServerHTTPStatusFromErrorCode(rpc::ErrorCodeOf(err)), 500);
      EXPECT_TRUE(log_.Contains("UserReqAuth: account read failed"));
      EXPECT_FALSE(log_.Contains("Auth Failed"));
    } else if (!c.code.empty()) {
      EXPECT_EQ(err.Text(), "Auth Failed");
      EXPECT_EQ(rpc::ServerHTTPStatusFromErrorCode(rpc::ErrorCodeOf(err)), 401);
    }
    if (!c.logged.empty()) {
      EXPECT_TRUE(log_.Contains(c.logged));
    }
  }
}

TEST_F(AuthDbTest, IssuedSaltsAreRecordedOnce) {
  using Peer = orm::table::TableModelTestPeer<models::zorvan::ZVUserSafeSaltTable>;
  orm::quelm::ContextExecutor& db = TestDb("zorvan");
  MustExec(db, "DELETE FROM `zv_user_safe_salt` WHERE salt LIKE 'db-test-%'");
  // Clears the model's cached state, so that the key list checked below shows this test's insert
  // alone.
  Peer::Reset();
  // The insert is given no time, yet the stored Dateline is expected to equal this value: it comes
  // from the clock, which is fixed here.
  util::time_util::FakeClock clock(util::time_util::Time::FromUnix(1700000000));

  ZVUserSafeSalt row;
  Error err = ZVUserSafeSaltAddSafeSalt(Context::Background(), db, "db-test-1", "", "", row);
  ASSERT_THAT(err, IsOk());
  EXPECT_GT(row.ID, 0);
  EXPECT_EQ(Peer::InsertCache().Keys(), std::vector<std::string>{"1.dateline"});
  auto stored = models::zorvan::FindZVUserSafeSalt(Context::Background(), db, row.ID);
  ASSERT_THAT(stored, IsOk());
  EXPECT_EQ((*stored)->Salt, "db-test-1");
  EXPECT_EQ((*stored)->Device, std::optional<std::string>(""));  // empty, not NULL
  EXPECT_EQ((*stored)->Mac, std::optional<std::string>(""));
  EXPECT_EQ((*stored)->Dateline, 1700000000);

  ZVUserSafeSalt again;
  // The same salt with another device and mac has to fail, not overwrite. Only the start of the
  // text is compared, since the database's own message follows it.
  err = ZVUserSafeSaltAddSafeSalt(Context::Background(), db, "db-test-1", "d", "m", again);
  EXPECT_THAT(err, HasErrorText(StartsWith("zorvan: unable to insert into zv_user_safe_salt: ")));
  // Looked up by the first insert's id, to show that the failed attempt left device "" and did not
  // put "d" there.
  auto first = models::zorvan::FindZVUserSafeSalt(Context::Background(), db, row.ID);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ((*first)->Device, std::optional<std::string>(""));  // the first row stays
}

TEST_F(AuthDbTest, DeviceTokenOpensWithItsRecordedSalt) {
  orm::quelm::ContextExecutor& db = TestDb("zorvan");
  Result<std::string> token = auth_.CreateDToken(kApp, "Pixel", "aa:bb");
  ASSERT_THAT(token, IsOk());
  TokenDetail d;
  ASSERT_THAT(d.Decode(*token, TestSecrets()), IsOk());
  EXPECT_EQ(d.UserID, kApp);
  EXPECT_EQ(d.Platform, "app");
  EXPECT_EQ(d.Channel, "");
  EXPECT_EQ(d.Salt.size(), 32u);
  // The salt inside the token is the only link to the recorded row, so finding the row by it
  // proves that the issued and the recorded salt are the same.
  Result<orm::quelm::Rows> rows = db.QueryContext(
      Context::Background(), "SELECT device, mac FROM `zv_user_safe_salt` WHERE salt = ?",
      orm::quelm::MakeValues(d.Salt));
  ASSERT_THAT(rows, IsOk());
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->Get(0).s, "Pixel");
  EXPECT_EQ(rows->Get(1).s, "aa:bb");
}

}  // namespace
}  // namespace mallsvc::common::user::auth
