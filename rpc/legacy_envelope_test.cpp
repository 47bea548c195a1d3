/*
 * Pins the old-format contract: which requests ask for it, the exact text of both envelopes, and
 * the prefix removal applied to error messages. Bodies are compared as whole strings, so key order
 * and spacing count too.
 */
#include "rpc/legacy_envelope.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "rpc/errors.h"

namespace mallsvc::rpc {
namespace {

TEST(CheckUseOldFormat, MarkerInFirstContentTypeValue) {
  struct Case {
    std::vector<std::string> types;
    bool old;
  };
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
    platform::httpd::Request r;
    r.method = "POST";
    // Each value is added on its own, so a list of two gives two Content-Type values in order; an
    // empty list leaves the header absent.
    for (const std::string& v : c.types) r.header.Add("Content-Type", v);
    EXPECT_EQ(CheckUseOldFormat(r), c.old);
  }
}

TEST(GetOldSuccessResp, WrapsReplyAsData) {
  std::string body = GetOldSuccessResp(R"({"list":[1,2],"name":"x"})");
  EXPECT_EQ(body, R"({"success":true,"msg":"","data":{"list":[1,2],"name":"x"}})");
  // Parsing confirms that the joined text is valid JSON, not just the expected string.
  EXPECT_TRUE(boost::json::parse(body).is_object());
}

TEST(CleanUpErrMsg, RemovesLeadingRpcPrefix) {
  struct Case {
    std::string in, out;
  };
  // The cases mark the pattern's limits: the first colon ends the prefix, case and position
  // matter, and a newline before the colon prevents a match.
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
  Error invalid = NewError(kInvalidArgument, "cid is missing");
  EXPECT_EQ(GetOldErrorResp(invalid), R"({"success":false,"msg":"cid is missing","code":""})");

  // The prefix is cut from the RPC error's own message, and the metadata value becomes the code.
  Error coded = WithMeta(NewError(kInternal, "rpc error: broken"), kMetaKeyAPIErrCode, "V");
  EXPECT_EQ(GetOldErrorResp(coded), R"({"success":false,"msg":"broken","code":"V"})");

  // An ordinary error's text is cleaned in the same way, and its quotes come out escaped.
  Error plain = Error::New("rpc failed: db \"down\"");
  EXPECT_EQ(GetOldErrorResp(plain), R"({"success":false,"msg":"db \"down\"","code":""})");

  // An RPC error inside an ordinary one: the outer text, no code.
  Error wrapped = Error::Wrap("outer", coded);
  EXPECT_EQ(GetOldErrorResp(wrapped),
            R"({"success":false,"msg":"outer: rpc error: broken","code":""})");
}

}  // namespace
}  // namespace mallsvc::rpc
