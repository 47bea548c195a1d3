#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/user/auth/user_req_auth.h"
#include "rpc/ctxsetters/ctxsetters.h"
#include "rpc/errors.h"
#include "util/log.h"

namespace mallsvc::common::user::auth {
namespace {

TEST(AuthenticateInterceptor, ExemptListIsValidated) {
  UserReqAuth auth;
  struct Case {
    std::vector<std::string> names;
    std::string panic;  // "" = accepted
  };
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
    try {
      EXPECT_TRUE(auth.GetAuthenticateInterceptor(c.names));
      EXPECT_EQ(c.panic, "");
    } catch (const Panic& p) {
      EXPECT_EQ(p.text(), c.panic);
    }
  }
}

struct Outcome {
  bool called = false;
  Error err;
};

Outcome CallThrough(const rpc::Interceptor& i, const Context& ctx) {
  Outcome out;
  rpc::Method next = [&out](const Context&, const std::any&, std::any&) {
    out.called = true;
    return Error();
  };
  std::any reply;
  out.err = i(next)(ctx, std::any(), reply);
  return out;
}

TEST(AuthenticateInterceptor, RefusesEveryCallThatIsNotExempt) {
  std::vector<std::string> lines;
  log::SetSinkForTest([&](int, std::string_view line) { lines.emplace_back(line); });
  UserReqAuth auth;
  const rpc::Interceptor i = auth.GetAuthenticateInterceptor({" GetData"});
  const Context get_list = rpc::ctxsetters::WithMethodName(Context::Background(), "GetList");
  Outcome refused = CallThrough(i, get_list);
  EXPECT_FALSE(refused.called);
  const auto* re = refused.err.As<rpc::RpcError>();
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Code(), "unauthenticated");
  EXPECT_EQ(re->Msg(), "Auth Failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[ERR]"), std::string::npos);
  EXPECT_NE(lines[0].find("UserReqAuth: GetAuthenticateInterceptor: Auth Failed"),
            std::string::npos);

  Outcome exempt =
      CallThrough(i, rpc::ctxsetters::WithMethodName(Context::Background(), "GetData"));
  EXPECT_TRUE(exempt.called);
  EXPECT_FALSE(exempt.err);
  log::SetSinkForTest(nullptr);

  try {
    CallThrough(i, Context::Background());
    ADD_FAILURE() << "no abort";
  } catch (const Panic& p) {
    EXPECT_EQ(p.text(),
              "UserReqAuth: GetAuthenticateInterceptor: interceptor: method name missing");
  }
}

}  // namespace
}  // namespace mallsvc::common::user::auth
