/*
 * Fixes the old reply format byte for byte: when a request asks for it, how a successful reply is
 * wrapped, and how errors become a message and a code. The format check reads the request from the
 * context, so its cases run inside a handler wrapped by WithHTTPRequest.
 */
#include "util/rpc_util/legacy_envelope.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "platform/httpd/recorder.h"
#include "rpc/errors.h"
#include "testing/log_capture.h"
#include "util/rpc_util/http_request.h"

namespace mallsvc::util::rpc_util {
namespace {

// Runs `fn` with a context that went through WithHTTPRequest for a request
// with the given Content-Type values.
template <typename Fn>
void WithRequest(std::vector<std::string> content_types, Fn fn) {
  // The request lives in this frame and the handler runs before it returns, so the pointer in the
  // context is valid while `fn` runs.
  platform::httpd::Request r;
  r.method = "POST";
  for (auto& v : content_types) r.header.Add("Content-Type", v);
  platform::httpd::ResponseRecorder w;
  WithHTTPRequest([&](const Context& ctx, platform::httpd::ResponseWriter&,
                      const platform::httpd::Request& seen) {
    EXPECT_EQ(&seen, &r);
    fn(ctx);
  })(Context::Background(), w, r);
}

TEST(CheckUseOldFormat, MarkerInFirstContentTypeValue) {
  struct Case {
    std::vector<std::string> types;
    bool old;
  };
  // The last two rows hold the same values in opposite order: a marker in the second value does
  // not count. The match is also case-sensitive.
  const Case cases[] = {
      {{"application/json;format=old"}, true},
      {{"application/json; charset=utf-8; format=old"}, true},
      {{"application/json; FORMAT=OLD"}, false},
      {{"application/json"}, false},
      {{}, false},
      {{"application/json", "format=old"}, false},
      {{"format=old", "application/json"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types.empty() ? "(none)" : c.types[0]);
    WithRequest(c.types, [&](const Context& ctx) { EXPECT_EQ(CheckUseOldFormat(ctx), c.old); });
  }
}

TEST(GetHTTPRequest, WithoutTheLayerGivesNullAndLogsDebugLine) {
  std::vector<std::string> lines;
  {
    testenv::LogCapture log;
    EXPECT_EQ(GetHTTPRequest(Context::Background()), nullptr);
    EXPECT_FALSE(CheckUseOldFormat(Context::Background()));
    lines = log.Lines();
  }
  // One line comes from each call: CheckUseOldFormat finds no request either, and answers false.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[DEBG]"), std::string::npos);
  EXPECT_NE(lines[0].find("rpc_util.GetHTTPRequest: <nil>"), std::string::npos);
}

TEST(GetOldSuccessResp, WrapsReplyAsData) {
  std::string body = GetOldSuccessResp(R"({"list":[1,2],"name":"x"})");
  // The reply goes in as raw JSON, not as a quoted string.
  EXPECT_EQ(body, R"({"success":true,"msg":"","data":{"list":[1,2],"name":"x"}})");
  EXPECT_TRUE(boost::json::parse(body).is_object());
}

TEST(CleanUpErrMsg, RemovesLeadingRpcPrefix) {
  struct Case {
    std::string in, out;
  };
  // The prefix ends at the first colon, so "a: b" keeps its own. White space after that colon goes
  // too, even a newline, but a newline before it prevents the match.
  const Case cases[] = {
      {"rpc error internal: T", "T"},
      {"rpc error: a: b", "a: b"},
      {"rpc:\t\n  x", "x"},
      {"RPC error: T", "RPC error: T"},
      {"the rpc error: T", "the rpc error: T"},
      {"rpc without colon", "rpc without colon"},
      {"rpc line\nnext: T", "rpc line\nnext: T"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanUpErrMsg(c.in), c.out);
  }
}

TEST(GetOldErrorResp, BodiesForRpcAndOrdinaryErrors) {
  Error invalid = rpc::NewError(rpc::kInvalidArgument, "cid is missing");
  EXPECT_EQ(GetOldErrorResp(invalid), R"({"success":false,"msg":"cid is missing","code":""})");

  // The metadata value "V" becomes the code, and the message loses its prefix.
  Error coded =
      rpc::WithMeta(rpc::NewError(rpc::kInternal, "rpc error: broken"), kMetaKeyAPIErrCode, "V");
  EXPECT_EQ(GetOldErrorResp(coded), R"({"success":false,"msg":"broken","code":"V"})");

  Error plain = Error::New("rpc failed: db \"down\"");
  EXPECT_EQ(GetOldErrorResp(plain), R"({"success":false,"msg":"db \"down\"","code":""})");

  // An RPC error inside an ordinary one: the outer text, no code.
  Error wrapped = Error::Wrap("outer", coded);
  // The message now starts with "outer", so the inner prefix is no longer leading and stays.
  EXPECT_EQ(GetOldErrorResp(wrapped),
            R"({"success":false,"msg":"outer: rpc error: broken","code":""})");
}

}  // namespace
}  // namespace mallsvc::util::rpc_util
