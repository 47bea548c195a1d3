// A connection's steps without sockets: a fake socket stands in for the
// network (what the peer sent, how much it takes, a write it refuses), and
// time is given.
#include "platform/httpd/connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/httpd/fake_socket_testing.h"
#include "platform/httpd/reactor.h"
#include "platform/httpd/refusal.h"
#include "platform/httpd/server_state.h"
#include "platform/httpd/socket.h"

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;
using S = ConnState;
using Next = Connection::Next;

ServerConfig TestConfig() {
  ServerConfig config;
  config.read_header_timeout = 30s;
  config.read_body_timeout = 2s;
  config.write_timeout = 20s;
  config.idle_timeout = 120s;
  return config;
}

void Echo(const Context&, ResponseWriter& w, const Request& r) { (void)w.Write(r.path + r.body); }

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
const std::string kExpectHead =
    "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n";

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() : shared_(TestConfig(), Echo, Context::Background(), sock_) {}

  // A connection accepted at t0_ on a descriptor that is no socket.
  std::unique_ptr<Connection> Accept() {
    return std::make_unique<Connection>(shared_, kFirstConnId, /*fd=*/-1, "peer:1", t0_);
  }
  // Serves the complete request that `c` holds at `now`, as a thread does.
  Next Serve(Connection& c, Clock::time_point now) {
    c.Queue();
    return c.Serve(At(now));
  }

  Peer& peer() { return sock_.peers[-1]; }

  FakeSocket sock_;
  ServerShared shared_;
  const Clock::time_point t0_ = Clock::now();
};

// An interim "100 Continue" that the socket does not take at once waits
// (kContinuing, for the socket to become writable, on the write time-out);
// once taken, the body is read again on the body's deadline, counted from
// the head: the body then makes the request, or its absence a 408.
TEST_F(ConnectionTest, AnInterimReplyThatWaitsGoesBackToTheBody) {
  for (bool body_comes : {true, false}) {
    SCOPED_TRACE(body_comes ? "the body comes" : "no body");
    peer() = Peer{.in = kExpectHead, .refuse = 1};
    auto c = Accept();
    EXPECT_EQ(c->Read(t0_), Next::kPark);
    EXPECT_EQ(c->state(), S::kContinuing);
    EXPECT_EQ(peer().out, "");
    Connection::Watch w = c->Park(t0_);
    EXPECT_EQ(w.interest, Reactor::Interest::kWrite);
    EXPECT_EQ(w.deadline, t0_ + 20s);
    EXPECT_FALSE(w.sent_at_stop);

    EXPECT_EQ(c->Resume(t0_ + 1s), Next::kPark);
    EXPECT_EQ(c->state(), S::kReadingBody);
    EXPECT_EQ(peer().out, kContinue);
    w = c->Park(t0_ + 1s);
    EXPECT_EQ(w.interest, Reactor::Interest::kRead);
    EXPECT_EQ(w.deadline, t0_ + 2s) << "the body's deadline, from the head";

    if (body_comes) {
      peer().in = "hello";
      EXPECT_EQ(c->Resume(t0_ + 1s), Next::kDispatch);
      EXPECT_EQ(Serve(*c, t0_ + 1s), Next::kPark);
      EXPECT_EQ(c->state(), S::kParked);
      EXPECT_NE(peer().out.find("\r\n\r\n/phello"), std::string::npos) << peer().out;
    } else {
      c->TimeOut(t0_ + 2s);
      EXPECT_EQ(c->state(), S::kClosing);
      EXPECT_TRUE(peer().out.starts_with(std::string(kContinue) + "HTTP/1.1 408 Request Timeout"))
          << peer().out;
    }
  }
}

// The write deadline is the client's idleness: each send that the socket
// takes part of moves it; one that it takes nothing of does not.
TEST_F(ConnectionTest, TheWriteDeadlineMovesWithProgress) {
  peer().in = "GET /" + std::string(1000, 'x') + " HTTP/1.1\r\nHost: t\r\n\r\n";
  peer().room = 100;
  auto c = Accept();
  ASSERT_EQ(c->Read(t0_), Next::kDispatch);
  EXPECT_EQ(Serve(*c, t0_ + 1s), Next::kPark);
  EXPECT_EQ(c->state(), S::kWriting);
  const Clock::time_point first = c->Park(t0_ + 1s).deadline;
  EXPECT_EQ(first, t0_ + 21s) << "counted from when the reply began to wait";

  EXPECT_EQ(c->Resume(t0_ + 5s), Next::kPark);  // no room: nothing taken
  EXPECT_EQ(c->Park(t0_ + 5s).deadline, first);
  peer().room = 300;
  EXPECT_EQ(c->Resume(t0_ + 10s), Next::kPark);
  Connection::Watch w = c->Park(t0_ + 10s);
  EXPECT_EQ(w.deadline, t0_ + 30s);
  EXPECT_EQ(w.interest, Reactor::Interest::kWrite);
  EXPECT_TRUE(w.sent_at_stop);

  peer().room = std::numeric_limits<size_t>::max();
  EXPECT_EQ(c->Resume(t0_ + 15s), Next::kPark);  // all sent: waits for the next request
  EXPECT_EQ(c->state(), S::kParked);
  EXPECT_EQ(c->Park(t0_ + 15s).deadline, t0_ + 15s + 120s) << "idle between requests";
  EXPECT_TRUE(peer().out.ends_with("/" + std::string(1000, 'x'))) << "the whole reply";
}

// A connection whose time is up ends; only a late body is answered (408),
// and only when no bytes wait before the answer.
TEST_F(ConnectionTest, ATimeOutAnswersOnlyALateBody) {
  struct Case {
    const char* name;
    std::string in;
    int refuse;
    S state;  // where the time-out finds it
    bool answered;
  };
  const Case cases[] = {
      {"nothing sent", "", 0, S::kParked, false},
      {"half a head", "GET /a HTT", 0, S::kReadingHead, false},
      {"half a body", "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nab", 0,
       S::kReadingBody, true},
      {"an interim reply waits", kExpectHead, 1, S::kContinuing, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    peer() = Peer{.in = tc.in, .refuse = tc.refuse};
    auto c = Accept();
    EXPECT_EQ(c->Read(t0_), Next::kPark);
    EXPECT_EQ(c->state(), tc.state);
    c->TimeOut(t0_ + 1h);
    EXPECT_EQ(c->state(), S::kClosing);
    EXPECT_EQ(peer().out.find("408 Request Timeout") != std::string::npos, tc.answered)
        << peer().out;
  }
}

// The paths of a connection through its states, one step at a time, with
// the state each step leaves it in; together they make every move of the
// table (conn_state.h).
TEST_F(ConnectionTest, Paths) {
  enum Step {
    kRead,      // the reactor reads what has come
    kResume,    // the reactor finds it ready
    kServe,     // a thread serves its complete request
    kUnserved,  // it is answered by `unserved`
    kTimeOut,   // its deadline passes
    kOpen,      // the peer's side takes any amount from now on
    kBreak,     // the peer resets the connection
  };
  struct Path {
    const char* name;
    std::string in;
    bool peer_closed;
    size_t room;
    std::vector<std::pair<Step, S>> steps;
    Next last;                         // what the last step gives
    std::vector<std::string> replies;  // the start of each reply sent, in order
  };
  constexpr size_t kAny = std::numeric_limits<size_t>::max();
  const std::string get = "GET /a HTTP/1.1\r\nHost: t\r\n\r\n";
  const std::string big = "GET /" + std::string(500, 'b') + " HTTP/1.1\r\nHost: t\r\n\r\n";
  const Path paths[] = {
      {"a request, then quiet",
       get,
       false,
       kAny,
       {{kRead, S::kReadingBody}, {kServe, S::kParked}},
       Next::kPark,
       {"HTTP/1.1 200"}},
      {"two pipelined requests served on one thread",
       get + get,
       false,
       kAny,
       {{kRead, S::kReadingBody}, {kServe, S::kParked}},
       Next::kPark,
       {"HTTP/1.1 200", "HTTP/1.1 200"}},
      {"a reply that waits, then the next request",
       big + get,
       false,
       100,
       {{kRead, S::kReadingBody},
        {kServe, S::kWriting},
        {kOpen, S::kWriting},
        {kResume, S::kReadingBody}},
       Next::kDispatch,
       {"HTTP/1.1 200"}},
      {"a reply that waits until the client breaks",
       big,
       false,
       100,
       {{kRead, S::kReadingBody},
        {kServe, S::kWriting},
        {kBreak, S::kWriting},
        {kResume, S::kClosing}},
       Next::kClose,
       {"HTTP/1.1 200"}},
      {"a reply that waits too long",
       big,
       false,
       100,
       {{kRead, S::kReadingBody}, {kServe, S::kWriting}, {kTimeOut, S::kClosing}},
       Next::kClose,
       {"HTTP/1.1 200"}},
      {"the last request",
       "GET /a HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
       false,
       kAny,
       {{kRead, S::kReadingBody}, {kServe, S::kClosing}},
       Next::kClose,
       {"HTTP/1.1 200"}},
      {"a refusal that waits",
       "GET /a HTTP/1.1\r\n\r\n",
       false,
       10,
       {{kRead, S::kClosing}, {kOpen, S::kClosing}, {kResume, S::kClosing}},
       Next::kClose,
       {"HTTP/1.1 400"}},
      {"a body too large",
       "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999999\r\n\r\n",
       false,
       kAny,
       {{kRead, S::kClosing}},
       Next::kClose,
       {"HTTP/1.1 413"}},
      {"an interim reply that waits too long",
       kExpectHead,
       false,
       0,
       {{kRead, S::kContinuing}, {kTimeOut, S::kClosing}},
       Next::kClose,
       {}},
      {"answered by unserved",
       get,
       false,
       kAny,
       {{kRead, S::kReadingBody}, {kUnserved, S::kParked}},
       Next::kPark,
       {"HTTP/1.1 503"}},
      {"the client closes between requests",
       "",
       true,
       kAny,
       {{kRead, S::kClosing}},
       Next::kClose,
       {}},
      {"the client closes mid-head",
       "GET /a HT",
       true,
       kAny,
       {{kRead, S::kClosing}},
       Next::kClose,
       {}},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    peer() = Peer{.in = p.in, .peer_closed = p.peer_closed, .room = p.room};
    auto c = Accept();
    Next next = Next::kPark;
    Clock::time_point now = t0_;
    for (const auto& [step, want] : p.steps) {
      now += 1s;
      switch (step) {
        case kRead:
          next = c->Read(now);
          break;
        case kResume:
          next = c->Resume(now);
          break;
        case kServe:
          next = Serve(*c, now);
          break;
        case kUnserved:
          c->Queue();
          next = c->AnswerUnserved(/*abandoned=*/false, At(now));
          break;
        case kTimeOut:
          c->TimeOut(now);
          next = Next::kClose;
          break;
        case kOpen:
          peer().room = kAny;
          break;
        case kBreak:
          peer().broken = true;
          break;
      }
      ASSERT_EQ(c->state(), want) << "after step " << step;
    }
    EXPECT_EQ(next, p.last);
    std::vector<std::string> replies;
    for (size_t at = peer().out.find("HTTP/1.1 "); at != std::string::npos;
         at = peer().out.find("HTTP/1.1 ", at + 1)) {
      replies.push_back(peer().out.substr(at, 12));
    }
    EXPECT_EQ(replies, p.replies) << peer().out;
  }
}

// A connection makes its socket's calls through SocketIo, its close
// included: once, when it is deleted.
TEST_F(ConnectionTest, ItsSocketIsClosedWithIt) {
  sock_.peers[5] = Peer{.in = "GET /a HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"};
  auto c = std::make_unique<Connection>(shared_, kFirstConnId, /*fd=*/5, "peer:1", t0_);
  ASSERT_EQ(c->Read(t0_), Next::kDispatch);
  EXPECT_EQ(Serve(*c, t0_), Next::kClose);
  EXPECT_TRUE(sock_.closed.empty());
  c.reset();
  EXPECT_EQ(sock_.closed, std::vector<int>{5});
}

// While the server stops, a reply that waits is still sent; an interim
// reply and the reading of a request are not waited for. A request that has
// not run is answered unserved and the connection closes.
TEST_F(ConnectionTest, WhatAStopWaitsFor) {
  struct Case {
    const char* name;
    std::string in;
    size_t room;
    bool serve;  // a thread serves the request before the stop
    S state;
    bool sent_at_stop;
  };
  const std::string big = "GET /" + std::string(500, 'b') + " HTTP/1.1\r\nHost: t\r\n\r\n";
  const Case cases[] = {
      {"a reply waits", big, 100, true, S::kWriting, true},
      {"a refusal waits", "GET /a HTTP/1.1\r\n\r\n", 10, false, S::kClosing, true},
      {"an interim reply waits", kExpectHead, 0, false, S::kContinuing, false},
      {"a head arrives", "GET /a HT", 0, false, S::kReadingHead, false},
      {"idle", "", 0, false, S::kParked, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    peer() = Peer{.in = tc.in, .room = tc.room};
    auto c = Accept();
    Next next = c->Read(t0_);
    if (tc.serve) next = Serve(*c, t0_);
    EXPECT_EQ(next, Next::kPark);
    EXPECT_EQ(c->state(), tc.state);
    EXPECT_EQ(c->Park(t0_).sent_at_stop, tc.sent_at_stop);
  }

  shared_.stopping = true;
  peer() = Peer{.in = "GET /a HTTP/1.1\r\nHost: t\r\n\r\n"};
  auto c = Accept();
  ASSERT_EQ(c->Read(t0_), Next::kDispatch);
  EXPECT_EQ(Serve(*c, t0_), Next::kClose);
  EXPECT_TRUE(peer().out.starts_with("HTTP/1.1 503")) << peer().out;
  EXPECT_NE(peer().out.find("Connection: close"), std::string::npos) << peer().out;
}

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

// A socket whose client takes some bytes and then none, for a thread that
// waits for it while another ends the wait: a wait blocks until the
// sending side is shut (or for its time-out), and says when it begins.
class StalledSocket final : public SocketIo {
 public:
  explicit StalledSocket(size_t room) : room_(room) {}

  ssize_t Recv(int, void* data, size_t size, int) override {
    std::lock_guard<std::mutex> lock(mu_);
    const size_t n = std::min(size, in_.size());
    if (n == 0) {
      errno = EAGAIN;
      return -1;
    }
    std::memcpy(data, in_.data(), n);
    in_.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t Send(int, const iovec* parts, size_t count, int) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (shut_) {
      errno = EPIPE;
      return -1;
    }
    size_t taken = 0;
    for (size_t i = 0; i < count; ++i) taken += parts[i].iov_len;
    taken = std::min(taken, room_);
    room_ -= taken;
    if (taken == 0) {
      errno = EAGAIN;
      return -1;
    }
    return static_cast<ssize_t>(taken);
  }
  int Poll(int, short events, int timeout_ms) override {
    std::unique_lock<std::mutex> lock(mu_);
    if ((events & POLLOUT) == 0) return 0;
    ++waits_;
    cv_.notify_all();
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return shut_; })) {
      return 0;
    }
    return POLLOUT | POLLHUP;
  }
  int Pending(int) override { return 0; }
  int Shutdown(int, int how) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (how != SHUT_RD) shut_ = true;
    cv_.notify_all();
    return 0;
  }
  int Close(int) override { return 0; }

  void Receive(std::string in) {
    std::lock_guard<std::mutex> lock(mu_);
    in_ = std::move(in);
  }
  // Waits until a thread waits for the socket.
  void AwaitWait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return waits_ > 0; });
  }
  int waits() {
    std::lock_guard<std::mutex> lock(mu_);
    return waits_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string in_;
  size_t room_;
  bool shut_ = false;
  int waits_ = 0;
};

// A streamed part waits for its socket until the stop's deadline at most:
// the deadline passing during the wait ends it, and once it has passed a
// part does not wait at all. The handler's write fails, and the connection
// closes. (The write time-out is far longer.)
TEST(ConnectionStop, TheStopsDeadlineEndsAStreamedPartsWait) {
  for (bool passed_before : {false, true}) {
    SCOPED_TRACE(passed_before ? "passed before the wait" : "passes during the wait");
    ServerConfig config = TestConfig();
    config.write_timeout = 1h;
    StalledSocket sock(/*room=*/64);
    Error second_part;
    ServerShared shared(
        config,
        [&](const Context&, ResponseWriter& w, const Request&) {
          (void)w.Write(std::string(1000, 'a'));
          (void)w.Flush();
          second_part = w.Write(std::string(1000, 'b'));
        },
        Context::Background(), sock);
    sock.Receive("GET /stream HTTP/1.1\r\nHost: t\r\n\r\n");
    Connection c(shared, kFirstConnId, 7, "peer:1", Clock::now());
    ASSERT_EQ(c.Read(Clock::now()), Connection::Next::kDispatch);
    c.Queue();
    if (passed_before) shared.stop_passed = true;
    Connection::Next next = Connection::Next::kPark;
    std::thread serving([&] { next = c.Serve(Clock::now); });
    if (!passed_before) {
      sock.AwaitWait();
      shared.stop_passed = true;
      c.EndWaitForStop();
    }
    serving.join();
    EXPECT_EQ(next, Connection::Next::kClose);
    EXPECT_EQ(c.state(), ConnState::kClosing);
    EXPECT_EQ(second_part.Text(), "write: the server's stop ended the wait");
    EXPECT_EQ(sock.waits(), passed_before ? 0 : 1);
  }
}

}  // namespace
}  // namespace mallsvc::platform::httpd
