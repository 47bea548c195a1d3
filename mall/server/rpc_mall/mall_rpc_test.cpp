#include "mall/server/rpc_mall/mall_rpc.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mall/server/rpc_mall/error_reply.h"
#include "rpc/context_values.h"
#include "rpc/errors.h"
#include "util/httpd/recorder.h"
#include "util/rpc_util/http_request.h"
#include "util/testing/log_capture.h"

namespace mallsvc::server::rpc_mall {
namespace {

using google::protobuf::Message;
using util::httpd::Request;
using util::httpd::ResponseRecorder;

// A service whose every operation runs `behaviour` on the request and reply.
class FakeMall : public Mall {
 public:
  std::function<Error(const Message& req, Message& reply)> behaviour =
      [](const Message&, Message&) { return Error(); };
  std::string last_request;  // text form of the last request seen
  std::string last_method;

  Error CheckBundleData(const Context& c, const CheckBundleDataRequest& q,
                        CheckBundleDataReply& r) override {
    return Run(c, q, r);
  }
  Error CheckGroupOrder(const Context& c, const CheckGroupOrderRequest& q,
                        CheckGroupOrderReply& r) override {
    return Run(c, q, r);
  }
  Error GetBuying(const Context& c, const GetBuyingRequest& q, GetBuyingReply& r) override {
    return Run(c, q, r);
  }
  Error GetData(const Context& c, const GetDataRequest& q, GetDataReply& r) override {
    return Run(c, q, r);
  }
  Error GetDataContent(const Context& c, const GetDataContentRequest& q,
                       GetDataContentReply& r) override {
    return Run(c, q, r);
  }
  Error GetList(const Context& c, const GetListRequest& q, GetListReply& r) override {
    return Run(c, q, r);
  }

 private:
  Error Run(const Context& ctx, const Message& q, Message& r) {
    last_request = q.ShortDebugString();
    last_method = rpc::MethodName(ctx).value_or("(none)");
    return behaviour(q, r);
  }
};

struct Reply {
  int status = 0;
  std::string content_type;
  std::string content_length;
  std::string body;
  bool threw = false;
  int flushes = 0;
};

// One request through WithHTTPRequest and the server, as the host mounts it.
Reply Do(RPCServer& server, const std::string& method, const std::string& target,
         const std::string& content_type, const std::string& body) {
  Request r;
  r.method = method;
  EXPECT_FALSE(util::httpd::SetTarget(r, target));
  if (!content_type.empty()) r.header.Set("Content-Type", content_type);
  r.body = body;
  ResponseRecorder w;
  Reply out;
  try {
    util::rpc_util::WithHTTPRequest(server.Handler())(Context::Background(), w, r);
  } catch (...) {
    out.threw = true;
  }
  out.status = w.status();
  out.content_type = std::string(w.header().Get("Content-Type"));
  out.content_length = std::string(w.header().Get("Content-Length"));
  out.body = w.body();
  out.flushes = w.flushes();
  EXPECT_EQ(out.content_length, std::to_string(out.body.size()));
  return out;
}

constexpr char kJson[] = "application/json";
constexpr char kJsonType[] = "application/json; charset=UTF-8";
constexpr char kProto[] = "application/protobuf";
constexpr char kForm[] = "application/x-www-form-urlencoded";

class MallRpcTest : public ::testing::Test {
 protected:
  std::shared_ptr<RPCServer> Server(std::vector<ServerArg> extra = {}) {
    std::vector<ServerArg> args = {rpc::WithServerPathPrefix("/go")};
    args.insert(args.end(), extra.begin(), extra.end());
    return NewMallServer(&impl_, args);
  }
  Reply Post(const std::string& target, const std::string& type, const std::string& body,
             std::vector<ServerArg> extra = {}) {
    return Do(*Server(std::move(extra)), "POST", target, type, body);
  }
  FakeMall impl_;
};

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
      {"/go/Mall/GetBuying", kForm, "cid=abc", 400, kBadJson},
      {"/go/Mall/GetBuying", kForm, "shopTab=%FF", 400, kBadJson},
      {"/go/Mall/GetBuying", kForm, "cid=%zz", 500,
       R"({"code":"internal","msg":"invalid URL escape \"%zz\"",)"
       R"("meta":{"cause":"mallsvc::TextError"}})"},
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
  const std::string exact(kMaxErrorMessageBytes, 'a');
  impl_.behaviour = [&](const Message&, Message&) {
    return rpc::NewError(rpc::kInternal, exact + "b");
  };
  Reply rep = Post("/go/Mall/GetData", kJson, "{}");
  EXPECT_EQ(rep.body, R"({"code":"internal","msg":")" + exact + "\"}");
  // A two-byte character straddling the limit is left out whole.
  const std::string straddle = std::string(kMaxErrorMessageBytes - 1, 'a') + "\xC3\xA9";
  impl_.behaviour = [&](const Message&, Message&) {
    return rpc::NewError(rpc::kInternal, straddle);
  };
  rep = Post("/go/Mall/GetData", kJson, "{}");
  EXPECT_EQ(rep.body, R"({"code":"internal","msg":")" +
                          straddle.substr(0, kMaxErrorMessageBytes - 1) + "\"}");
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

TEST_F(MallRpcTest, InterceptorAdapterChecksTypes) {
  auto with = [](rpc::Interceptor i) -> ServerArg {
    return rpc::WithServerInterceptors({std::move(i)});
  };
  struct Case {
    std::string name;
    rpc::Interceptor interceptor;
    int status;
    std::string body;
  };
  const Case kCases[] = {
      {"passes on", [](rpc::Method next) { return next; }, 200, R"({"tab":[],"data":[]})"},
      {"wrong request type",
       [](rpc::Method next) -> rpc::Method {
         return [next](const Context& c, const std::any&, std::any& out) {
           return next(c, std::any(42), out);
         };
       },
       500,
       R"({"code":"internal","msg":"failed type assertion req.(*GetDataRequest) when )"
       R"(calling interceptor"})"},
      {"wrong reply type",
       [](rpc::Method) -> rpc::Method {
         return [](const Context&, const std::any&, std::any& out) {
           out = std::string("x");
           return Error::New("dropped");
         };
       },
       500,
       R"({"code":"internal","msg":"failed type assertion resp.(*GetDataReply) when )"
       R"(calling interceptor"})"},
      {"no reply and no error",
       [](rpc::Method) -> rpc::Method {
         return [](const Context&, const std::any&, std::any&) { return Error(); };
       },
       500,
       R"({"code":"internal","msg":"received a nil *GetDataReply and nil error while calling )"
       R"(GetData. nil responses are not supported"})"},
      {"null reply of the right type",
       [](rpc::Method) -> rpc::Method {
         return [](const Context&, const std::any&, std::any& out) {
           out = std::shared_ptr<GetDataReply>();
           return Error();
         };
       },
       500,
       R"({"code":"internal","msg":"received a nil *GetDataReply and nil error while calling )"
       R"(GetData. nil responses are not supported"})"},
      {"refuses",
       [](rpc::Method) -> rpc::Method {
         return [](const Context&, const std::any&, std::any&) {
           return rpc::NewError(rpc::kUnauthenticated, "Auth Failed");
         };
       },
       401, R"({"code":"unauthenticated","msg":"Auth Failed"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Reply rep = Post("/go/Mall/GetData", kJson, "{}", {with(c.interceptor)});
    EXPECT_EQ(rep.status, c.status);
    EXPECT_EQ(rep.body, c.body);
  }
}

TEST_F(MallRpcTest, InterceptorsRunOutermostFirst) {
  std::vector<std::string> order;
  auto tag = [&order](std::string name) -> rpc::Interceptor {
    return [&order, name](rpc::Method next) -> rpc::Method {
      return [&order, name, next](const Context& c, const std::any& in, std::any& out) {
        order.push_back(name + ">");
        Error err = next(c, in, out);
        order.push_back("<" + name);
        return err;
      };
    };
  };
  impl_.behaviour = [&order](const Message&, Message&) {
    order.push_back("service");
    return Error();
  };
  Post("/go/Mall/GetData", kJson, "{}",
       {rpc::WithServerInterceptors({tag("a"), nullptr}), rpc::WithServerInterceptors({tag("b")})});
  EXPECT_EQ(order, (std::vector<std::string>{"a>", "b>", "service", "<b", "<a"}));
}

using testenv::LogCapture;

TEST_F(MallRpcTest, AbortIsAnsweredThenPassedOn) {
  impl_.behaviour = [](const Message&, Message&) -> Error { throw Panic("boom"); };
  {
    LogCapture logs;
    Reply rep = Post("/go/Mall/GetData", kJson, "{}");
    EXPECT_TRUE(rep.threw);
    EXPECT_EQ(rep.status, 500);
    EXPECT_EQ(rep.body, R"({"code":"internal","msg":"Internal service panic"})");
    EXPECT_GE(rep.flushes, 1);
    EXPECT_TRUE(logs.Contains("[ERR]"));
    EXPECT_TRUE(logs.Contains("panic: boom"));
  }
  {
    // An abort with an error: same reply, no log line.
    impl_.behaviour = [](const Message&, Message&) -> Error {
      throw Panic(Error::New("broken invariant"));
    };
    LogCapture logs;
    Reply rep = Post("/go/Mall/GetData", kProto, "");
    EXPECT_TRUE(rep.threw);
    EXPECT_EQ(rep.status, 500);
    EXPECT_EQ(rep.body, R"({"code":"internal","msg":"Internal service panic"})");
    EXPECT_FALSE(logs.Contains("panic:"));
  }
  {
    // Aborts inside interceptors and other exceptions are caught too.
    impl_.behaviour = [](const Message&, Message&) -> Error { throw std::out_of_range("vector"); };
    LogCapture logs;
    Reply rep = Post("/go/Mall/GetData", "application/json;format=old", "{}",
                     {rpc::WithServerInterceptors({[](rpc::Method n) { return n; }})});
    EXPECT_TRUE(rep.threw);
    EXPECT_EQ(rep.status, 500);
    EXPECT_EQ(rep.body, R"({"success":false,"msg":"Internal service panic","code":""})");
    EXPECT_TRUE(logs.Contains("panic: vector"));
  }
}

TEST(InternalWithCause, NeverCarriesMetadata) {
  Error err = InternalWithCause("Internal service panic", Error::New("x"));
  const auto* re = err.As<rpc::RpcError>();
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Code(), "internal");
  EXPECT_EQ(err.Text(), "Internal service panic: x");
  Error same = re->WithMeta("k", "v");
  EXPECT_EQ(same, err);
  EXPECT_EQ(re->MetaMap(), nullptr);
  EXPECT_EQ(err.Cause().Text(), "x");
}

TEST(ErrorBody, FallbackIsNinetyBytes) { EXPECT_EQ(kUnserializableErrorBody.size(), 90u); }

// Records the hook calls of requests.
struct HookLog {
  std::vector<std::string> calls;
  rpc::ServerHooks Hooks(bool fail_received = false) {
    rpc::ServerHooks h;
    h.RequestReceived = [this, fail_received](const Context& c) -> Result<Context> {
      calls.push_back("received");
      if (fail_received) return rpc::NewError(rpc::kPermissionDenied, "no");
      return c;
    };
    h.RequestRouted = [this](const Context& c) -> Result<Context> {
      calls.push_back("routed:" + rpc::MethodName(c).value_or("?"));
      return c;
    };
    h.ResponsePrepared = [this](const Context& c) {
      calls.push_back("prepared");
      return c;
    };
    h.Error = [this](const Context& c, const Error& e) {
      calls.push_back("error:" + rpc::StatusCode(c).value_or("?") + ":" + e.Text() + ":" +
                      rpc::MethodName(c).value_or("?"));
      return c;
    };
    h.ResponseSent = [this](const Context& c) {
      calls.push_back("sent:" + rpc::StatusCode(c).value_or("?"));
    };
    return h;
  }
};

TEST_F(MallRpcTest, HooksInOrder) {
  struct Case {
    std::string name, method, type;
    bool fail_received;
    std::vector<std::string> calls;
  };
  const Case kCases[] = {
      {"success", "POST", kJson, false, {"received", "routed:GetData", "prepared", "sent:200"}},
      {"wrong method",
       "GET",
       kJson,
       false,
       {"received", "error:404:unsupported method \"GET\" (only POST is allowed):?", "sent:404"}},
      {"wrong content type",
       "POST",
       "text/plain",
       false,
       {"received", "error:404:unexpected Content-Type: \"text/plain\":?", "sent:404"}},
      {"received hook fails", "POST", kJson, true, {"received", "error:403:no:?", "sent:403"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HookLog log;
    Do(*Server({log.Hooks(c.fail_received)}), c.method, "/go/Mall/GetData", c.type, "{}");
    EXPECT_EQ(log.calls, c.calls);
  }
  // A service error after routing; hooks passed through the hooks option.
  HookLog log;
  impl_.behaviour = [](const Message&, Message&) { return rpc::NewError(rpc::kNotFound, "nf"); };
  Do(*Server({rpc::WithServerHooks(log.Hooks())}), "POST", "/go/Mall/GetData", kJson, "{}");
  EXPECT_EQ(log.calls, (std::vector<std::string>{"received", "routed:GetData",
                                                 "error:404:nf:GetData", "sent:404"}));
}

TEST_F(MallRpcTest, FailedWriteGoesToTheErrorHook) {
  HookLog log;
  Request r;
  r.method = "POST";
  ASSERT_FALSE(util::httpd::SetTarget(r, "/go/Mall/GetData"));
  r.header.Set("Content-Type", kJson);
  r.body = "{}";
  ResponseRecorder w;
  w.FailWrites();
  Server({log.Hooks()})->ServeHTTP(util::rpc_util::SetHTTPRequest(Context::Background(), &r), w, r);
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{
                "received", "routed:GetData", "prepared",
                "error:200:failed to write response, 0 of 20 bytes written: write: broken "
                "pipe:GetData",
                "sent:200"}));
}

TEST_F(MallRpcTest, FailedErrorWriteIsIgnored) {
  HookLog log;
  Request r;
  r.method = "GET";
  ASSERT_FALSE(util::httpd::SetTarget(r, "/go/Mall/GetData"));
  ResponseRecorder w;
  w.FailWrites();
  Server({log.Hooks()})->ServeHTTP(util::rpc_util::SetHTTPRequest(Context::Background(), &r), w, r);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(log.calls.back(), "sent:404");
}

TEST_F(MallRpcTest, BodyErrorOfACancelledRequest) {
  Request r;
  r.method = "POST";
  ASSERT_FALSE(util::httpd::SetTarget(r, "/go/Mall/GetData"));
  r.header.Set("Content-Type", kJson);
  r.body = "not json";
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  ResponseRecorder w;
  Server()->ServeHTTP(util::rpc_util::SetHTTPRequest(ctx, &r), w, r);
  EXPECT_EQ(w.status(), 408);
  EXPECT_EQ(w.body(), R"({"code":"canceled","msg":"failed to read request: context canceled"})");
}

TEST_F(MallRpcTest, ServerFacts) {
  EXPECT_EQ(Server()->PathPrefix(), "/go/Mall/");
  EXPECT_EQ(NewMallServer(&impl_, {})->PathPrefix(), "/rpc/Mall/");
  EXPECT_EQ(NewMallServer(&impl_, {rpc::WithServerPathPrefix("//a/./b/../c/")})->PathPrefix(),
            "/a/c/Mall/");
  EXPECT_EQ(Server()->ProtocGenRPCVersion(), "v8.1.0");
  auto [gz, index] = Server()->ServiceDescriptor();
  EXPECT_EQ(index, 0);
  google::protobuf::io::ArrayInputStream raw(gz.data(), static_cast<int>(gz.size()));
  google::protobuf::io::GzipInputStream in(&raw);
  google::protobuf::FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromZeroCopyStream(&in));
  EXPECT_EQ(file.name(), "mall.proto");
  ASSERT_EQ(file.service_size(), 1);
  EXPECT_EQ(file.service(0).name(), "Mall");
  EXPECT_EQ(file.service(0).method_size(), 6);
  EXPECT_EQ(file.message_type(14).name(), "TabMessage");
}

TEST_F(MallRpcTest, DefaultPrefixRoutesToo) {
  Reply rep = Do(*NewMallServer(&impl_, {}), "POST", "/rpc/Mall/GetData", kJson, "{}");
  EXPECT_EQ(rep.status, 200);
}

}  // namespace
}  // namespace mallsvc::server::rpc_mall
