#include "mall/server/rpc_mall/mall_rpc.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mall/server/rpc_mall/mall_rpc_testing.h"
#include "platform/httpd/recorder.h"
#include "rpc/context_values.h"
#include "rpc/error_reply.h"
#include "rpc/errors.h"
#include "testing/log_capture.h"
#include "util/rpc_util/http_request.h"

namespace mallsvc::server::rpc_mall {
namespace {
TEST_F(MallRpcTest, RouteErrorsInTheirOrder) {
  struct Case {
    std::string method, target, type, body;
  };
  const Case kCases[] = {
      {"GET", "/go/Mall/GetList", kJson,
       R"~({"code":"bad_route","msg":"unsupported method \"GET\" (only POST is allowed)",)~"
       R"("meta":{"rpc_invalid_route":"GET /go/Mall/GetList"}})"},
      // The method test comes before the path tests.
      {"PUT", "/nowhere", kJson,
       R"~({"code":"bad_route","msg":"unsupported method \"PUT\" (only POST is allowed)",)~"
       R"("meta":{"rpc_invalid_route":"PUT /nowhere"}})"},
      {"POST", "/go/Mall/getList", kJson,
       R"({"code":"bad_route","msg":"no handler for path \"/go/Mall/getList\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Mall/getList"}})"},
      {"POST", "/go/Mall/", kJson,
       R"({"code":"bad_route","msg":"no handler for path \"/go/Mall/\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Mall/"}})"},
      {"POST", "/go/Mall/GetList/x", kJson,
       R"({"code":"bad_route","msg":"no handler for path \"/go/Mall/GetList/x\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Mall/GetList/x"}})"},
      {"POST", "/api/Mall/GetList", kJson,
       R"({"code":"bad_route","msg":"invalid path prefix \"/api\", expected \"/go\", on path )"
       R"(\"/api/Mall/GetList\"","meta":{"rpc_invalid_route":"POST /api/Mall/GetList"}})"},
      {"POST", "/Mall/GetList", kJson,
       R"({"code":"bad_route","msg":"invalid path prefix \"\", expected \"/go\", on path )"
       R"(\"/Mall/GetList\"","meta":{"rpc_invalid_route":"POST /Mall/GetList"}})"},
      {"POST", "/go/x/Mall/GetList", kJson,
       R"({"code":"bad_route","msg":"invalid path prefix \"/go/x\", expected \"/go\", on path )"
       R"(\"/go/x/Mall/GetList\"","meta":{"rpc_invalid_route":"POST /go/x/Mall/GetList"}})"},
      {"POST", "/GetList", kJson,
       R"({"code":"bad_route","msg":"no handler for path \"/GetList\"",)"
       R"("meta":{"rpc_invalid_route":"POST /GetList"}})"},
      {"POST", "/go/Mall/GetList", "text/plain",
       R"({"code":"bad_route","msg":"unexpected Content-Type: \"text/plain\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Mall/GetList"}})"},
      {"POST", "/go/Mall/GetList", "",
       R"({"code":"bad_route","msg":"unexpected Content-Type: \"\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Mall/GetList"}})"},
      {"POST", "/go/Mall/GetList", "application/json-patch; charset=\"x\"",
       R"({"code":"bad_route","msg":"unexpected Content-Type: \"application/json-patch; )"
       R"(charset=\\\"x\\\"\"","meta":{"rpc_invalid_route":"POST /go/Mall/GetList"}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.type);
    Reply rep = Do(*Server(), c.method, c.target, c.type, "{}");
    EXPECT_EQ(rep.status, 404);
    EXPECT_EQ(rep.content_type, kJsonType);
    EXPECT_EQ(rep.body, c.body);
  }
  EXPECT_EQ(impl_.last_method, "");  // nothing reached the service
}

TEST_F(MallRpcTest, ContentTypeSelectsTheDecoding) {
  for (const char* type : {"Application/JSON ; charset=utf-8", " application/json", kJson}) {
    SCOPED_TRACE(type);
    Reply rep = Post("/go/Mall/GetBuying", type, R"({"cid":"7"})");
    EXPECT_EQ(rep.status, 200);
    EXPECT_EQ(rep.content_type, kJsonType);
    EXPECT_EQ(rep.body, R"({"data":null})");
    EXPECT_EQ(impl_.last_request, "cid: 7");
    EXPECT_EQ(impl_.last_method, "GetBuying");
  }
}

TEST_F(MallRpcTest, DecodingErrors) {
  struct Case {
    std::string target, type, body;
    int status;
    std::string reply;
  };
  const std::string kBadJson =
      R"({"code":"malformed","msg":"the json request could not be decoded"})";
  const std::string kBadForm =
      R"({"code":"malformed","msg":"the form request could not be decoded"})";
  const Case kCases[] = {
      {"/go/Mall/GetData", kJson, "", 400, kBadJson},
      {"/go/Mall/GetData", kJson, "   ", 400, kBadJson},
      {"/go/Mall/GetData", kJson, "[]", 400, kBadJson},
      {"/go/Mall/GetBuying", kJson, R"({"cid":"abc"})", 400, kBadJson},
      {"/go/Mall/GetBuying", kJson, R"({"cid":1,"cid":2})", 400, kBadJson},
      {"/go/Mall/GetList", kJson, R"({"tabType":"nope"})", 400, kBadJson},
      {"/go/Mall/GetData", kJson, std::string(5000, '['), 400, kBadJson},
      {"/go/Mall/GetBuying", kProto, std::string("\x08", 1), 400,
       R"({"code":"malformed","msg":"the protobuf request could not be decoded"})"},
      {"/go/Mall/GetBuying", kProto, std::string("\x12\x01\xff", 3), 400,
       R"({"code":"malformed","msg":"the protobuf request could not be decoded"})"},
      {"/go/Mall/GetBuying", kForm, "cid=abc", 400, kBadForm},
      {"/go/Mall/GetBuying", kForm, "shopTab=%FF", 400, kBadForm},
      {"/go/Mall/GetBuying", kForm, "cid=%zz", 400, kBadForm},
      {"/go/Mall/GetBuying", kForm, "cid=1;shopTab=chip", 400, kBadForm},
      {"/go/Mall/GetBuying?cid=%zz", kForm, "", 400, kBadForm},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target + " " + c.body.substr(0, 40));
    Reply rep = Post(c.target, c.type, c.body);
    EXPECT_EQ(rep.status, c.status);
    EXPECT_EQ(rep.content_type, kJsonType);
    EXPECT_EQ(rep.body, c.reply);
  }
}

TEST_F(MallRpcTest, ValidBodiesOfEveryKind) {
  struct Case {
    std::string target, type, body, request;
  };
  const Case kCases[] = {
      {"/go/Mall/GetData", kJson, "{}", ""},
      {"/go/Mall/GetData", kJson, "{} and more", ""},
      {"/go/Mall/GetBuying", kJson, R"({"cid":3,"extra":{"a":[1]}})", "cid: 3"},
      {"/go/Mall/GetList", kJson, R"({"tabType":"chip","scene":1,"type":"bundle"})",
       "type: bundle scene: giftPanel tabType: chip"},
      {"/go/Mall/GetDataContent", kJson, R"({"section":7})", "section: 7"},
      {"/go/Mall/GetBuying", kProto, "", ""},
      {"/go/Mall/GetBuying", kProto,
       std::string("\x08\x05\x12\x04"
                   "chip",
                   8),
       "cid: 5 shopTab: \"chip\""},
      {"/go/Mall/GetBuying", kForm, "", ""},
      {"/go/Mall/GetBuying", kForm, "CID=12&shopTab=chip", "cid: 12 shopTab: \"chip\""},
      // The query and the body together; on the same key the query wins.
      {"/go/Mall/GetBuying?cid=9&shopTab=q", kForm, "cid=1", "cid: 9 shopTab: \"q\""},
      {"/go/Mall/CheckGroupOrder", kForm, "orderId=-4", "orderId: -4"},
      {"/go/Mall/CheckBundleData", kJson, R"({"cid":"8"})", "cid: 8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target + " " + c.body);
    impl_.last_request = "(not called)";
    Reply rep = Post(c.target, c.type, c.body);
    EXPECT_EQ(rep.status, 200) << rep.body;
    EXPECT_EQ(impl_.last_request, c.request);
  }
}

TEST_F(MallRpcTest, ReplyFormFollowsTheRequest) {
  impl_.behaviour = [](const Message&, Message& reply) {
    auto& r = dynamic_cast<GetListReply&>(reply);
    r.add_data()->set_timeend(-1);
    return Error();
  };
  const std::string kJsonReply = R"({"data":[{"title":"","items":[],"timeEnd":"-1"}]})";
  struct Case {
    std::string type, body, content_type, reply;
  };
  const Case kCases[] = {
      {kJson, "{}", kJsonType, kJsonReply},
      {kForm, "", kJsonType, kJsonReply},
      {kProto, "", kProto, std::string("\x0a\x0b\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 13)},
      // Only JSON requests get the legacy envelope.
      {"application/json; format=old", "{}", kJsonType,
       R"({"success":true,"msg":"","data":)" + kJsonReply + "}"},
      {"application/x-www-form-urlencoded; format=old", "", kJsonType, kJsonReply},
      {"application/protobuf;format=old", "", kProto,
       std::string("\x0a\x0b\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 13)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    Reply rep = Post("/go/Mall/GetList", c.type, c.body);
    EXPECT_EQ(rep.status, 200);
    EXPECT_EQ(rep.content_type, c.content_type);
    EXPECT_EQ(rep.body, c.reply);
  }
}

Error Inner() {
  return rpc::WithMeta(rpc::WithMeta(rpc::NewError(rpc::kInvalidArgument, "cid bad"), "zeta", "z"),
                       "argument", "cid");
}

TEST_F(MallRpcTest, ServiceErrorsBecomeErrorReplies) {
  struct Case {
    std::string name;
    Error err;
    int status;
    std::string body;
    std::string legacy;
  };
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
       rpc::WithMeta(rpc::NewError(rpc::kNotFound, "rpc error: gone"), "api_error_code", "E1"), 404,
       R"({"code":"not_found","msg":"rpc error: gone","meta":{"api_error_code":"E1"}})",
       R"({"success":false,"msg":"gone","code":"E1"})"},
      {"empty code", rpc::NewError("", "odd"), 200, R"({"code":"","msg":"odd"})",
       R"({"success":false,"msg":"odd","code":""})"},
      {"unauthenticated", rpc::NewError(rpc::kUnauthenticated, "Auth Failed"), 401,
       R"({"code":"unauthenticated","msg":"Auth Failed"})",
       R"({"success":false,"msg":"Auth Failed","code":""})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    impl_.behaviour = [&](const Message&, Message& reply) {
      dynamic_cast<GetDataReply&>(reply).add_tab()->set_name("dropped");
      return c.err;
    };
    Reply rep = Post("/go/Mall/GetData", kProto, "");
    EXPECT_EQ(rep.status, c.status);
    EXPECT_EQ(rep.content_type, kJsonType);
    EXPECT_EQ(rep.body, c.body);
    Reply old = Post("/go/Mall/GetData", "application/json;format=old", "{}");
    EXPECT_EQ(old.status, c.status);
    EXPECT_EQ(old.body, c.legacy);
  }
}

TEST_F(MallRpcTest, LongMessagesAreCutAtACharacterBoundary) {
  const std::string exact(rpc::kMaxErrorMessageBytes, 'a');
  impl_.behaviour = [&](const Message&, Message&) {
    return rpc::NewError(rpc::kInternal, exact + "b");
  };
  Reply rep = Post("/go/Mall/GetData", kJson, "{}");
  EXPECT_EQ(rep.body, R"({"code":"internal","msg":")" + exact + "\"}");
  // A two-byte character straddling the limit is left out whole.
  const std::string straddle = std::string(rpc::kMaxErrorMessageBytes - 1, 'a') + "\xC3\xA9";
  impl_.behaviour = [&](const Message&, Message&) {
    return rpc::NewError(rpc::kInternal, straddle);
  };
  rep = Post("/go/Mall/GetData", kJson, "{}");
  EXPECT_EQ(rep.body, R"({"code":"internal","msg":")" +
                          straddle.substr(0, rpc::kMaxErrorMessageBytes - 1) + "\"}");
  // Bytes that are not UTF-8 never reach the body as they are.
  impl_.behaviour = [&](const Message&, Message&) { return Error::New("bad \xFF byte"); };
  rep = Post("/go/Mall/GetData", kJson, "{}");
  EXPECT_EQ(rep.body,
            "{\"code\":\"internal\",\"msg\":\"bad \xEF\xBF\xBD byte\",\"meta\":{\"cause\":"
            "\"mallsvc::TextError\"}}");
}

TEST_F(MallRpcTest, RepliesThatCannotBeEncoded) {
  impl_.behaviour = [](const Message&, Message& reply) {
    dynamic_cast<GetDataReply&>(reply).add_tab()->set_name("\xFF");
    return Error();
  };
  Reply rep = Post("/go/Mall/GetData", kJson, "{}");
  EXPECT_EQ(rep.status, 500);
  EXPECT_EQ(rep.body, R"({"code":"internal","msg":"failed to marshal json response: string field )"
                      R"(ShopTab.name contains invalid UTF-8","meta":{"cause":)"
                      R"("mallsvc::server::rpc_mall::WrappedError"}})");
  rep = Post("/go/Mall/GetData", kProto, "");
  EXPECT_EQ(rep.status, 500);
  EXPECT_EQ(rep.content_type, kJsonType);
  EXPECT_EQ(rep.body, R"({"code":"internal","msg":"failed to marshal proto response: string field )"
                      R"(ShopTab.name contains invalid UTF-8","meta":{"cause":)"
                      R"("mallsvc::server::rpc_mall::WrappedError"}})");
}

}  // namespace
}  // namespace mallsvc::server::rpc_mall
