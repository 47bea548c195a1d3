// The Mall RPC server behind the HTTP server, the router and the raw-request
// layer, as the host mounts it, with a test service and a test interceptor.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mall/server/rpc_mall/mall_rpc.h"
#include "rpc/errors.h"
#include "util/httpd/router.h"
#include "util/httpd/server.h"
#include "util/log.h"
#include "util/rpc_util/http_request.h"
#include "util/testing/http_client.h"

namespace mallsvc::server::rpc_mall {
namespace {

// Answers GetBuying from its request; GetData aborts.
class TestMall : public Mall {
 public:
  Error CheckBundleData(const Context&, const CheckBundleDataRequest&,
                        CheckBundleDataReply&) override {
    return {};
  }
  Error CheckGroupOrder(const Context&, const CheckGroupOrderRequest&,
                        CheckGroupOrderReply&) override {
    return {};
  }
  Error GetBuying(const Context&, const GetBuyingRequest& q, GetBuyingReply& r) override {
    r.mutable_data()->set_cid(static_cast<int32_t>(q.cid()));
    r.mutable_data()->set_name(q.shoptab());
    r.mutable_data()->set_timeend(-1);
    return {};
  }
  Error GetData(const Context&, const GetDataRequest&, GetDataReply&) override {
    throw Panic("test handler abort");
  }
  Error GetDataContent(const Context&, const GetDataContentRequest&,
                       GetDataContentReply&) override {
    return {};
  }
  Error GetList(const Context&, const GetListRequest&, GetListReply&) override { return {}; }
};

// Lets a call through when the raw request carries "Test-Token: ok".
rpc::Interceptor TestAuth() {
  return [](rpc::Method next) -> rpc::Method {
    return [next](const Context& ctx, const std::any& req, std::any& reply) -> Error {
      const util::httpd::Request* raw = util::rpc_util::GetHTTPRequest(ctx);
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
    rpc_ = NewMallServer(
        &impl_, {rpc::WithServerPathPrefix("/go"), rpc::WithServerInterceptors({TestAuth()})});
    router_.Handle(rpc_->PathPrefix(), util::rpc_util::WithHTTPRequest(rpc_->Handler()));
    http_ = util::httpd::Server::Create(
        "127.0.0.1:0",
        [this](const Context& c, util::httpd::ResponseWriter& w, const util::httpd::Request& r) {
          router_.ServeHTTP(c, w, r);
        },
        Context::Background());
    serving_ = std::thread([this] { serve_err_ = http_->ListenAndServe(); });
    for (int i = 0; i < 2000 && http_->ListenAddr().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    addr_ = http_->ListenAddr();
    ASSERT_FALSE(addr_.empty());
  }
  void TearDown() override {
    EXPECT_FALSE(http_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(6)));
    serving_.join();
    EXPECT_FALSE(serve_err_);
  }

  static std::string Request(const std::string& path, const std::string& type,
                             const std::string& body, const std::string& token = "ok") {
    return "POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Type: " + type +
           "\r\nTest-Token: " + token + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  std::optional<testhttp::Response> Send(const std::string& raw) {
    testhttp::Client c(addr_);
    if (!c.ok() || !c.Send(raw)) return std::nullopt;
    return c.Read();
  }

  TestMall impl_;
  std::shared_ptr<RPCServer> rpc_;
  util::httpd::Router router_;
  std::shared_ptr<util::httpd::Server> http_;
  std::thread serving_;
  Error serve_err_;
  std::string addr_;
};

TEST_F(MallRpcHttpTest, SuccessForEveryBodyType) {
  const std::string kJsonReply =
      R"({"data":{"timeEnd":"-1","items":[],"cid":12,"name":"chip","type":"header",)"
      R"("image":"","itemCategory":"normal_price","isItemLocked":false,"tags":[],)"
      R"("itemRarity":"C","isBuyable":false,"isOwned":false}})";
  struct Case {
    std::string type, body, reply_type, reply;
  };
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
  auto rep = Send(Request("/go/Mall/GetBuying", "application/protobuf", "", "no"));
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->status, 401);
  EXPECT_EQ(rep->Header("content-type"), "application/json; charset=UTF-8");
  EXPECT_EQ(rep->body, R"({"code":"unauthenticated","msg":"Auth Failed"})");
}

TEST_F(MallRpcHttpTest, AbortAnswersClosesAndServingGoesOn) {
  log::SetSinkForTest([](int, std::string_view) {});
  testhttp::Client c(addr_);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.Send(Request("/go/Mall/GetData", "application/json", "{}")));
  auto rep = c.Read();
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->status, 500);
  EXPECT_EQ(rep->body, R"({"code":"internal","msg":"Internal service panic"})");
  EXPECT_TRUE(c.PeerClosed());
  log::SetSinkForTest(nullptr);
  // The process and the server go on.
  auto next = Send(Request("/go/Mall/GetBuying", "application/json", "{}"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

}  // namespace
}  // namespace mallsvc::server::rpc_mall
