// Requests that a client can send again and again and that make the service
// write log lines (refusals, failures, the decoder's messages), for the test
// and the benchmark of the bound on repeated lines (log_bound_e2e_test.cpp,
// bench/log_growth.sh). They run on the demo shop (demo_testing.h) with the
// rows of PrepareLoopData: a buddy card whose description has no translation
// and an account without a profile.
//
//   PrepareLoopData();
//   for (const LoopRequest& r : LoopRequests(LoopTokensUnder(TestSecrets())))
//     SendLoopRequest(addr, r);
//   ClearLoopData();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/user/auth/token_testing.h"
#include "mall/business/mall/demo_testing.h"
#include "orm/table/db_testing.h"
#include "testing/http_client.h"

namespace mallsvc::business::api::testing {

// The demo commodity whose description PrepareLoopData makes a key without a
// translation, and that key.
inline constexpr int64_t kUntranslatedCard = 1101;
inline constexpr char kUntranslatedKey[] = "LOOP_NO_SUCH_DESCRIPTION";
// An account without a profile, and one without an account row.
inline constexpr int64_t kNoProfileUser = 9101;
inline constexpr int64_t kNoAccountUser = 9102;
inline constexpr char kLoopSalt[] = "loop-app-salt";

// The rows of the requests below, on the test servers, beside the demo shop.
inline void PrepareLoopData() {
  using orm::table::testing::MustExec;
  orm::quelm::ContextExecutor& db = orm::table::testing::TestDb("zorvan");
  MustExec(db, "UPDATE `zv_commodity` SET `description` = ? WHERE `cid` = ?",
           {std::string(kUntranslatedKey), kUntranslatedCard});
  MustExec(db, "DELETE FROM `zv_user_index` WHERE `uid` IN (?, ?)",
           {kNoProfileUser, kNoAccountUser});
  MustExec(db, "INSERT INTO `zv_user_index` (`uid`, `salt`, `salt_web`) VALUES (?, ?, '')",
           {kNoProfileUser, std::string(kLoopSalt)});
}

// Puts back what PrepareLoopData changed.
inline void ClearLoopData() {
  using orm::table::testing::MustExec;
  orm::quelm::ContextExecutor& db = orm::table::testing::TestDb("zorvan");
  MustExec(db, "UPDATE `zv_commodity` SET `description` = ? WHERE `cid` = ?",
           {std::string("RELATIONSHIP_BUDDY_STORE_DESCRIPTION"), kUntranslatedCard});
  MustExec(db, "DELETE FROM `zv_user_index` WHERE `uid` = ?", {kNoProfileUser});
}

struct LoopTokens {
  std::string caller;      // the demo caller (10001)
  std::string guest;       // a guest's
  std::string no_profile;  // kNoProfileUser's
  std::string no_account;  // kNoAccountUser's
};

// The tokens of the requests under `secrets` (the service's token_key and
// verify_salt).
inline LoopTokens LoopTokensUnder(const common::user::auth::AuthSecrets& secrets) {
  using common::user::auth::MintTestToken;
  return {MintTestToken({10001, "demo-app-salt", "app", 1700000000, ""}, secrets),
          MintTestToken({common::user::auth::MaxUserID, "g", "app", 1700000000, ""}, secrets),
          MintTestToken({kNoProfileUser, kLoopSalt, "app", 1700000000, ""}, secrets),
          MintTestToken({kNoAccountUser, kLoopSalt, "app", 1700000000, ""}, secrets)};
}

struct LoopRequest {
  std::string name;
  std::string raw;     // the request's bytes
  bool leave = false;  // the client closes the connection at once, reading nothing
};

// A POST of `body` to `path` with `type` and, when not empty, `token`.
inline std::string LoopPost(const std::string& path, const std::string& type,
                            const std::string& body, const std::string& token = "") {
  std::string raw = "POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Type: " + type + "\r\n";
  if (!token.empty()) raw += "User-Token: " + token + "\r\n";
  return raw + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Every request that writes a log line that we know of, by name.
inline std::vector<LoopRequest> LoopRequests(const LoopTokens& t) {
  constexpr char kJson[] = "application/json";
  std::string tampered = t.caller;
  tampered[40] = tampered[40] == 'A' ? 'B' : 'A';
  const std::string not_utf8("\x12\x01\xff", 3);  // GetBuyingRequest.shopTab
  return {
      {"unknown method", LoopPost("/go/Mall/NoSuchMethod", kJson, "{}")},
      {"GET", "GET /go/Mall/GetList HTTP/1.1\r\nHost: t\r\n\r\n"},
      {"unknown Content-Type", LoopPost("/go/Mall/GetList", "text/plain", "x")},
      {"extra path segment", LoopPost("/go/Mall/GetList/x", kJson, "{}")},
      {"no token", LoopPost("/go/Mall/GetList", kJson, "{}")},
      {"tampered token", LoopPost("/go/Mall/GetData", kJson, "{}", tampered)},
      {"guest", LoopPost("/go/Mall/GetData", kJson, "{}", t.guest)},
      {"no account", LoopPost("/go/Mall/GetData", kJson, "{}", t.no_account)},
      {"no profile", LoopPost("/go/Mall/GetData", kJson, "{}", t.no_profile)},
      {"protobuf string not UTF-8",
       LoopPost("/go/Mall/GetBuying", "application/protobuf", not_utf8, t.caller)},
      {"JSON that does not decode", LoopPost("/go/Mall/GetList", kJson, "{", t.caller)},
      {"form that does not decode",
       LoopPost("/go/Mall/GetList", "application/x-www-form-urlencoded", "type=%zz", t.caller)},
      {"unknown commodity", LoopPost("/go/Mall/GetBuying", kJson, R"({"cid":999999})", t.caller)},
      {"untranslated description",
       LoopPost("/go/Mall/GetBuying", kJson, "{\"cid\":" + std::to_string(kUntranslatedCard) + "}",
                t.caller)},
      {"GetList without a tab", LoopPost("/go/Mall/GetList", kJson, "{}", t.caller)},
      {"client leaves", LoopPost("/go/Mall/GetList", kJson, R"({"tabType":"header"})", t.caller),
       true},
      {"malformed head", "GET /go/Mall/GetList HTTP/1.1\r\n\r\n"},
      {"header field too long",
       "GET / HTTP/1.1\r\nHost: t\r\nX-Long: " + std::string(20000, 'x') + "\r\n\r\n"},
      {"unsupported transfer coding",
       "POST /go/Mall/GetList HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n"},
  };
}

// Sends `r` on a connection of its own: the reply's status, 0 when there was
// none (the client left, or the connection failed).
inline int SendLoopRequest(const std::string& addr, const LoopRequest& r) {
  testenv::Client c(addr);
  if (!c.connected() || !c.Send(r.raw) || r.leave) return 0;
  std::optional<testenv::Response> reply = c.Read();
  return reply ? reply->status : 0;
}

}  // namespace mallsvc::business::api::testing
