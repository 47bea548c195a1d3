// The seam where a request becomes a call: the call's memo takes its share of
// all calls' memo total at the call's first read, so a request that reads
// nothing (unrouted, unauthenticated, refused) takes none and makes no
// running call give back answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/user/auth/token_testing.h"
#include "common/user/auth/user_req_auth.h"
#include "mall/server/mall_server.h"
#include "mall/server/rpc_mall/mall_rpc_testing.h"
#include "orm/quelm/fake_executor.h"
#include "platform/httpd/recorder.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "util/call_scope.h"

namespace mallsvc::server {
namespace {

using platform::httpd::Request;
using platform::httpd::ResponseRecorder;

TEST(CallScopes, ARequestThatReadsNothingTakesNoShareOfTheMemos) {
  testenv::LogCapture logs;  // "UserReqAuth: ..." lines of the refused tokens
  auto memo_total = std::make_shared<util::ByteBudget>(size_t{64} << 20);
  orm::quelm::FakeExecutor db;  // no account is read: none is queued
  common::user::auth::UserReqAuth auth;
  auth.Secrets = common::user::auth::TestSecrets();
  auth.DBMasterZorvan = &db;
  rpc_mall::FakeMall fake;
  bool read = false;  // whether the handler reads through the memo
  fake.behaviour = [&](const Context& ctx) {
    if (read) {
      EXPECT_EQ(util::CallMemoOf(ctx)->Find<std::string>("redis:k", "GET"), nullptr);
    }
    return Error();
  };
  // The calls sharing the memos' total as each call ends.
  size_t holders = 0;
  rpc::ServerHooks hooks;
  hooks.ResponseSent = [&](const Context&) { holders = memo_total->holders(); };
  auto rpc = rpc_mall::NewMallServer(
      fake.Methods(), {rpc::WithServerPathPrefix("/go"), rpc::WithServerHooks(hooks),
                       rpc::WithServerInterceptors({auth.GetAuthenticateInterceptor({})})});
  const ServiceRoutes routes = MountRoutes(*rpc, {}, memo_total);

  // A guest's token is taken without an account read.
  const std::string guest =
      common::user::auth::MintTestToken({common::user::auth::MaxUserID, "g", "app", 1, ""});
  struct Case {
    std::string name;
    std::string method, target, token;
    bool unserved, read;
    int status;
    size_t holders;
  };
  const Case kCases[] = {
      {"an unknown method", "POST", "/go/Mall/Nope", guest, false, true, 404, 0},
      {"a GET", "GET", "/go/Mall/GetData", guest, false, true, 404, 0},
      {"no token", "POST", "/go/Mall/GetData", "", false, true, 401, 0},
      {"a token that does not decode", "POST", "/go/Mall/GetData", "x" + guest, false, true, 401,
       0},
      {"refused unserved", "POST", "/go/Mall/GetData", guest, true, true, 503, 0},
      {"run, reading nothing", "POST", "/go/Mall/GetData", guest, false, false, 200, 0},
      {"run, reading", "POST", "/go/Mall/GetData", guest, false, true, 200, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Request r;
    r.method = c.method;
    ASSERT_THAT(platform::httpd::SetTarget(r, c.target), testenv::IsOk());
    r.header.Set("Content-Type", "application/json");
    if (!c.token.empty()) r.header.Set("User-Token", c.token);
    r.body = "{}";
    read = c.read;
    holders = 99;
    ResponseRecorder w;
    if (c.unserved) {
      routes.unserved(Context::Background(), w, r);
    } else {
      routes.router->ServeHTTP(Context::Background(), w, r);
    }
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(holders, c.holders);
    EXPECT_EQ(memo_total->holders(), 0u);  // the call went
  }
}

}  // namespace
}  // namespace mallsvc::server
