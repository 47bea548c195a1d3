// The real `mall` binary over HTTP: calls without a token are refused before
// any handler runs, bad routes, methods and Content-Types get their errors,
// and the process stops cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <optional>
#include <string>

#include "testing/http_client.h"
#include "testing/mall_process.h"

namespace mallsvc::server::rpc_mall {
namespace {

// One `mall` process for the whole suite.
class MallRpcE2E : public ::testing::Test {
 protected:
  // Stores the pointer before waiting, so a wait that throws still leaves teardown a process to
  // stop. A process that never gets ready is not reported here but kept in ready_, which SetUp
  // checks.
  static void SetUpTestSuite() {
    mall_ = new testenv::MallProcess();
    ready_ = mall_->WaitReady();
  }
  // Also after a set-up that threw before the process was made.
  static void TearDownTestSuite() {
    if (mall_ == nullptr) return;
    // The signal must come before WaitExit, as nothing else tells the process to stop. Exit status
    // 0 is the check for a clean stop, and Stderr has to be read before the delete below.
    mall_->Signal(SIGTERM);
    EXPECT_EQ(mall_->WaitExit(), 0) << mall_->Stderr();
    delete mall_;
    mall_ = nullptr;
  }
  // A fatal failure here makes gtest skip the test body, so a process that did not start shows up
  // as its own stderr output and not as failed connections.
  void SetUp() override { ASSERT_TRUE(ready_) << mall_->Stderr(); }

  // Writes the request by hand, so a test can send a wrong method or leave out the Content-Type.
  // Each call opens its own connection, so one case cannot disturb the next through a closed or
  // half-read one. An empty result means that connecting, sending or reading failed.
  static std::optional<testenv::Response> Send(const std::string& method, const std::string& target,
                                               const std::string& type, const std::string& body) {
    testenv::Client c(mall_->addr());
    if (!c.connected()) return std::nullopt;
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: t\r\n";
    // An empty type leaves the header out altogether; the server then reports the Content-Type as
    // "".
    if (!type.empty()) raw += "Content-Type: " + type + "\r\n";
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!c.Send(raw)) return std::nullopt;
    return c.Read();
  }
  static std::string Stderr() { return mall_->Stderr(); }

  // Static because gtest makes a new fixture object for each test while the process is shared.
  // Owned from SetUpTestSuite to TearDownTestSuite.
  static inline testenv::MallProcess* mall_ = nullptr;
  static inline bool ready_ = false;
};

constexpr char kJsonType[] = "application/json; charset=UTF-8";
constexpr char kRefused[] = R"({"code":"unauthenticated","msg":"Auth Failed"})";

TEST_F(MallRpcE2E, CallsWithoutATokenAreRefused) {
  struct Case {
    std::string path, type, body, reply;
  };
  // Every body here must decode, since a decoding error would answer 400 before the token is
  // looked at. So an unknown JSON field and an empty protobuf body both count as valid. A refused
  // protobuf or form call still gets a JSON error, and "format=old" changes only the shape of the
  // body, not the 401.
  const Case kCases[] = {
      {"/go/Mall/GetList", "application/json", "{}", kRefused},
      {"/go/Mall/GetData", "application/json", "{\"unknown\":[1]}", kRefused},
      {"/go/Mall/GetBuying", "application/json; format=old", R"({"cid":"3"})",
       R"({"success":false,"msg":"Auth Failed","code":""})"},
      {"/go/Mall/GetBuying", "application/protobuf", std::string("\x08\x03", 2), kRefused},
      {"/go/Mall/CheckGroupOrder", "application/x-www-form-urlencoded", "orderId=5", kRefused},
      {"/go/Mall/GetDataContent", "application/json", R"({"section":"newArrival"})", kRefused},
      {"/go/Mall/CheckBundleData", "application/protobuf", "", kRefused},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path + " " + c.type);
    auto rep = Send("POST", c.path, c.type, c.body);
    // Fatal, because the lines below dereference the reply.
    ASSERT_TRUE(rep) << Stderr();
    EXPECT_EQ(rep->status, 401);
    EXPECT_EQ(rep->Header("content-type"), kJsonType);
    EXPECT_EQ(rep->Header("content-length"), std::to_string(c.reply.size()));
    EXPECT_EQ(rep->body, c.reply);
  }
  // The log's writer thread writes the line soon after the reply.
  EXPECT_TRUE(mall_->WaitForOutput("UserReqAuth: GetAuthenticateInterceptor: Auth Failed",
                                   /*in_stderr=*/true))
      << Stderr();
}

TEST_F(MallRpcE2E, BadRoutesMethodsBodiesAndContentTypes) {
  struct Case {
    std::string method, path, type, body;
    int status;
    std::string reply;
  };
  // A wrong HTTP method and an unsupported Content-Type count as bad routes, so they answer 404
  // and not 405 or 415. Method names are case-sensitive: "getList" has no handler. The first reply
  // needs the ~ delimiter because its text contains )" which would end a plain raw string. An
  // empty body is malformed as JSON, although it is a valid protobuf message.
  const Case kCases[] = {
      {"GET", "/go/Mall/GetList", "application/json", "", 404,
       R"~({"code":"bad_route","msg":"unsupported method \"GET\" (only POST is allowed)",)~"
       R"~("meta":{"rpc_invalid_route":"GET /go/Mall/GetList"}})~"},
      {"POST", "/go/Mall/getList", "application/json", "{}", 404,
       R"({"code":"bad_route","msg":"no handler for path \"/go/Mall/getList\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Mall/getList"}})"},
      {"POST", "/go/Mall/GetList/x", "application/json", "{}", 404,
       R"({"code":"bad_route","msg":"no handler for path \"/go/Mall/GetList/x\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Mall/GetList/x"}})"},
      {"POST", "/go/Mall/GetList", "text/plain", "{}", 404,
       R"({"code":"bad_route","msg":"unexpected Content-Type: \"text/plain\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Mall/GetList"}})"},
      {"POST", "/go/Mall/GetList", "", "{}", 404,
       R"({"code":"bad_route","msg":"unexpected Content-Type: \"\"",)"
       R"("meta":{"rpc_invalid_route":"POST /go/Mall/GetList"}})"},
      // Bodies are decoded before the call is authenticated.
      {"POST", "/go/Mall/GetData", "application/json", "", 400,
       R"({"code":"malformed","msg":"the json request could not be decoded"})"},
      {"POST", "/go/Mall/GetBuying", "application/protobuf", "\x0a", 400,
       R"({"code":"malformed","msg":"the protobuf request could not be decoded"})"},
      {"POST", "/go/Mall/GetBuying", "application/x-www-form-urlencoded", "cid=abc", 400,
       R"({"code":"malformed","msg":"the form request could not be decoded"})"},
      {"POST", "/go/Mall/GetBuying", "application/json", std::string(100000, '['), 400,
       R"({"code":"malformed","msg":"the json request could not be decoded"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.type);
    auto rep = Send(c.method, c.path, c.type, c.body);
    // The cases share one process, so if one of them brings it down, this stops at that case and
    // prints the stderr.
    ASSERT_TRUE(rep) << Stderr();
    EXPECT_EQ(rep->status, c.status);
    EXPECT_EQ(rep->body, c.reply);
  }
}

}  // namespace
}  // namespace mallsvc::server::rpc_mall
