/*
 * Drives Authenticate without a database or server: a request is built in memory, account reads
 * are answered from replies queued on a fake executor, and the outcome is checked in the result,
 * the recorded queries and the captured log. Replies have to be queued before the call, in the
 * order in which the reads will take them. The tests go from the user agent and device headers,
 * through the rooted and simulator flags, to the token and the account behind it. Several of them
 * also check that no account was read, since a request without a usable user token should not cost
 * a query.
 */
#include "common/user/auth/user_req_auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/user/auth/token_testing.h"
#include "orm/quelm/fake_executor.h"
#include "platform/httpd/request.h"
#include "rpc/ctxsetters/ctxsetters.h"
#include "rpc/errors.h"
#include "testing/log_capture.h"
#include "util/rpc_util/http_request.h"

namespace mallsvc::common::user::auth {
namespace {

using orm::quelm::FakeExecutor;
using orm::quelm::MakeRows;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Compared as a whole with the recorded query, so any change in how the account read is built
// shows up here.
constexpr char kAccountRead[] = "SELECT * FROM `zv_user_index` WHERE (uid = ?) LIMIT 1;";
// Matches the agent pattern, which the device headers depend on; tests that look at Language or
// MAC send it.
constexpr char kIOSAgent[] = "Zv ios V1.2.3.4 / Js V1.0.0.7";

// An account row as the database returns it.
orm::quelm::Rows Account(std::optional<std::string> salt, std::optional<std::string> salt_web,
                         std::string deleted = "0") {
  // The uid is fixed at 42, so tokens meant to match this row are minted for 42. An absent salt
  // stands for a NULL column.
  return MakeRows({"uid", "salt", "salt_web", "deleted", "dateline"},
                  {{"42", std::move(salt), std::move(salt_web), deleted, "1700000000"}});
}

class AuthenticateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auth_.Secrets = TestSecrets();
    auth_.DBMasterZorvan = &db_;
    // The base context for account reads, which do not run on the request's own context;
    // AccountIsReadOnTheBaseContext depends on this.
    auth_.Ctx = Context::Background().WithValue("e.log_error", true);
  }

  // Authenticates a request of `headers` and `query`; `err` takes the error
  // of a failed account read.
  AuthResult Run(const Headers& headers, const std::string& query = "", Error* err = nullptr) {
    // Starts from an empty request so that nothing stays from an earlier Run. It is a member
    // because the context only refers to it. Headers are added, not set, so a name given twice
    // keeps both values.
    request_ = platform::httpd::Request();
    request_.method = "POST";
    request_.raw_query = query;
    for (const auto& [name, value] : headers) request_.header.Add(name, value);
    const Context ctx = util::rpc_util::SetHTTPRequest(Context::Background(), &request_);
    // Without `err` the overload that returns only the result is used, where a failed read cannot
    // be told from a refusal; with it, the other overload reports the failure separately.
    if (err == nullptr) return auth_.Authenticate(ctx);
    AuthResult result;
    *err = auth_.Authenticate(ctx, result);
    return result;
  }

  bool Logged(std::string_view part) const { return log_.Contains(part); }

  UserReqAuth auth_;
  FakeExecutor db_;
  platform::httpd::Request request_;
  testenv::LogCapture log_;
};

TEST_F(AuthenticateTest, UserAgentVersionsAndReferrer) {
  struct Case {
    std::string agent_header;
    std::string referrer_name;  // header name used for the referrer
    std::string referrer;
    std::string agent;
    uint32_t native, js, main;
  };
  const Case kCases[] = {
      {kIOSAgent, "", "", "ios", 16909060, 16777223, 16909056},
      {"Zv ios V1.2.3 / Js V1.0.0.7", "", "", "ios", 16909056, 16777223, 16909056},
      {"zv ANDROID v1.2.3.4 / js v1.0.0.7", "", "", "ANDROID", 16909060, 16777223, 16909056},
      {"Mozilla/5.0 Zv win32 V2.0.0.1 / Js V3.0.0.0 (x)", "", "", "win32", 33554433, 50331648,
       33554432},
      {"Zv pc V1.2.256.4 / Js V1.0.0.7", "", "", "pc", 0, 16777223, 0},
      {"Zv ios V1.02.3.4 / Js V1.0.0.7", "", "", "ios", 0, 16777223, 0},
      {"Zv ios V1.2.3.4 / Js V1.0.7", "Referrer", "https://h/pc/home", "pc", 0, 0, 0},
      {"Zv ios V1.2.3.4 / Js V1.0.7", "Referrer", "https://h/kyrwebc/", "pc", 0, 0, 0},
      {"Zv ios V1.2.3.4 / Js V1.0.7", "Referer", "https://h/pc/home", "", 0, 0, 0},
      {"Zv ios V1.2.3.4 / Js V1.0.7", "", "", "", 0, 0, 0},
      {"Zv ios V1.2 / Js V1.0.0.7", "Referrer", "https://h/mobile", "", 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.agent_header + " " + c.referrer);
    // The language header is present but empty, which still ends in the default "en".
    Headers h = {{"User-Agent", c.agent_header}, {"Accept-Language", ""}};
    if (!c.referrer_name.empty()) h.emplace_back(c.referrer_name, c.referrer);
    AuthResult r = Run(h);
    EXPECT_EQ(r.Agent, c.agent);
    EXPECT_EQ(r.NativeVersion, c.native);
    EXPECT_EQ(r.JsVersion, c.js);
    EXPECT_EQ(r.NativeMainVersion, c.main);
    EXPECT_EQ(r.Language, "en");  // the agent matched: the other headers are read
    EXPECT_FALSE(r.TokenDetail);
  }
  // None of the requests carried a token, so there was no account to read.
  EXPECT_TRUE(db_.calls().empty());
}

TEST_F(AuthenticateTest, DeviceHeadersAreReadOnlyBehindAMatchingAgent) {
  // The odd capitals show that header names match in any case. Language and channel are trimmed
  // and lower-cased, and of the two channels the first counts, while the tag and the model keep
  // their spelling.
  const Headers device = {
      {"user-tag", "AB-CD"}, {"USER-MODEL", "Pixel 7"},        {"Accept-Language", " ZH_TW \t"},
      {"User-Did", "did-1"}, {"User-Channel", " GooglePlay "}, {"User-Channel", "second"}};
  Headers with_agent = device;
  with_agent.emplace_back("User-Agent", kIOSAgent);
  AuthResult r = Run(with_agent);
  EXPECT_EQ(r.MAC, "AB-CD");
  EXPECT_EQ(r.DeviceName, "Pixel 7");
  EXPECT_EQ(r.Language, "zh_tw");
  EXPECT_EQ(r.DID, "did-1");
  EXPECT_EQ(r.Channel, "googleplay");
  EXPECT_FALSE(r.IsSigned);

  // A tag of zeros only is treated as no tag, even behind a matching agent.
  EXPECT_EQ(
      Run({{"User-Agent", kIOSAgent}, {"User-Tag", "00000000-0000-0000-0000-000000000000"}}).MAC,
      "");
  for (const std::string& agent : {std::string("Mozilla/5.0"), std::string()}) {
    SCOPED_TRACE(agent);
    Headers h = device;
    h.emplace_back("User-Agent", agent);
    AuthResult none = Run(h);
    EXPECT_EQ(none.Language, "");  // not "en"
    EXPECT_EQ(none.MAC, "");
    EXPECT_EQ(none.DID, "");
    EXPECT_EQ(none.Channel, "");
    EXPECT_EQ(none.DeviceName, "");
    EXPECT_EQ(none.Agent, "");
  }
}

TEST_F(AuthenticateTest, RootedAndSimulatorFlags) {
  // Percent-encoded {"isIOSSimulator":0}, the report of a real device. The root cases include it
  // to keep the simulator flag false, so only the root flag varies.
  const std::string real = "emulatorInfo=%7B%22isIOSSimulator%22%3A0%7D";
  struct Case {
    Headers headers;
    std::string query;
    bool simulator, root;
  };
  // No case sends a user agent, so these flags do not depend on one. The headers count only as
  // exactly "true", neither "TRUE" nor "yes". The query's isRooted works differently: any
  // non-empty first value sets the flag, even "0" or "false".
  const Case kCases[] = {
      {{}, "", true, false},  // no report counts as an emulator
      {{}, real, false, false},
      {{}, "emulatorInfo=%7B%22isIOSSimulator%22%3A1%7D", true, false},
      {{{"User-Issimulator", "true"}}, real, true, false},
      {{{"User-Issimulator", "TRUE"}}, real, false, false},
      {{{"User-Isroot", "true"}}, real, false, true},
      {{{"User-Isroot", "yes"}}, real, false, false},
      {{}, real + "&isRooted=0", false, true},
      {{}, real + "&isRooted=false&isRooted=", false, true},
      {{}, real + "&isRooted=", false, false},
      {{}, "isRooted=&isRooted=1&" + real, false, false},  // the first value counts
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    AuthResult r = Run(c.headers, c.query);
    EXPECT_EQ(r.IsSimulator, c.simulator);
    EXPECT_EQ(r.IsRoot, c.root);
  }
}

TEST_F(AuthenticateTest, AccountDecidesAboutTheToken) {
  const std::string app = MintTestToken({42, "abc", "app", 1700000000, ""});
  const std::string web = MintTestToken({42, "w-salt", "web", 1700000000, "ch"});
  // One account read: a row, no row, or a failure.
  struct Read {
    std::optional<std::string> salt = std::nullopt;
    std::optional<std::string> salt_web = std::nullopt;
    std::string deleted = "0";
    bool no_row = false;
    bool fails = false;
  };
  const Read kNoRow{.no_row = true};
  const Read kFails{.fails = true};
  struct Case {
    std::string name;
    std::string token;
    // The replies in order; their number is also the number of reads expected.
    std::vector<Read> reads;
    bool logged_in;
    bool headers_read;  // false: returned at once
  };
  // A salt mismatch leads to one more read before the refusal: "old" and then "abc" logs the token
  // in, two mismatches do not. A deleted account is refused after a single read, but only the
  // value 4 counts as deleted here, not 3. A missing row or a failed read ends the call before the
  // headers are looked at.
  const Case kCases[] = {
      {"app salt matches", app, {{"abc", "w-salt"}}, true, true},
      {"web salt matches", web, {{"abc", "w-salt"}}, true, true},
      {"app token is not compared with salt_web",
       app,
       {{"w-salt", "abc"}, {"w-salt", "abc"}},
       false,
       true},
      {"web token is not compared with salt",
       web,
       {{"w-salt", "abc"}, {"w-salt", "abc"}},
       false,
       true},
      {"mismatch, then match on the second read", app, {{"old", "w"}, {"abc", "w"}}, true, true},
      {"NULL salt counts as empty",
       app,
       {{std::nullopt, "abc"}, {std::nullopt, "abc"}},
       false,
       true},
      {"deleted account", app, {{"abc", "abc", "4"}}, false, true},
      {"deleted 3 leaves it to the salt", app, {{"abc", "abc", "3"}}, true, true},
      {"no row", app, {kNoRow}, false, false},
      {"read fails", app, {kFails}, false, false},
      {"second read fails", app, {{"old", "w"}, kFails}, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new executor per case, so calls() counts this case's reads only.
    FakeExecutor db;
    auth_.DBMasterZorvan = &db;
    log_.Clear();
    for (const Read& read : c.reads) {
      if (read.fails) {
        db.PushError(Error::New("server gone"));
      } else if (read.no_row) {
        db.PushRows(MakeRows({"uid", "salt", "salt_web", "deleted", "dateline"}, {}));
      } else {
        db.PushRows(Account(read.salt, read.salt_web, read.deleted));
      }
    }
    Error err;
    AuthResult r = Run({{"User-Token", c.token}, {"User-Agent", kIOSAgent}}, "", &err);
    EXPECT_EQ(r.isLogined(), c.logged_in);
    // Only a read that failed leaves the login undecided; no row refuses it.
    const bool read_failed = c.reads.back().fails;
    EXPECT_EQ(static_cast<bool>(err), read_failed);
    if (read_failed) {
      EXPECT_NE(err.Text().find("server gone"), std::string::npos) << err.Text();
    }
    // Language serves as the marker for the headers having been read: "en" if they were, empty if
    // the call returned early.
    EXPECT_EQ(r.Language, c.headers_read ? "en" : "");
    const std::vector<FakeExecutor::Call> calls = db.calls();
    ASSERT_EQ(calls.size(), c.reads.size());
    for (const FakeExecutor::Call& call : calls) {
      EXPECT_EQ(call.query, kAccountRead);
      ASSERT_EQ(call.args.size(), 1u);
      EXPECT_EQ(call.args[0], orm::quelm::Value(int64_t{42}));  // the signed id
    }
    // A missing row is logged like a failed read, although it gives the caller no error.
    if (!c.headers_read) {
      EXPECT_TRUE(Logged("UserReqAuth: Authenticate: account read failed, uid: 42, err: "));
    }
  }
}

TEST_F(AuthenticateTest, AccountIsReadOnTheBaseContext) {
  db_.PushRows(Account("abc", ""));
  auto [request_ctx, cancel] = Context::Background().WithCancel();
  // Cancelled before the call, yet the login has to succeed: a client that goes away must not turn
  // the account read into a failure.
  cancel.Cancel();
  request_.header.Set("User-Token", MintTestToken({42, "abc", "app", 1, ""}));
  AuthResult r = auth_.Authenticate(util::rpc_util::SetHTTPRequest(request_ctx, &request_));
  EXPECT_TRUE(r.isLogined());
}

TEST_F(AuthenticateTest, GuestsAndBadTokensReadNoAccount) {
  // MaxUserID itself already counts as a guest. Its id moves to GuestUserID and the token's UserID
  // becomes 0, so later code does not take it for an account.
  AuthResult guest = Run({{"User-Token", MintTestToken({MaxUserID, "g", "web", 5, ""})}});
  ASSERT_TRUE(guest.TokenDetail);
  EXPECT_EQ(guest.TokenDetail->UserID, 0);
  EXPECT_EQ(guest.GuestUserID, MaxUserID);
  EXPECT_TRUE(Logged("UserReqAuth: authResult.TokenDetail.UserID>MaxUserID: 1000000000"));

  // Three ways to fail before an account is looked up: sealed with another key, a platform in the
  // wrong case, and text that is no token.
  for (const std::string& token :
       {MintTestToken({42, "abc", "app", 5, ""}, {"other-key", "test-salt-12"}),
        MintTestToken({42, "abc", "APP", 5, ""}), std::string("abc")}) {
    SCOPED_TRACE(token);
    log_.Clear();
    AuthResult r = Run({{"User-Token", token}});
    EXPECT_FALSE(r.TokenDetail);
    EXPECT_EQ(r.GuestUserID, 0);
    EXPECT_TRUE(Logged("UserReqAuth: Authenticate: "));
  }
  EXPECT_TRUE(db_.calls().empty());

  AuthResult no_request = auth_.Authenticate(Context::Background());
  EXPECT_FALSE(no_request.TokenDetail);
  // Without a request nothing is evaluated, so the flag stays false, whereas a request without an
  // emulator report gives true.
  EXPECT_FALSE(no_request.IsSimulator);
}

}  // namespace
}  // namespace mallsvc::common::user::auth
