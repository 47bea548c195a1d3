// Request authentication in the real `mall` binary: tokens checked against
// `zv_user_index` on the test database, the start-up refusal without token
// secrets, no secret or salt in the process output, and the `mall_token` tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/user/auth/token_testing.h"
#include "orm/table/db_testing.h"
#include "testing/http_client.h"
#include "testing/mall_process.h"
#include "testing/temp_dir.h"
#include "util/hash.h"

namespace mallsvc::server {
namespace {

using common::user::auth::MintTestToken;
using common::user::auth::TestSecrets;
using common::user::auth::TokenDetail;
using orm::table::testing::MustExec;
using orm::table::testing::TestDb;

// The one body expected for each refused case, whichever check failed. It is compared as a whole
// string, so the order of the members and the spacing count.
constexpr char kRefused[] = R"({"code":"unauthenticated","msg":"Auth Failed"})";
constexpr int64_t kUser = 9001;     // app and web salts below
constexpr int64_t kDeleted = 9002;  // deleted account
// Never inserted; the test also deletes a row with this uid, so that the account is surely
// unknown.
constexpr int64_t kNoRow = 9003;
constexpr char kAppSalt[] = "e2e-app-salt-1";
constexpr char kWebSalt[] = "e2e-web-salt-1";

// Calls GetData with `token` in the head, or (`in_trailer`) only in the
// trailer of a chunked body.
std::optional<testenv::Response> Call(const std::string& addr, const std::string& token,
                                      bool in_trailer = false) {
  // The request is written by hand as raw text, which gives full control over where the token
  // stands. An empty result means that no connection or no sending was possible, which differs
  // from a refusal with status 401.
  testenv::Client c(addr);
  if (!c.connected()) return std::nullopt;
  std::string raw =
      "POST /go/Mall/GetData HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n";
  // An empty token leaves the header out altogether instead of sending it without a value.
  if (!token.empty() && !in_trailer) raw += "User-Token: " + token + "\r\n";
  raw += "User-Agent: Zv ios V1.2.3.4 / Js V1.0.0.7\r\n";
  if (in_trailer) {
    // The body is one chunk of 2 bytes, `{}`, then the chunk of size 0 that ends it. Fields after
    // that are the trailer. Content-Length is left out because it must not be sent along with
    // chunked encoding.
    raw += "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nUser-Token: " + token + "\r\n\r\n";
  } else {
    raw += "Content-Length: 2\r\n\r\n{}";
  }
  if (!c.Send(raw)) return std::nullopt;
  return c.Read();
}

// Everything the process must never print.
std::vector<std::string> Secrets() {
  // The MD5 text of the token key is listed as two halves, so that output holding just one of them
  // is caught too; a search for a half also finds the whole.
  const std::string h = util::GetMD5(TestSecrets().token_key);
  return {TestSecrets().token_key,
          TestSecrets().verify_salt,
          h.substr(0, 16),
          h.substr(16),
          kAppSalt,
          kWebSalt};
}

void ExpectNoSecret(const std::string& text) {
  for (const std::string& s : Secrets()) EXPECT_EQ(text.find(s), std::string::npos) << s;
}

TEST(AuthE2E, OnlyTokensThatMatchTheirAccountReachTheHandler) {
  orm::quelm::ContextExecutor& db = TestDb("zorvan");
  // Removes what an earlier run left, so that the insert can't meet existing rows and kNoRow has
  // none.
  MustExec(db, "DELETE FROM `zv_user_index` WHERE uid IN (?,?,?)", {kUser, kDeleted, kNoRow});
  // Both accounts get the same salts and differ in the `deleted` mark, 0 against 4, so the refusal
  // of the second one comes from that mark and not from a wrong salt.
  MustExec(db,
           "INSERT INTO `zv_user_index` (uid, salt, salt_web, deleted) VALUES (?,?,?,0),(?,?,?,4)",
           {kUser, kAppSalt, kWebSalt, kDeleted, kAppSalt, kWebSalt});

  testenv::MallProcess mall;
  ASSERT_TRUE(mall.WaitReady()) << mall.Stderr();
  // The payload equals that of the passing app token. Only the last argument of AuthCodeSeal, a
  // time long past, sets it apart, so this case tests the expiry of the seal and not the timestamp
  // inside.
  const std::string expired = [] {
    TokenDetail d{kUser, kAppSalt, "app", 1700000000, ""};
    auto t = common::user::auth::AuthCodeSeal(d.Payload(TestSecrets().verify_salt),
                                              TestSecrets().token_key, 1700000001);
    return t.ok() ? *t : std::string();
  }();
  std::string tampered = MintTestToken({kUser, kAppSalt, "app", 1700000000, ""});
  // Replaces one character by a different one in either case: 'A' becomes 'B' and anything else
  // becomes 'A'. The token has to be longer than 40 characters.
  tampered[40] = tampered[40] == 'A' ? 'B' : 'A';
  struct Case {
    std::string name;
    std::string token;
    bool passes;
    bool in_trailer = false;
  };
  // Most refused cases change one thing against a passing token. The guest passes with no row in
  // the table because it uses MaxUserID, while kNoRow, an ordinary id without a row, is refused.
  const Case kCases[] = {
      {"app token", MintTestToken({kUser, kAppSalt, "app", 1700000000, ""}), true},
      {"web token", MintTestToken({kUser, kWebSalt, "web", 1700000000, "ch"}), true},
      {"guest without a row", MintTestToken({common::user::auth::MaxUserID, "g", "app", 1, ""}),
       true},
      {"no token", "", false},
      {"expired", expired, false},
      {"tampered", tampered, false},
      {"other key", MintTestToken({kUser, kAppSalt, "app", 1, ""}, {"other-key", "test-salt-12"}),
       false},
      {"web salt on an app token", MintTestToken({kUser, kWebSalt, "app", 1, ""}), false},
      {"deleted account", MintTestToken({kDeleted, kAppSalt, "app", 1, ""}), false},
      {"unknown user", MintTestToken({kNoRow, kAppSalt, "app", 1, ""}), false},
      // Trailer fields are no header fields.
      {"app token only in a trailer", MintTestToken({kUser, kAppSalt, "app", 1700000000, ""}),
       false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = Call(mall.addr(), c.token, c.in_trailer);
    ASSERT_TRUE(r);
    if (c.passes) {
      // Any status but 401 counts as passed, since only authentication is tested here and not what
      // GetData makes of an empty object.
      EXPECT_NE(r->status, 401) << r->body;  // the handler answered
      EXPECT_EQ(r->body.find("Auth Failed"), std::string::npos);
    } else {
      EXPECT_EQ(r->status, 401);
      EXPECT_EQ(r->body, kRefused);
    }
  }
  // The process is ended before its output is searched, so that lines written during shutdown are
  // covered as well.
  mall.Signal(SIGTERM);
  EXPECT_EQ(mall.WaitExit(), 0);
  ExpectNoSecret(mall.Stderr());
  ExpectNoSecret(mall.Stdout());
  // The client sees only the common refusal; the reason and the uid, 9003 for kNoRow, go to the
  // log. Finding this line also shows that standard error was really captured for the search
  // above.
  EXPECT_NE(mall.Stderr().find("UserReqAuth: Authenticate: account read failed, uid: 9003"),
            std::string::npos);
}

TEST(AuthE2E, MissingOrEmptySecretStopsTheStart) {
  const std::string addr = "127.0.0.1:" + std::to_string(testenv::FreePort());
  const std::string base = testenv::DefaultToml(addr);
  // Cuts out the section from "[auth]" up to the next "[". The default configuration must have
  // another section after it, and no value inside it may contain that character.
  const std::string without_auth =
      base.substr(0, base.find("[auth]")) + base.substr(base.find("[", base.find("[auth]") + 1));
  struct Case {
    std::string toml;
    std::string key;
  };
  // The keys are checked in order: with both absent, token_key is the one named. An empty value is
  // treated like an absent key.
  const Case kCases[] = {
      {without_auth, "auth.token_key"},
      {without_auth + "[auth]\ntoken_key = \"test-key-123\"\n", "auth.verify_salt"},
      {without_auth + "[auth]\ntoken_key = \"\"\nverify_salt = \"test-salt-12\"\n",
       "auth.token_key"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    testenv::MallProcess mall(c.toml, addr);
    // The test waits for the exit straight away, as the process never becomes ready. Status 2
    // stands for the refused configuration.
    EXPECT_EQ(mall.WaitExit(), 2);
    EXPECT_NE(mall.Stderr().find("configuration key " + c.key + " is empty or absent"),
              std::string::npos)
        << mall.Stderr();
    // Two of the cases put a secret into the configuration, so the message must name the key
    // without showing any value.
    ExpectNoSecret(mall.Stderr());
    ExpectNoSecret(mall.Stdout());
  }
}

// Runs `command` and gives its standard output and exit status.
std::pair<std::string, int> Shell(const std::string& command) {
  // The command goes through the shell, so arguments need quotes. Only standard output is read; a
  // caller that wants the error text adds 2>&1.
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  // A command ended by a signal has no exit status and gives -1, which can't be mistaken for a
  // real one.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(AuthE2E, MallTokenDecodesWhatItEncodes) {
  // The tool is looked for in the directory of the `mall` binary, so both have to be built into
  // the same place.
  const std::string tool =
      (std::filesystem::path(testenv::MallBinary()).parent_path() / "mall_token").string();
  testenv::TempDir dir("mall_token_e2e");
  dir.Write("mall.toml", testenv::DefaultToml("127.0.0.1:1"));
  // Encoding and decoding use the same configuration, since a token opens only with the secrets it
  // was sealed with. The single quotes keep a path with spaces in one piece.
  const std::string config = " -config '" + (dir.path() / "mall.toml").string() + "' ";
  auto [token, enc_status] =
      Shell("'" + tool + "'" + config + "encode 7 'al+t' web 'google play' 1700000123");
  ASSERT_EQ(enc_status, 0);
  ASSERT_FALSE(token.empty());
  // Drops the newline that the tool prints after the token, which would otherwise end up inside
  // the quoted argument of the decode command.
  token.pop_back();
  auto [fields, dec_status] = Shell("'" + tool + "'" + config + "decode '" + token + "'");
  EXPECT_EQ(dec_status, 0);
  // The plus sign in the salt and the space in the channel have to survive the round trip, which
  // plain words wouldn't show.
  EXPECT_EQ(fields,
            "UserID: 7\nSalt: al+t\nPlatform: web\nTimestamp: 1700000123\nChannel: google play\n");
  // Three characters are too few for a token. The redirection brings the error text into the
  // captured output, and the status is 1.
  auto [bad, bad_status] = Shell("'" + tool + "'" + config + "decode abc 2>&1");
  EXPECT_EQ(bad_status, 1);
  EXPECT_EQ(bad, "field: input\nreason: authCodeDecode:token too short\n");
}

}  // namespace
}  // namespace mallsvc::server
