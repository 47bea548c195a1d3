// The Mall RPC server behind the HTTP server, the router and the raw-request
// layer, as the host mounts it, with a test service and a test interceptor.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mall/server/mall_server.h"
#include "mall/server/rpc_mall/mall_rpc.h"
#include "platform/httpd/router.h"
#include "platform/httpd/server.h"
#include "rpc/context_values.h"
#include "rpc/errors.h"
#include "testing/gate.h"
#include "testing/http_client.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "util/rpc_util/http_request.h"

namespace mallsvc::server::rpc_mall {
namespace {

using testenv::IsOk;

// Answers GetBuying from its request; GetData aborts; the other methods
// answer empty replies.
class TestMall {
 public:
  virtual ~TestMall() = default;

  // The rows of MallMethods answered by Answer (this must outlive them).
  rpc::MethodTable Methods() {
    // One callable serves all the rows. It goes through the virtual Answer, so a subclass changes
    // the behaviour without building another table.
    return rpc::TableOf<MallMethods>(
        [this](const Context& ctx, const google::protobuf::Message& q,
               google::protobuf::Message& r) { return Answer(ctx, q, r); });
  }

 protected:
  // Tells the methods apart by the request's dynamic type, as calls from every row arrive here. A
  // request that matches neither type leaves the reply untouched and returns no error, which gives
  // the empty reply.
  virtual Error Answer(const Context&, const google::protobuf::Message& q,
                       google::protobuf::Message& r) {
    if (const auto* buying = dynamic_cast<const GetBuyingRequest*>(&q)) {
      auto& reply = dynamic_cast<GetBuyingReply&>(r);
      reply.mutable_data()->set_cid(static_cast<int32_t>(buying->cid()));
      reply.mutable_data()->set_name(buying->shoptab());
      // A negative 64-bit value shows both encodings at their least obvious: JSON prints it as the
      // string "-1", and protobuf spends ten bytes on it.
      reply.mutable_data()->set_timeend(-1);
    }
    // Thrown and not returned, so it takes the server's abort path instead of becoming an ordinary
    // RPC error.
    if (dynamic_cast<const GetDataRequest*>(&q) != nullptr) throw Panic("test handler abort");
    return {};
  }
};

// Lets a call through when the raw request carries "Test-Token: ok".
rpc::Interceptor TestAuth() {
  // Refuses by returning an error without calling next. The raw request is in the context only
  // because SetUp wraps the handler in WithHTTPRequest; without it the pointer is null, and that
  // is refused too.
  return [](rpc::Method next) -> rpc::Method {
    return [next](const Context& ctx, const std::any& req, std::any& reply) -> Error {
      const platform::httpd::Request* raw = util::rpc_util::GetHTTPRequest(ctx);
      if (raw == nullptr || raw->header.Get("Test-Token") != "ok") {
        return rpc::NewError(rpc::kUnauthenticated, "Auth Failed");
      }
      return next(ctx, req, reply);
    };
  };
}

class MallRpcHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rpc_ = NewMallServer(impl_.Methods(), {rpc::WithServerPathPrefix("/go"),
                                           rpc::WithServerInterceptors({TestAuth()})});
    router_.Handle(rpc_->PathPrefix(), util::rpc_util::WithHTTPRequest(rpc_->Handler()));
    // Port 0 lets the system choose a free port, so tests can run side by side; the real address
    // is read back below.
    http_ = platform::httpd::Server::Create(
        "127.0.0.1:0",
        [this](const Context& c, platform::httpd::ResponseWriter& w,
               const platform::httpd::Request& r) { router_.ServeHTTP(c, w, r); },
        Context::Background());
    // ListenAndServe blocks until shutdown, so it needs its own thread. That thread writes
    // serve_err_, which may be read only after the join.
    serving_ = std::thread([this] { serve_err_ = http_->ListenAndServe(); });
    // Waits up to about two seconds (2000 sleeps of 1 ms) for the listener's address. If it stays
    // empty the assertion below fails, and gtest still runs TearDown, which joins the thread.
    for (int i = 0; i < 2000 && http_->ListenAddr().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    addr_ = http_->ListenAddr();
    ASSERT_FALSE(addr_.empty());
  }
  void TearDown() override {
    // Shutdown has to come before the join, because it is what makes ListenAndServe return.
    EXPECT_THAT(http_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(6)),
                IsOk());
    serving_.join();
    EXPECT_THAT(serve_err_, IsOk());
  }

  // Sends the accepted token unless told otherwise, so only a test of refusal has to pass another
  // one.
  static std::string Request(const std::string& path, const std::string& type,
                             const std::string& body, const std::string& token = "ok") {
    return "POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Type: " + type +
           "\r\nTest-Token: " + token + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  std::optional<testenv::Response> Send(const std::string& raw) {
    testenv::Client c(addr_);
    if (!c.connected() || !c.Send(raw)) return std::nullopt;
    return c.Read();
  }

  // Declared before rpc_ and so destroyed after it: the method table holds a pointer to this
  // object.
  TestMall impl_;
  std::shared_ptr<RPCServer> rpc_;
  platform::httpd::Router router_;
  std::shared_ptr<platform::httpd::Server> http_;
  std::thread serving_;
  Error serve_err_;
  std::string addr_;
};

// Sends the same call, cid 12 and shopTab "chip", in four encodings and expects the same data
// back. The cid may be a JSON string or a number, and the form key "CID" matches despite its case.
TEST_F(MallRpcHttpTest, SuccessForEveryBodyType) {
  // Fields the handler never set are written with their default values, so a new field in the
  // reply message changes this text.
  const std::string kJsonReply =
      R"({"data":{"timeEnd":"-1","items":[],"cid":12,"name":"chip","type":"header",)"
      R"("image":"","itemCategory":"normal_price","isItemLocked":false,"tags":[],)"
      R"("itemRarity":"C","isBuyable":false,"isOwned":false}})";
  struct Case {
    std::string type, body, reply_type, reply;
  };
  // The legacy form wraps the whole JSON reply, giving a "data" inside "data". The protobuf
  // literals are split before "chip" because c is a hex digit and would be read as part of the
  // \x04 escape. Their lengths, 8 and 21, are given explicitly and must change along with the
  // bytes.
  const Case kCases[] = {
      {"application/json", R"({"cid":"12","shopTab":"chip"})", "application/json; charset=UTF-8",
       kJsonReply},
      {"application/json; format=old", R"({"cid":12,"shopTab":"chip"})",
       "application/json; charset=UTF-8", R"({"success":true,"msg":"","data":)" + kJsonReply + "}"},
      {"application/x-www-form-urlencoded", "CID=12&shopTab=chip",
       "application/json; charset=UTF-8", kJsonReply},
      {"application/protobuf",
       std::string("\x08\x0c\x12\x04"
                   "chip",
                   8),
       "application/protobuf",
       std::string("\x0a\x13\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x18\x0c\x22\x04"
                   "chip",
                   21)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    auto rep = Send(Request("/go/Mall/GetBuying", c.type, c.body));
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->status, 200);
    EXPECT_EQ(rep->Header("content-type"), c.reply_type);
    EXPECT_EQ(rep->Header("content-length"), std::to_string(c.reply.size()));
    EXPECT_EQ(rep->body, c.reply);
  }
}

TEST_F(MallRpcHttpTest, InterceptorRefusal) {
  // An empty protobuf body decodes, so the refusal can only come from the interceptor. The error
  // is JSON even though the request was protobuf.
  auto rep = Send(Request("/go/Mall/GetBuying", "application/protobuf", "", "no"));
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->status, 401);
  EXPECT_EQ(rep->Header("content-type"), "application/json; charset=UTF-8");
  EXPECT_EQ(rep->body, R"({"code":"unauthenticated","msg":"Auth Failed"})");
}

// Keeps one client open over the abort to see that the reply arrives first and the connection is
// closed after it. The follow-up call therefore uses a new connection.
TEST_F(MallRpcHttpTest, AbortAnswersClosesAndServingGoesOn) {
  {
    testenv::LogCapture quiet;  // the abort's report
    testenv::Client c(addr_);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.Send(Request("/go/Mall/GetData", "application/json", "{}")));
    auto rep = c.Read();
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->status, 500);
    EXPECT_EQ(rep->body, R"({"code":"internal","msg":"Internal service panic"})");
    EXPECT_TRUE(c.PeerClosed());
  }
  // The process and the server go on.
  auto next = Send(Request("/go/Mall/GetBuying", "application/json", "{}"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

// TestMall whose GetList waits at a gate.
class GatedMall : public TestMall {
 public:
  testenv::Gate gate;

 protected:
  // Holds the serving thread inside GetList until the test releases the gate. Other requests fall
  // through to TestMall, so GetData would still abort if it ran.
  Error Answer(const Context& ctx, const google::protobuf::Message& q,
               google::protobuf::Message& r) override {
    if (dynamic_cast<const GetListRequest*>(&q) != nullptr) {
      gate.Pass();
      return {};
    }
    return TestMall::Answer(ctx, q, r);
  }
};

// Carries no Test-Token, as the test below installs no interceptor. The Content-Length of 2 is the
// size of the fixed body {}.
std::string Call(const std::string& method) {
  return "POST /go/Mall/" + method +
         " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
}

// A call that waits longer than max_queue_wait for a thread is refused with
// the RPC error "unavailable" (503), and the hooks count it under its
// method (its handler, which would abort, never runs); other paths get a
// plain 503.
TEST(MallRpcHttp, UnservedCallsAreRefusedAsUnavailable) {
  GatedMall impl;
  // The hook runs on the server's threads, so the list needs a lock.
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> sent;  // method, status
  rpc::ServerHooks hooks;
  hooks.ResponseSent = [&](const Context& ctx) {
    std::lock_guard<std::mutex> lock(mu);
    sent.emplace_back(rpc::MethodName(ctx).value_or("?"), rpc::StatusCode(ctx).value_or("?"));
  };
  auto rpc = NewMallServer(impl.Methods(),
                           {rpc::WithServerPathPrefix("/go"), rpc::WithServerHooks(hooks)});
  // Supplies both the router and the handler for calls that never got a thread; the latter takes
  // effect only once it is set in the config below.
  server::ServiceRoutes routes = server::MountRoutes(*rpc, {});
  platform::httpd::ServerConfig config;
  // With a single running request allowed, the gated GetList takes the only place and whatever
  // comes next must queue, for at most 100 ms.
  config.max_running_requests = 1;
  config.max_queue_wait = std::chrono::milliseconds(100);
  config.unserved = routes.unserved;
  auto http = platform::httpd::Server::Create(
      "127.0.0.1:0",
      [router = routes.router](const Context& c, platform::httpd::ResponseWriter& w,
                               const platform::httpd::Request& r) { router->ServeHTTP(c, w, r); },
      Context::Background(), config);
  std::thread serving([&] { (void)http->ListenAndServe(); });
  while (http->ListenAddr().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  testenv::Client running(http->ListenAddr());
  ASSERT_TRUE(running.Send(Call("GetList")));
  // Without this wait GetData could get the only place first, and its handler would run and abort.
  impl.gate.WaitEntered();

  testenv::Client waiting(http->ListenAddr());
  ASSERT_TRUE(waiting.Send(Call("GetData")));
  auto r = waiting.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body,
            R"({"code":"unavailable","msg":"server busy: the call waited too long to run"})");
  // Sent on the same connection, which shows that a refusal for lack of a thread leaves it open.
  ASSERT_TRUE(waiting.Send("GET /internal/metric HTTP/1.1\r\nHost: t\r\n\r\n"));
  r = waiting.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "503 Service Unavailable\n");

  // GetList was admitted before the others were refused, so once released it still completes with
  // 200.
  impl.gate.Release();
  r = running.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  (void)http->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  serving.join();
  std::lock_guard<std::mutex> lock(mu);
  // The order is fixed, since GetData is refused while GetList is still at the gate. The metric
  // request leaves no entry because it is not an RPC call.
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"GetData", "503"},
                                                                    {"GetList", "200"}}));
}

}  // namespace
}  // namespace mallsvc::server::rpc_mall
