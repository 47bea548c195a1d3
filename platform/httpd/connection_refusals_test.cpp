// How a connection refuses a request or ends before answering it, on a fake
// socket with given times: each way tells the server's owner once, under its
// reason.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/httpd/connection.h"
#include "platform/httpd/fake_socket_testing.h"
#include "platform/httpd/refusal.h"
#include "platform/httpd/server_state.h"

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;

// The handler of ConnectionRefusals.EachIsToldUnderItsReason: the
// connection whose client leaves while its request runs, as the reactor
// would see it.
Connection* g_left_while_running = nullptr;

void LeaveWhileRunning(const Context&, ResponseWriter& w, const Request&) {
  if (g_left_while_running != nullptr) (void)g_left_while_running->ClientGone();
  (void)w.Write("late");
}

// Each way a connection refuses a request or ends before answering it tells
// the server's owner once, under its reason; an ordinary request tells
// nothing.
TEST(ConnectionRefusals, EachIsToldUnderItsReason) {
  enum Step {
    kRead,       // the reactor reads what has come
    kServe,      // a thread serves its complete request
    kOverdue,    // it has waited too long: answered by `unserved`
    kAbandoned,  // its client left while it waited
    kStop,       // the server stops, then a thread takes it
    kTimeOut,    // its deadline passes
    kStopCut,    // the stop's deadline passes before its own
  };
  struct Case {
    const char* name;
    std::string in;
    size_t room;
    std::vector<Step> steps;
    std::vector<Refusal> told;
    std::string reply;  // the start of the last reply sent, if any
  };
  constexpr size_t kAny = std::numeric_limits<size_t>::max();
  const std::string get = "GET /a HTTP/1.1\r\nHost: t\r\n\r\n";
  const std::string big = "GET /" + std::string(500, 'b') + " HTTP/1.1\r\nHost: t\r\n\r\n";
  const Case cases[] = {
      {"an ordinary request", get, kAny, {kRead, kServe}, {}, "HTTP/1.1 200"},
      {"no Host", "GET /a HTTP/1.1\r\n\r\n", kAny, {kRead}, {Refusal::kBadRequest}, "HTTP/1.1 400"},
      {"a body too large",
       "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999999\r\n\r\n",
       kAny,
       {kRead},
       {Refusal::kBodyTooLarge},
       "HTTP/1.1 413"},
      {"an unknown expectation",
       "POST /p HTTP/1.1\r\nHost: t\r\nExpect: later\r\nContent-Length: 1\r\n\r\nx",
       kAny,
       {kRead},
       {Refusal::kExpectation},
       "HTTP/1.1 417"},
      {"a field line too long",
       "GET /a HTTP/1.1\r\nHost: t\r\nX: " + std::string(20000, 'x') + "\r\n\r\n",
       kAny,
       {kRead},
       {Refusal::kHeaderTooLarge},
       "HTTP/1.1 431"},
      {"a coding other than chunked",
       "POST /p HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       kAny,
       {kRead},
       {Refusal::kNotImplemented},
       "HTTP/1.1 501"},
      {"HTTP/2.0",
       "GET /a HTTP/2.0\r\nHost: t\r\n\r\n",
       kAny,
       {kRead},
       {Refusal::kVersion},
       "HTTP/1.1 505"},
      {"beyond the memory budget",
       "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 200000\r\n\r\n",
       kAny,
       {kRead},
       {Refusal::kRequestMemory},
       "HTTP/1.1 503"},
      {"waited too long for a thread",
       get,
       kAny,
       {kRead, kOverdue},
       {Refusal::kQueueWait},
       "HTTP/1.1 503"},
      {"the server stopped first", get, kAny, {kRead, kStop}, {Refusal::kStopping}, "HTTP/1.1 503"},
      {"its client left while it waited",
       get,
       kAny,
       {kRead, kAbandoned},
       {Refusal::kClientLeft},
       ""},
      {"its client left while it ran",
       "GET /leave HTTP/1.1\r\nHost: t\r\n\r\n",
       kAny,
       {kRead, kServe},
       {Refusal::kClientLeft},
       ""},
      {"no head", "", kAny, {kRead, kTimeOut}, {Refusal::kHeadTimeout}, ""},
      {"half a head", "GET /a HT", kAny, {kRead, kTimeOut}, {Refusal::kHeadTimeout}, ""},
      {"half a body",
       "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nab",
       kAny,
       {kRead, kTimeOut},
       {Refusal::kBodyTimeout},
       "HTTP/1.1 408"},
      {"idle after a request",
       get,
       kAny,
       {kRead, kServe, kTimeOut},
       {Refusal::kIdleTimeout},
       "HTTP/1.1 200"},
      {"a reply not taken",
       big,
       100,
       {kRead, kServe, kTimeOut},
       {Refusal::kWriteTimeout},
       "HTTP/1.1 200"},
      {"a reply cut by the stop", big, 100, {kRead, kServe, kStopCut}, {}, "HTTP/1.1 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Refusal> told;
    ServerConfig config = TestConfig();
    config.max_request_memory = 64 << 10;
    config.on_refusal = [&told](Refusal r, std::string_view client) {
      told.push_back(r);
      EXPECT_EQ(client, "peer:1");
    };
    FakeSocket sock;
    sock.peers[-1] = Peer{.in = c.in, .room = c.room};
    ServerShared shared(config, LeaveWhileRunning, Context::Background(), sock);
    const Clock::time_point t0 = Clock::now();
    Connection conn(shared, kFirstConnId, /*fd=*/-1, "peer:1", t0);
    g_left_while_running = c.in.starts_with("GET /leave") ? &conn : nullptr;
    for (Step step : c.steps) {
      switch (step) {
        case kRead:
          (void)conn.Read(t0);
          break;
        case kServe:
          conn.Queue();
          (void)conn.Serve(At(t0));
          break;
        case kOverdue:
        case kAbandoned:
          conn.Queue();
          (void)conn.AnswerUnserved(step == kAbandoned, At(t0));
          break;
        case kStop:
          shared.stopping = true;
          conn.Queue();
          (void)conn.Serve(At(t0));
          break;
        case kTimeOut:
          conn.TimeOut(t0 + 1h);
          break;
        case kStopCut:
          conn.TimeOut(t0 + 1s);
          break;
      }
    }
    g_left_while_running = nullptr;
    EXPECT_EQ(told, c.told);
    const size_t last = sock.peers[-1].out.rfind("HTTP/1.1 ");
    EXPECT_EQ(last == std::string::npos ? "" : sock.peers[-1].out.substr(last, 12), c.reply)
        << sock.peers[-1].out;
  }
}

}  // namespace
}  // namespace mallsvc::platform::httpd
