// A connection's steps without sockets: a fake socket stands in for the
// network (what the peer sent, how much it takes, a write it refuses), and
// time is given. The refusals and a thread's wait for a stalled socket have
// files of their own (connection_refusals_test.cpp,
// connection_write_wait_test.cpp).
#include "platform/httpd/connection.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/httpd/fake_socket_testing.h"
#include "platform/httpd/reactor.h"
#include "platform/httpd/server_state.h"

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;
using S = ConnState;
using Next = Connection::Next;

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

}  // namespace
}  // namespace mallsvc::platform::httpd
