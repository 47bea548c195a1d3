/*
 * Tests the two authentication interceptors and MustGetAuthResult. The fixture gives a real
 * UserReqAuth test secrets and a fake database, Call builds a context around one shared request,
 * and CallThrough runs an interceptor over a recording method. Database rows or errors are queued
 * before the call that is to consume them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/user/auth/token_testing.h"
#include "common/user/auth/user_req_auth.h"
#include "orm/quelm/fake_executor.h"
#include "platform/httpd/request.h"
#include "rpc/ctxsetters/ctxsetters.h"
#include "rpc/errors.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "util/rpc_util/http_request.h"

namespace mallsvc::common::user::auth {
namespace {

using testenv::IsOk;
using testenv::PanicsWith;

// The list is checked when the interceptor is built, so no call and no database is needed to
// provoke the panics.
TEST(AuthenticateInterceptor, ExemptListIsValidated) {
  UserReqAuth auth;
  struct Case {
    std::vector<std::string> names;
    std::string panic;  // "" = accepted
  };
  // The padded " GetList " is accepted, whereas "GetData " collides with "GetData" once trimmed.
  const Case kCases[] = {
      {{}, ""},
      {{"GetData", " GetList "}, ""},
      {{"GetData", "  "},
       "UserReqAuth: GetAuthenticateInterceptor: excludedMethods: empty method name"},
      {{""}, "UserReqAuth: GetAuthenticateInterceptor: excludedMethods: empty method name"},
      {{"GetData", "GetData "},
       "UserReqAuth: GetAuthenticateInterceptor: excludedMethods: duplicate method registered"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.panic);
    if (c.panic.empty()) {
      EXPECT_TRUE(auth.GetAuthenticateInterceptor(c.names));
    } else {
      EXPECT_THAT([&] { (void)auth.GetAuthenticateInterceptor(c.names); }, PanicsWith(c.panic));
    }
  }
}

// With called false, seen stays null; a null seen after a call means that the context held no
// result of the expected type.
struct Outcome {
  bool called = false;
  std::shared_ptr<const AuthResult> seen;  // what the next method found in its context
  Error err;
};

// Wraps a recording method in the interceptor and calls it once with an empty request. The
// recorder returns no error, so an error in the outcome comes from the interceptor.
Outcome CallThrough(const rpc::Interceptor& i, const Context& ctx) {
  Outcome out;
  rpc::Method next = [&out](const Context& c, const std::any&, std::any&) {
    out.called = true;
    // The stored type must match exactly, shared_ptr to const AuthResult, just as
    // MustGetAuthResult expects it.
    if (const auto* v = c.Value<std::shared_ptr<const AuthResult>>(kAuthResultContextKey)) {
      out.seen = *v;
    }
    return Error();
  };
  std::any reply;
  out.err = i(next)(ctx, std::any(), reply);
  return out;
}

// Checks both halves of a refusal: the method did not run, and the error has the code and message
// a client sees.
void ExpectAuthFailed(const Outcome& o) {
  EXPECT_FALSE(o.called);
  const auto* re = o.err.As<rpc::RpcError>();
  // Stops this helper before the null pointer is used; the calling test goes on.
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Code(), "unauthenticated");
  EXPECT_EQ(re->Msg(), "Auth Failed");
}

class InterceptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auth_.Secrets = TestSecrets();
    auth_.DBMasterZorvan = &db_;
  }

  // A call of `method` carrying `token` (none when empty).
  Context Call(const std::string& method, const std::string& token) {
    // The contexts point at the one request_, so each Call also changes what an earlier context
    // would read. Use a context before making the next one.
    request_.header.Clear();
    if (!token.empty()) request_.header.Set("User-Token", token);
    return util::rpc_util::SetHTTPRequest(
        rpc::ctxsetters::WithMethodName(Context::Background(), method), &request_);
  }

  // The fixture owns the database and the request because auth_ and the contexts keep only
  // pointers to them.
  UserReqAuth auth_;
  orm::quelm::FakeExecutor db_;
  platform::httpd::Request request_;
  testenv::LogCapture log_;
};

// Covers the three ways through the optional interceptor: refused, exempt without a token, and
// logged in as a guest. The exempt name is given with a leading space to show that trimming
// applies to matching too.
TEST_F(InterceptorTest, RefusesCallersWithoutAValidTokenUnlessExempt) {
  const rpc::Interceptor i = auth_.GetAuthenticateInterceptor({" GetData"});
  ExpectAuthFailed(CallThrough(i, Call("GetList", "")));
  // Read before the exempt call, so the single entry belongs to the refusal of GetList.
  const std::vector<std::string> errors = log_.Messages("ERR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("UserReqAuth: GetAuthenticateInterceptor: Auth Failed"),
            std::string::npos);

  Outcome exempt = CallThrough(i, Call("GetData", ""));
  EXPECT_TRUE(exempt.called);
  EXPECT_THAT(exempt.err, IsOk());
  ASSERT_NE(exempt.seen, nullptr);
  EXPECT_FALSE(exempt.seen->TokenDetail);

  // A guest needs no account row.
  Outcome guest = CallThrough(i, Call("GetList", MintTestToken({MaxUserID, "g", "app", 1, ""})));
  // GetList is not exempt, so the guest passes on the token alone. The id MaxUserID moves to
  // GuestUserID, and the handler sees UserID 0.
  EXPECT_TRUE(guest.called);
  ASSERT_NE(guest.seen, nullptr);
  ASSERT_TRUE(guest.seen->TokenDetail);
  EXPECT_EQ(guest.seen->TokenDetail->UserID, 0);
  EXPECT_EQ(guest.seen->GuestUserID, MaxUserID);

  // Removes the guest's token left by the last Call; with it the caller would count as logged in
  // and the missing method name would never be noticed.
  request_.header.Clear();
  EXPECT_THAT(
      [&] { CallThrough(i, util::rpc_util::SetHTTPRequest(Context::Background(), &request_)); },
      PanicsWith("UserReqAuth: GetAuthenticateInterceptor: interceptor: method name missing"));
}

TEST_F(InterceptorTest, MustAuthenticateRefusesWithoutALogLine) {
  const rpc::Interceptor i = auth_.GetMustAuthenticateInterceptor();
  ExpectAuthFailed(CallThrough(i, Call("GetData", "")));
  ExpectAuthFailed(CallThrough(i, Context::Background()));  // no method name: no abort
  EXPECT_TRUE(log_.Messages("ERR").empty());

  // The row's salt "abc" equals the token's. Its salt_web can be NULL because the token's platform
  // is "app".
  db_.PushRows(orm::quelm::MakeRows({"uid", "salt", "salt_web", "deleted", "dateline"},
                                    {{"42", "abc", std::nullopt, "0", "1"}}));
  Outcome in = CallThrough(i, Call("GetData", MintTestToken({42, "abc", "app", 1, ""})));
  EXPECT_TRUE(in.called);
  ASSERT_NE(in.seen, nullptr);
  ASSERT_TRUE(in.seen->TokenDetail);
  EXPECT_EQ(in.seen->TokenDetail->UserID, 42);
}

// Separates a database error, which gives "internal", from a read that finds no account, which
// gives "unauthenticated".
TEST_F(InterceptorTest, AFailedAccountReadIsTheServicesFailureNotTheCallers) {
  const std::string token = MintTestToken({42, "abc", "app", 1, ""});
  const rpc::Interceptor kInterceptors[] = {auth_.GetAuthenticateInterceptor({"GetData"}),
                                            auth_.GetMustAuthenticateInterceptor()};
  for (const rpc::Interceptor& i : kInterceptors) {
    log_.Clear();
    db_.PushError(Error::New("server gone"));
    Outcome failed = CallThrough(i, Call("GetData", token));  // exempt or not
    EXPECT_FALSE(failed.called);
    EXPECT_EQ(rpc::ErrorCodeOf(failed.err), "internal");
    // The caller gets the general text only; the cause "server gone" is looked for in the log.
    EXPECT_EQ(failed.err.Text(), "UserReqAuth: account read failed");
    EXPECT_TRUE(log_.Contains("UserReqAuth: account read failed"));
    EXPECT_TRUE(log_.Contains("server gone"));

    // An empty row set is a successful read without an account. GetList is used because the first
    // interceptor exempts GetData and would let it run.
    db_.PushRows(orm::quelm::MakeRows({"uid", "salt", "salt_web", "deleted", "dateline"}, {}));
    ExpectAuthFailed(CallThrough(i, Call("GetList", token)));  // no row: refused
  }
}

// Takes one good context and then one context for each of the three panics, in the order in which
// MustGetAuthResult checks them.
TEST(MustGetAuthResult, AbortsUnlessTheContextHoldsALoggedInResult) {
  auto logged_in = std::make_shared<AuthResult>();
  logged_in->TokenDetail = TokenDetail{7, "s", "app", 1, ""};
  EXPECT_EQ(MustGetAuthResult(WithAuthResult(Context::Background(), logged_in)).TokenDetail->UserID,
            7);

  struct Case {
    Context ctx;
    std::string panic;
  };
  // The second case stores a plain AuthResult rather than a shared_ptr, which makes the any_cast
  // fail.
  const Case kCases[] = {
      {Context::Background(), "MustGetAuthResult: AuthResultContextKey is missing in ctx"},
      {Context::Background().WithValue(std::string(kAuthResultContextKey), AuthResult()),
       "MustGetAuthResult: AuthResult type wrong"},
      {WithAuthResult(Context::Background(), std::make_shared<AuthResult>()),
       "MustGetAcduthResult: TokenDetail validation failed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.panic);
    EXPECT_THAT([&] { MustGetAuthResult(c.ctx); }, PanicsWith(c.panic));
  }
}

}  // namespace
}  // namespace mallsvc::common::user::auth
