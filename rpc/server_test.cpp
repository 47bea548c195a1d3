// The RPC server's routing, decoding, replies and error replies, on the test
// contract (rpc/testdata/echo.proto).
#include "rpc/server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/error_reply.h"
#include "rpc/errors.h"
#include "rpc/server_testing.h"
#include "testing/served_file.h"

namespace mallsvc::rpc {
namespace {

// Every routing failure is a 404 with the code "bad_route" and the method and path as metadata.
// The messages tell them apart, and a case with two faults shows which test comes first.
TEST_F(RpcServerTest, RouteErrorsInTheirOrder) {
  struct Case {
    std::string method, target, type, body;
  };
  // The messages fit a path split at its last two slashes into prefix, service and method:
  // "/go/x/Echo/Say" has the prefix "/go/x" and "/Echo/Say" an empty one. In "/go/Echo/Say/x" both
  // the prefix "/go/Echo" and the service "Say" are wrong, and the answer is "no handler", so the
  // service is tested before the prefix. Names are case-sensitive, as "say" shows. The media type
  // must match as a whole: "application/json-patch" is refused. Its quotes are escaped twice, once
  // in the message and once in JSON.
  const Case kCases[] = {
      {"GET", "/go/Echo/Say", kJson,
       R"~({"code":"bad_route","msg":"unsupported method \"GET\" (only POST is allowed)",)~"
       R"("meta":{"rpc_invalid_route":"GET /go/Echo/Say"}})"},
      // The method test comes before the path tests.
      {"PUT", "/nowhere", kJson,
       R"~({"code":"bad_route","msg":"unsupported method \"PUT\" (only POST is allowed)",)~"
       R"("meta":{"rpc_invalid_route":"PUT /nowhere"}})"},
      {"POST", "/go/Echo/say", kJson,
       R"({"code":"bad_route","msg":"no handler for path \"/go/Echo/say\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Echo/say"}})"},
      {"POST", "/go/Echo/", kJson,
       R"({"code":"bad_route","msg":"no handler for path \"/go/Echo/\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Echo/"}})"},
      {"POST", "/go/Echo/Say/x", kJson,
       R"({"code":"bad_route","msg":"no handler for path \"/go/Echo/Say/x\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Echo/Say/x"}})"},
      {"POST", "/api/Echo/Say", kJson,
       R"({"code":"bad_route","msg":"invalid path prefix \"/api\", expected \"/go\", on path )"
       R"(\"/api/Echo/Say\"","meta":{"rpc_invalid_route":"POST /api/Echo/Say"}})"},
      {"POST", "/Echo/Say", kJson,
       R"({"code":"bad_route","msg":"invalid path prefix \"\", expected \"/go\", on path )"
       R"(\"/Echo/Say\"","meta":{"rpc_invalid_route":"POST /Echo/Say"}})"},
      {"POST", "/go/x/Echo/Say", kJson,
       R"({"code":"bad_route","msg":"invalid path prefix \"/go/x\", expected \"/go\", on path )"
       R"(\"/go/x/Echo/Say\"","meta":{"rpc_invalid_route":"POST /go/x/Echo/Say"}})"},
      {"POST", "/Say", kJson,
       R"({"code":"bad_route","msg":"no handler for path \"/Say\"",)"
       R"("meta":{"rpc_invalid_route":"POST /Say"}})"},
      {"POST", "/go/Echo/Say", "text/plain",
       R"({"code":"bad_route","msg":"unexpected Content-Type: \"text/plain\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Echo/Say"}})"},
      {"POST", "/go/Echo/Say", "",
       R"({"code":"bad_route","msg":"unexpected Content-Type: \"\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Echo/Say"}})"},
      {"POST", "/go/Echo/Say", "application/json-patch; charset=\"x\"",
       R"({"code":"bad_route","msg":"unexpected Content-Type: \"application/json-patch; )"
       R"(charset=\\\"x\\\"\"","meta":{"rpc_invalid_route":"POST /go/Echo/Say"}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.type);
    // The body is valid JSON in every case, so no failure here can come from decoding.
    Reply rep = Do(*Server(), c.method, c.target, c.type, "{}");
    EXPECT_EQ(rep.status, 404);
    // Routing errors are written as JSON whatever type the request names, even an unknown or empty
    // one.
    EXPECT_EQ(rep.content_type, kJsonType);
    EXPECT_EQ(rep.body, c.body);
  }
  EXPECT_EQ(impl_.last_method, "");  // nothing reached the service
}

// The media type is compared without regard to case, with surrounding spaces trimmed and
// everything from the ";" on left out.
TEST_F(RpcServerTest, ContentTypeSelectsTheDecoding) {
  for (const char* type : {"Application/JSON ; charset=utf-8", " application/json", kJson}) {
    SCOPED_TRACE(type);
    // The number comes as a JSON string, a form that JSON requests may use for it; the request
    // seen by the service holds the plain 7.
    Reply rep = Post("/go/Echo/Say", type, R"({"id":"7"})");
    EXPECT_EQ(rep.status, 200);
    EXPECT_EQ(rep.content_type, kJsonType);
    // The service sets nothing in its reply. The unset sub-message is still written, as null,
    // because defaults are not skipped unless an option asks for it.
    EXPECT_EQ(rep.body, R"({"line":null})");
    EXPECT_EQ(impl_.last_request, "id: 7");
    EXPECT_EQ(impl_.last_method, "Say");
  }
}

// A body that cannot be decoded gives a 400 with a fixed message for its format, without details
// of what was wrong in it.
TEST_F(RpcServerTest, DecodingErrors) {
  struct Case {
    std::string target, type, body;
    int status;
    std::string reply;
  };
  const std::string kBadJson =
      R"({"code":"malformed","msg":"the json request could not be decoded"})";
  const std::string kBadForm =
      R"({"code":"malformed","msg":"the form request could not be decoded"})";
  // An empty body is an error for JSON only; protobuf and form requests accept it. A key given
  // twice is refused, and so are "room" and "seat" together, though each is accepted alone. In a
  // form, "tone" must be a number, not a name, and ";" does not separate pairs. The 5000 open
  // brackets check that deep nesting ends in the ordinary error. The last case has its fault in
  // the query, which is decoded as part of the form.
  const Case kCases[] = {
      {"/go/Echo/Ping", kJson, "", 400, kBadJson},
      {"/go/Echo/Ping", kJson, "   ", 400, kBadJson},
      {"/go/Echo/Ping", kJson, "[]", 400, kBadJson},
      {"/go/Echo/Say", kJson, R"({"id":"abc"})", 400, kBadJson},
      {"/go/Echo/Say", kJson, R"({"id":1,"id":2})", 400, kBadJson},
      {"/go/Echo/Say", kJson, R"({"tone":"nope"})", 400, kBadJson},
      {"/go/Echo/Say", kJson, R"({"room":"hall","seat":1})", 400, kBadJson},
      {"/go/Echo/Ping", kJson, std::string(5000, '['), 400, kBadJson},
      {"/go/Echo/Say", kProto, std::string("\x08", 1), 400,
       R"({"code":"malformed","msg":"the protobuf request could not be decoded"})"},
      {"/go/Echo/Say", kProto, std::string("\x12\x01\xff", 3), 400,
       R"({"code":"malformed","msg":"the protobuf request could not be decoded"})"},
      {"/go/Echo/Say", kForm, "id=abc", 400, kBadForm},
      {"/go/Echo/Say", kForm, "text=%FF", 400, kBadForm},
      {"/go/Echo/Say", kForm, "id=%zz", 400, kBadForm},
      {"/go/Echo/Say", kForm, "id=1;text=chip", 400, kBadForm},
      {"/go/Echo/Say", kForm, "tone=warm", 400, kBadForm},
      {"/go/Echo/Say?id=%zz", kForm, "", 400, kBadForm},
  };
  for (const auto& c : kCases) {
    // The body is cut to 40 characters so that the case of 5000 brackets does not flood the trace.
    SCOPED_TRACE(c.target + " " + c.body.substr(0, 40));
    Reply rep = Post(c.target, c.type, c.body);
    EXPECT_EQ(rep.status, c.status);
    // The error reply is JSON for protobuf and form requests as well.
    EXPECT_EQ(rep.content_type, kJsonType);
    EXPECT_EQ(rep.body, c.reply);
  }
}

// The lenient side of decoding: what is accepted, and what the service then sees, as the text form
// of the request message.
TEST_F(RpcServerTest, ValidBodiesOfEveryKind) {
  struct Case {
    std::string target, type, body, request;
  };
  // After a complete JSON value the rest of the body is ignored, and unknown fields such as
  // "extra" are skipped. An enum number without a name is kept, as in "tone: 7". Form keys match
  // without regard to case, so "ID=12" sets id. The protobuf literal is split before "chip"
  // because a hex escape takes every hex digit that follows: joined, the "c" would become part of
  // the number.
  const Case kCases[] = {
      {"/go/Echo/Ping", kJson, "{}", ""},
      {"/go/Echo/Ping", kJson, "{} and more", ""},
      {"/go/Echo/Say", kJson, R"({"id":3,"extra":{"a":[1]}})", "id: 3"},
      {"/go/Echo/Say", kJson, R"({"room":"hall","tone":1,"text":"hi"})",
       R"(text: "hi" tone: warm room: "hall")"},
      {"/go/Echo/Say", kJson, R"({"tone":7})", "tone: 7"},
      {"/go/Echo/Say", kProto, "", ""},
      {"/go/Echo/Say", kProto,
       std::string("\x08\x05\x12\x04"
                   "chip",
                   8),
       "id: 5 text: \"chip\""},
      {"/go/Echo/Say", kForm, "", ""},
      {"/go/Echo/Say", kForm, "ID=12&text=chip", "id: 12 text: \"chip\""},
      // The query and the body together; on the same key the query wins.
      {"/go/Echo/Say?id=9&text=q", kForm, "id=1", "id: 9 text: \"q\""},
      {"/go/Echo/Say", kForm, "seat=-4", "seat: -4"},
      {"/go/Echo/Say", kForm, "tone=2&room=x", "tone: sharp room: \"x\""},
      {"/go/Echo/Say", kJson, R"({"id":"8"})", "id: 8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target + " " + c.body);
    // Several cases expect an empty request text. This marker keeps a call that never reached the
    // service from passing as one of them.
    impl_.last_request = "(not called)";
    Reply rep = Post(c.target, c.type, c.body);
    // Prints the reply on failure, since its error message tells why the body was refused.
    EXPECT_EQ(rep.status, 200) << rep.body;
    EXPECT_EQ(impl_.last_request, c.request);
  }
}

// A Ping reply of one line whose time_end is -1.
Error OneLine(const Message&, Message& reply) {
  // The cast to a reference throws std::bad_cast for any other reply type, so this behaviour fits
  // calls of Ping only. The added line belongs to the reply.
  dynamic_cast<PingReply&>(reply).add_lines()->set_time_end(-1);
  return Error();
}

// Protobuf requests get protobuf back, while JSON and form requests both get JSON. The service and
// its reply are the same in every case, so only the request's type makes the difference.
TEST_F(RpcServerTest, ReplyFormFollowsTheRequest) {
  impl_.behaviour = OneLine;
  // The number is written as a string, as the JSON mapping of Protocol Buffers does for 64-bit
  // integers, and the empty text is written too because defaults are not skipped.
  const std::string kJsonReply = R"({"lines":[{"text":"","time_end":"-1"}]})";
  const std::string kProtoReply("\x0a\x0b\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 13);
  struct Case {
    std::string type, body, content_type, reply;
  };
  // With "format=old" the JSON reply is wrapped whole as "data" of the envelope. On the form and
  // protobuf types the same parameter is accepted but changes nothing.
  const Case kCases[] = {
      {kJson, "{}", kJsonType, kJsonReply},
      {kForm, "", kJsonType, kJsonReply},
      {kProto, "", kProto, kProtoReply},
      // Only JSON requests get the legacy envelope.
      {"application/json; format=old", "{}", kJsonType,
       R"({"success":true,"msg":"","data":)" + kJsonReply + "}"},
      {"application/x-www-form-urlencoded; format=old", "", kJsonType, kJsonReply},
      {"application/protobuf;format=old", "", kProto, kProtoReply},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    Reply rep = Post("/go/Echo/Ping", c.type, c.body);
    EXPECT_EQ(rep.status, 200);
    EXPECT_EQ(rep.content_type, c.content_type);
    EXPECT_EQ(rep.body, c.reply);
  }
}

// The untyped options "jsonCamelCase" and "jsonSkipDefaults" shape every JSON
// reply, and leave the protobuf one alone.
TEST_F(RpcServerTest, JsonOptionsShapeJsonReplies) {
  auto set = [](const char* key) -> ServerArg {
    // Stores a bool under the bare key, as the server reads it; there is no named option function
    // for these two. A value of another type would make the server's constructor throw.
    return [key](ServerOptions& o) { o.SetOpt(key, true); };
  };
  // An absent sub-message is a default too.
  EXPECT_EQ(Post("/go/Echo/Say", kJson, "{}", {set("jsonSkipDefaults")}).body, "{}");
  // Set only after the call of Say above, because OneLine casts the reply to PingReply and would
  // throw on Say's reply.
  impl_.behaviour = OneLine;
  struct Case {
    std::string name;
    std::vector<ServerArg> options;
    std::string reply;
  };
  // The line has an empty text and a time_end of -1. Skipping defaults drops the text but keeps
  // -1, camel case turns time_end into timeEnd, and the two work independently of each other.
  const Case kCases[] = {
      {"neither", {}, R"({"lines":[{"text":"","time_end":"-1"}]})"},
      {"camel case", {set("jsonCamelCase")}, R"({"lines":[{"text":"","timeEnd":"-1"}]})"},
      {"skip defaults", {set("jsonSkipDefaults")}, R"({"lines":[{"time_end":"-1"}]})"},
      {"both", {set("jsonSkipDefaults"), set("jsonCamelCase")}, R"({"lines":[{"timeEnd":"-1"}]})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Post("/go/Echo/Ping", kJson, "{}", c.options).body, c.reply);
    // Form requests are answered in JSON, so the options must shape their replies in the same way.
    EXPECT_EQ(Post("/go/Echo/Ping", kForm, "", c.options).body, c.reply);
    // The bytes are the same under all option sets.
    EXPECT_EQ(Post("/go/Echo/Ping", kProto, "", c.options).body,
              std::string("\x0a\x0b\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 13));
  }
}

Error Inner() {
  // The metadata is added in the order zeta, argument, so the replies that list argument first
  // show that the keys are sorted when written.
  return WithMeta(WithMeta(NewError(kInvalidArgument, "cid bad"), "zeta", "z"), "argument", "cid");
}

// Each error is answered twice, in the current form and in the legacy envelope. The status is the
// same in both, while the envelope leaves out the RPC code and metadata.
TEST_F(RpcServerTest, ServiceErrorsBecomeErrorReplies) {
  struct Case {
    std::string name;
    Error err;
    int status;
    std::string body;
    std::string legacy;
  };
  // An ordinary error becomes "internal" with its type's name as the cause. An RPC error wrapped
  // in an ordinary one is found and answered as itself, so "rpc outer" does not appear. The
  // envelope's code comes from the metadata key "api_error_code", not from the RPC code, and its
  // message loses a leading "rpc error: ", leaving "gone". An empty code is answered with status
  // 200.
  const Case kCases[] = {
      {"rpc error with sorted meta", Inner(), 400,
       R"({"code":"invalid_argument","msg":"cid bad","meta":{"argument":"cid","zeta":"z"}})",
       R"({"success":false,"msg":"cid bad","code":""})"},
      {"ordinary error", Error::New("db down"), 500,
       R"({"code":"internal","msg":"db down","meta":{"cause":"mallsvc::TextError"}})",
       R"({"success":false,"msg":"db down","code":""})"},
      {"rpc error inside an ordinary one", Error::Wrap("rpc outer", Inner()), 400,
       R"({"code":"invalid_argument","msg":"cid bad","meta":{"argument":"cid","zeta":"z"}})",
       R"({"success":false,"msg":"cid bad","code":""})"},
      {"legacy code from metadata",
       WithMeta(NewError(kNotFound, "rpc error: gone"), "api_error_code", "E1"), 404,
       R"({"code":"not_found","msg":"rpc error: gone","meta":{"api_error_code":"E1"}})",
       R"({"success":false,"msg":"gone","code":"E1"})"},
      {"empty code", NewError("", "odd"), 200, R"({"code":"","msg":"odd"})",
       R"({"success":false,"msg":"odd","code":""})"},
      {"unauthenticated", NewError(kUnauthenticated, "Auth Failed"), 401,
       R"({"code":"unauthenticated","msg":"Auth Failed"})",
       R"({"success":false,"msg":"Auth Failed","code":""})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    impl_.behaviour = [&](const Message&, Message& reply) {
      // Fills the reply although the call fails. None of the expected bodies contains "dropped",
      // so a reply that comes with an error is thrown away.
      dynamic_cast<PingReply&>(reply).add_lines()->set_text("dropped");
      return c.err;
    };
    // Sent as protobuf to show that errors are JSON all the same.
    Reply rep = Post("/go/Echo/Ping", kProto, "");
    EXPECT_EQ(rep.status, c.status);
    EXPECT_EQ(rep.content_type, kJsonType);
    EXPECT_EQ(rep.body, c.body);
    Reply old = Post("/go/Echo/Ping", "application/json;format=old", "{}");
    EXPECT_EQ(old.status, c.status);
    EXPECT_EQ(old.body, c.legacy);
  }
}

// Messages are limited in bytes, not characters, and the cut must not leave half a character
// behind.
TEST_F(RpcServerTest, LongMessagesAreCutAtACharacterBoundary) {
  const std::string exact(kMaxErrorMessageBytes, 'a');
  // One byte over the limit: the "b" is dropped and the message ends after exactly
  // kMaxErrorMessageBytes bytes.
  impl_.behaviour = [&](const Message&, Message&) { return NewError(kInternal, exact + "b"); };
  Reply rep = Post("/go/Echo/Ping", kJson, "{}");
  EXPECT_EQ(rep.body, R"({"code":"internal","msg":")" + exact + "\"}");
  // A two-byte character straddling the limit is left out whole.
  const std::string straddle = std::string(kMaxErrorMessageBytes - 1, 'a') + "\xC3\xA9";
  // The text is one byte too long, and a cut at the limit would keep the first byte of the last
  // character alone. The cut therefore moves back by one, leaving kMaxErrorMessageBytes - 1 bytes.
  impl_.behaviour = [&](const Message&, Message&) { return NewError(kInternal, straddle); };
  rep = Post("/go/Echo/Ping", kJson, "{}");
  EXPECT_EQ(rep.body, R"({"code":"internal","msg":")" +
                          straddle.substr(0, kMaxErrorMessageBytes - 1) + "\"}");
  // Bytes that are not UTF-8 never reach the body as they are.
  impl_.behaviour = [&](const Message&, Message&) { return Error::New("bad \xFF byte"); };
  rep = Post("/go/Echo/Ping", kJson, "{}");
  // The invalid byte is replaced by the UTF-8 form of the replacement character U+FFFD, which
  // keeps the JSON valid; the text around it is unchanged.
  EXPECT_EQ(rep.body,
            "{\"code\":\"internal\",\"msg\":\"bad \xEF\xBF\xBD byte\",\"meta\":{\"cause\":"
            "\"mallsvc::TextError\"}}");
}

// The service succeeds, but its reply holds text that is not valid UTF-8. The failure must be
// noticed before the status goes out, or the reply could not become a 500 any more.
TEST_F(RpcServerTest, RepliesThatCannotBeEncoded) {
  impl_.behaviour = [](const Message&, Message& reply) {
    dynamic_cast<PingReply&>(reply).add_lines()->set_text("\xFF");
    return Error();
  };
  Reply rep = Post("/go/Echo/Ping", kJson, "{}");
  EXPECT_EQ(rep.status, 500);
  EXPECT_EQ(rep.body, R"({"code":"internal","msg":"failed to marshal json response: string field )"
                      R"(SayLine.text contains invalid UTF-8","meta":{"cause":)"
                      R"("mallsvc::server::rpc_mall::WrappedError"}})");
  // The protobuf encoding refuses the same text, and the reply falls back to a JSON error with a
  // JSON content type, although the request was protobuf.
  rep = Post("/go/Echo/Ping", kProto, "");
  EXPECT_EQ(rep.status, 500);
  EXPECT_EQ(rep.content_type, kJsonType);
  EXPECT_EQ(rep.body, R"({"code":"internal","msg":"failed to marshal proto response: string field )"
                      R"(SayLine.text contains invalid UTF-8","meta":{"cause":)"
                      R"("mallsvc::server::rpc_mall::WrappedError"}})");
}

// What a server says about itself: its path prefix, its generator version and its descriptor.
TEST_F(RpcServerTest, ServerFacts) {
  EXPECT_EQ(Server()->PathPrefix(), "/go/Echo/");
  EXPECT_EQ(NewServer({})->PathPrefix(), "/rpc/Echo/");
  // The prefix is cleaned like a path: the double slash shrinks to one, "." is dropped, "b/.."
  // cancels out and the trailing slash goes, leaving "/a/c" ahead of the service's name.
  EXPECT_EQ(NewServer({WithServerPathPrefix("//a/./b/../c/")})->PathPrefix(), "/a/c/Echo/");
  EXPECT_EQ(Server()->ProtocGenRPCVersion(), "v8.1.0");
  const testenv::ServedFile served = testenv::ReadServedFile(*Server());
  // Stops here when the descriptor could not be read, as the checks below would then say nothing
  // useful.
  ASSERT_TRUE(served.read);
  EXPECT_EQ(served.service_index, 0);
  EXPECT_EQ(served.file.name(), "echo.proto");
  // Also an ASSERT, because service(0) may only be asked for when there is one.
  ASSERT_EQ(served.file.service_size(), 1);
  EXPECT_EQ(served.file.service(0).name(), "Echo");
  EXPECT_EQ(served.file.service(0).method_size(), 2);
  // Indexes start at 0, so this is the third message of the file.
  EXPECT_EQ(served.file.message_type(2).name(), "SayLine");
}

TEST_F(RpcServerTest, DefaultPrefixRoutesToo) {
  Reply rep = Do(*NewServer({}), "POST", "/rpc/Echo/Ping", kJson, "{}");
  EXPECT_EQ(rep.status, 200);
  // The last prefix given is the server's.
  auto server = NewServer({WithServerPathPrefix("/go"), WithServerPathPrefix("/v2")});
  // Of two prefix options the later one replaces the earlier: "/v2" routes, and "/go" is not kept
  // as a second way in but gets a 404.
  EXPECT_EQ(Do(*server, "POST", "/v2/Echo/Ping", kJson, "{}").status, 200);
  EXPECT_EQ(Do(*server, "POST", "/go/Echo/Ping", kJson, "{}").status, 404);
}

}  // namespace
}  // namespace mallsvc::rpc
