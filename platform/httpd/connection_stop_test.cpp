// The stop's grace on a connection without sockets: a fake socket stands in
// for the network, time is given, and the test plays the server's part (the
// reactor's watches and their deadlines, the stop, the thread that answers
// unserved requests) by the server's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/httpd/connection.h"
#include "platform/httpd/fake_socket_testing.h"
#include "platform/httpd/refusal.h"
#include "platform/httpd/server_state.h"
#include "platform/httpd/socket.h"

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;
using Next = Connection::Next;

constexpr auto kGrace = 1s;
constexpr auto kStopLimit = 6s;

// The bytes of the body framed as `head` says at the front of `rest`
// (chunked, or of its Content-Length); none when they have not all come.
std::optional<size_t> FramedBody(const std::string& head, std::string_view rest) {
  if (head.find("\r\nTransfer-Encoding: chunked\r\n") == std::string::npos) {
    const size_t at = head.find("\r\nContent-Length: ");
    const size_t length = at == std::string::npos ? 0 : std::strtoul(&head[at + 18], nullptr, 10);
    if (rest.size() < length) return std::nullopt;
    return length;
  }
  size_t used = 0;
  for (;;) {
    const size_t line = rest.find("\r\n", used);
    if (line == std::string_view::npos) return std::nullopt;
    const size_t size =
        std::strtoul(std::string(rest.substr(used, line - used)).c_str(), nullptr, 16);
    used = line + 2 + size + 2;
    if (rest.size() < used) return std::nullopt;
    if (size == 0) return used;
  }
}

// The replies in `out`, each as "<status>" with " close" when it says
// "Connection: close"; "cut" for bytes that are not a whole reply.
std::vector<std::string> Replies(std::string_view out) {
  std::vector<std::string> replies;
  while (!out.empty()) {
    const size_t end = out.find("\r\n\r\n");
    if (!out.starts_with("HTTP/1.1 ") || end == std::string_view::npos) {
      replies.push_back("cut");
      break;
    }
    const std::string head(out.substr(0, end + 2));
    out.remove_prefix(end + 4);
    const std::optional<size_t> body = FramedBody(head, out);
    if (!body) {
      replies.push_back("cut");
      break;
    }
    out.remove_prefix(*body);
    replies.push_back(
        head.substr(9, 3) +
        (head.find("\r\nConnection: close\r\n") != std::string::npos ? " close" : ""));
  }
  return replies;
}

// The names of `refusals`, for messages.
std::vector<std::string_view> Names(const std::vector<Refusal>& refusals) {
  std::vector<std::string_view> names;
  for (Refusal r : refusals) names.push_back(RefusalName(r));
  return names;
}

// A connection's stop while each of its lives: the steps of one or more
// clients, as the server sees them, and what each client got. The handler
// answers the path; on "/through" the stop comes while it runs, on
// "/stream" between the two parts of a streamed reply, on "/stream-late"
// before the head of a streamed reply; on "/late" the stop and its deadline
// pass before it writes, on "/begun-late" between its head and its rest.
TEST(ConnectionStopGrace, ARequestThatReachesTheStopIsAnswered) {
  enum Kind {
    kConnect,  // a client connects (nothing sent yet)
    kSend,     // the client sends `text`; the reactor resumes its parked connection
    kStop,     // the stop: every parked connection is resumed (StopParked)
    kWait,     // `after` passes; parked connections whose deadline has come time out
    kTake,     // the client reads all that waits for it; the reactor resumes it
    kSlow,     // the client stops reading (its side takes no more)
    kDeadline, // the stop's deadline passes (EndWaitForStop on every connection)
  };
  struct Step {
    Kind kind;
    int client = 0;
    std::string text{};
    Clock::duration after{};
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::vector<std::string>> replies;  // each client's
    std::vector<bool> closed;                       // each client's connection
    std::vector<std::string> ran;                   // the paths the handler ran
    std::vector<Refusal> told;
  };
  const std::string a = "GET /a HTTP/1.1\r\nHost: t\r\n\r\n";
  const std::string b = "POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nbody";
  const std::string big = "GET /" + std::string(40 << 10, 'x') + " HTTP/1.1\r\nHost: t\r\n\r\n";
  const Case cases[] = {
      {"idle at the signal, a request after it: 503, closed, not run",
       {{kConnect, 0}, {kSend, 0, a}, {kStop}, {kWait, 0, {}, 100ms}, {kSend, 0, b}},
       {{"200", "503 close"}},
       {true},
       {"/a"},
       {Refusal::kStopping}},
      {"a new connection at the signal, its first request after it",
       {{kConnect, 0}, {kStop}, {kSend, 0, a}},
       {{"503 close"}},
       {true},
       {},
       {Refusal::kStopping}},
      {"a request mid-read at the signal is read on and answered 503",
       {{kConnect, 0},
        {kSend, 0, b.substr(0, 20)},
        {kStop},
        {kSend, 0, b.substr(20, 30)},
        {kSend, 0, b.substr(50)}},
       {{"503 close"}},
       {true},
       {},
       {Refusal::kStopping}},
      {"a body mid-read at the grace's end is answered 503",
       {{kConnect, 0}, {kSend, 0, b.substr(0, b.size() - 1)}, {kStop}, {kWait, 0, {}, kGrace}},
       {{"503 close"}},
       {true},
       {},
       {Refusal::kStopping}},
      {"a head mid-read at the grace's end is answered 503",
       {{kConnect, 0}, {kSend, 0, "GET /a HT"}, {kStop}, {kWait, 0, {}, kGrace}},
       {{"503 close"}},
       {true},
       {},
       {Refusal::kStopping}},
      {"the grace's end closes an idle connection untold, and no sooner",
       {{kConnect, 0}, {kSend, 0, a}, {kStop}, {kWait, 0, {}, kGrace - 1ms}, {kWait, 0, {}, 1ms}},
       {{"200"}},
       {true},
       {"/a"},
       {}},
      {"a running call finishes: its reply says close",
       {{kConnect, 0}, {kSend, 0, "GET /through HTTP/1.1\r\nHost: t\r\n\r\n"}},
       {{"200 close"}},
       {true},
       {"/through"},
       {}},
      {"a reply streamed across the signal keeps the connection for the grace",
       {{kConnect, 0}, {kSend, 0, "GET /stream HTTP/1.1\r\nHost: t\r\n\r\n"}, {kSend, 0, a}},
       {{"200", "503 close"}},
       {true},
       {"/stream"},
       {Refusal::kStopping}},
      {"a streamed reply whose head goes out after the signal says close",
       {{kConnect, 0}, {kSend, 0, "GET /stream-late HTTP/1.1\r\nHost: t\r\n\r\n"}},
       {{"200 close"}},
       {true},
       {"/stream-late"},
       {}},
      {"a reply that waits at the signal is sent, then the connection is read",
       {{kConnect, 0}, {kSlow, 0}, {kSend, 0, big}, {kStop}, {kTake, 0}, {kSend, 0, a}},
       {{"200", "503 close"}},
       {true},
       {"/" + std::string(40 << 10, 'x')},
       {Refusal::kStopping}},
      {"a reply that waits is not cut at the grace's end; the connection is read for a grace "
       "from the reply's end, then closes untold",
       {{kConnect, 0},
        {kSlow, 0},
        {kSend, 0, big},
        {kStop},
        {kWait, 0, {}, kGrace + 1s},
        {kTake, 0},
        {kWait, 0, {}, kGrace - 1ms},
        {kWait, 0, {}, 1ms}},
       {{"200"}},
       {true},
       {"/" + std::string(40 << 10, 'x')},
       {}},
      {"a request sent as a reply ends past the grace's end, on the connection it kept alive, is "
       "answered",
       {{kConnect, 0},
        {kSlow, 0},
        {kSend, 0, big},
        {kStop},
        {kWait, 0, {}, kGrace + 1s},
        {kTake, 0},
        {kSend, 0, a}},
       {{"200", "503 close"}},
       {true},
       {"/" + std::string(40 << 10, 'x')},
       {Refusal::kStopping}},
      {"a call still running at the stop's deadline, no byte of its reply sent, is answered 503 "
       "in its place",
       {{kConnect, 0}, {kSend, 0, "GET /late HTTP/1.1\r\nHost: t\r\n\r\n"}},
       {{"503 close"}},
       {true},
       {"/late"},
       {Refusal::kStopping}},
      {"a reply begun before the stop's deadline is not answered over",
       {{kConnect, 0}, {kSend, 0, "GET /begun-late HTTP/1.1\r\nHost: t\r\n\r\n"}},
       {{"200 close"}},
       {true},
       {"/begun-late"},
       {}},
      {"the stop's deadline answers nothing on a connection between requests",
       {{kConnect, 0}, {kSend, 0, a}, {kStop}, {kDeadline}},
       {{"200"}},
       {false},
       {"/a"},
       {}},
      {"the stop's deadline answers nothing over a whole reply that waits for its client",
       {{kConnect, 0}, {kSlow, 0}, {kSend, 0, big}, {kStop}, {kDeadline}, {kTake, 0}},
       {{"200"}},
       {false},
       {"/" + std::string(40 << 10, 'x')},
       {}},
      {"no stop: the idle time-out is told as before",
       {{kConnect, 0}, {kSend, 0, a}, {kWait, 0, {}, 120s}},
       {{"200"}},
       {true},
       {"/a"},
       {Refusal::kIdleTimeout}},
      {"clients apart: each is answered",
       {{kConnect, 0},
        {kConnect, 1},
        {kConnect, 2},
        {kSend, 0, a},
        {kSend, 1, a},
        {kSend, 2, b.substr(0, 10)},
        {kStop},
        {kSend, 1, b},
        {kSend, 2, b.substr(10)},
        {kWait, 0, {}, kGrace}},
       {{"200"}, {"200", "503 close"}, {"503 close"}},
       {true, true, true},
       {"/a", "/a"},
       {Refusal::kStopping, Refusal::kStopping}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<Refusal> told;
    std::vector<std::string> ran;
    FakeSocket clients;  // one client per descriptor
    ServerConfig config;
    config.idle_timeout = 120s;
    config.on_refusal = [&told](Refusal r, std::string_view) { told.push_back(r); };
    std::function<void()> stop;
    std::function<void()> deadline;
    ServerShared shared(
        config,
        [&](const Context&, ResponseWriter& w, const Request& r) {
          ran.push_back(r.path);
          if (r.path == "/through" || r.path == "/stream-late" || r.path == "/late") stop();
          if (r.path == "/late") deadline();
          if (r.path == "/begun-late") {
            stop();
            (void)w.Write(r.path);
            (void)w.Flush();
            deadline();
            (void)w.Write("-rest");
            return;
          }
          (void)w.Write(r.path);
          if (r.path == "/stream-late") (void)w.Flush();
          if (r.path != "/stream") return;
          (void)w.Flush();
          stop();
          (void)w.Write("-rest");
        },
        Context::Background(), clients);
    Clock::time_point now = Clock::now();
    Clock::time_point stop_deadline = kNever;
    std::map<int, std::unique_ptr<Connection>> conns;
    std::map<int, Clock::time_point> parked;  // the reactor's watches: their deadlines

    // Does with client k's connection what its last step said, as the server does.
    std::function<void(int, Next)> go_on = [&](int k, Next next) {
      Connection& c = *conns.at(k);
      switch (next) {
        case Next::kDispatch:
          c.Queue();
          // Stopping: the scheduler gives it to the thread that answers
          // unserved requests.
          go_on(k, shared.stopping ? c.AnswerUnserved(/*abandoned=*/false, [&] { return now; })
                                   : c.Serve([&] { return now; }));
          return;
        case Next::kPark:
          parked[k] = std::min(c.Park(now).deadline, stop_deadline);
          return;
        case Next::kClose:
          conns.erase(k);
          return;
      }
    };
    auto resume = [&](int k) {
      if (parked.erase(k) == 1) go_on(k, conns.at(k)->Resume(now));
    };
    stop = [&] {
      shared.stop_grace_end = now + kGrace;
      stop_deadline = now + kStopLimit;
      shared.stopping = true;
    };
    deadline = [&] {
      shared.stop_passed = true;
      for (const auto& [k, c] : conns) c->EndWaitForStop();
    };

    for (const Step& step : tc.steps) {
      auto& peer = clients.peers[step.client];
      switch (step.kind) {
        case kConnect:
          conns[step.client] =
              std::make_unique<Connection>(shared, kFirstConnId + step.client, step.client,
                                           "peer:" + std::to_string(step.client), now);
          go_on(step.client, conns[step.client]->Read(now));
          break;
        case kSend:
          peer.in += step.text;
          resume(step.client);
          break;
        case kStop: {
          stop();
          std::vector<int> keys;
          for (const auto& [k, deadline] : parked) keys.push_back(k);
          for (int k : keys) resume(k);
          break;
        }
        case kWait: {
          now += step.after;
          std::vector<int> expired;
          for (const auto& [k, deadline] : parked) {
            if (deadline <= now) expired.push_back(k);
          }
          for (int k : expired) {
            parked.erase(k);
            conns.at(k)->TimeOut(now);
            conns.erase(k);
          }
          break;
        }
        case kTake:
          peer.room = std::numeric_limits<size_t>::max();
          resume(step.client);
          break;
        case kSlow:
          peer.room = 0;
          break;
        case kDeadline:
          deadline();
          break;
      }
    }
    for (size_t k = 0; k < tc.replies.size(); ++k) {
      SCOPED_TRACE("client " + std::to_string(k));
      EXPECT_EQ(Replies(clients.peers[static_cast<int>(k)].out), tc.replies[k]);
      EXPECT_EQ(!conns.contains(static_cast<int>(k)), tc.closed.at(k));
    }
    EXPECT_EQ(ran, tc.ran);
    EXPECT_EQ(Names(told), Names(tc.told));
  }
}

}  // namespace
}  // namespace mallsvc::platform::httpd
