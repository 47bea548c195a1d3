// The HTTP server's time-outs: a request head, a body, an idle keep-alive
// connection and a reply that its client does not take each close their
// connection once their time has passed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/httpd/server.h"
#include "platform/httpd/server_testing.h"
#include "platform/httpd/socket.h"
#include "testing/http_client.h"

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;

// A request head that does not complete in read_header_timeout, and a
// keep-alive connection idle for idle_timeout, are closed.
TEST(Server, HeaderAndIdleTimeOutsCloseConnections) {
  ServerConfig config;
  config.park_after = 10ms;
  // Long enough that a busy machine connects and sends a whole request
  // within them.
  config.read_header_timeout = 1s;
  config.idle_timeout = 1200ms;
  Running s(Echo, config);
  struct Case {
    const char* name;
    std::string request;  // sent whole, answered first when complete
    std::string after;    // sent then
  };
  const Case cases[] = {
      {"nothing sent", "", ""},
      {"half a head", "", "GET /a HT"},
      {"idle after a reply", "GET /b HTTP/1.1\r\nHost: t\r\n\r\n", ""},
      {"half a second head", "GET /c HTTP/1.1\r\nHost: t\r\n\r\n", "GET /d HTTP/1.1\r\nHo"},
  };
  uint64_t closed = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    testenv::Client c(s.addr());
    if (!tc.request.empty()) {
      ASSERT_TRUE(c.Send(tc.request));
      auto r = c.Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
    }
    if (!tc.after.empty()) {
      ASSERT_TRUE(c.Send(tc.after));
    }
    EXPECT_TRUE(c.PeerClosed());
    ++closed;
    ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().timed_out == closed; }));
  }
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().open_connections == 0; }));
}

// A body that does not complete within read_body_timeout of its head is
// answered 408 and its connection closed; so is one whose 100 Continue the
// client took, and one on a connection that served requests before.
TEST(Server, BodyTimeOutClosesConnections) {
  ServerConfig config;
  config.park_after = 10ms;
  config.read_body_timeout = 100ms;
  Running s(Echo, config);
  const std::string post = "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n";
  struct Case {
    const char* name;
    std::string before;  // a whole request, answered first
    std::string part;    // a request whose body never ends
    bool interim = false;
  };
  const Case cases[] = {
      {"head only", "", post + "\r\n"},
      {"half a body", "", post + "\r\nabc"},
      {"after 100 Continue", "", post + "Expect: 100-continue\r\n\r\n", true},
      {"second request", "GET /b HTTP/1.1\r\nHost: t\r\n\r\n", post + "\r\nab"},
  };
  uint64_t closed = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    testenv::Client c(s.addr());
    if (!tc.before.empty()) {
      ASSERT_TRUE(c.Send(tc.before));
      ASSERT_TRUE(c.Read());
    }
    ASSERT_TRUE(c.Send(tc.part));
    if (tc.interim) {
      auto r = c.Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 100);
    }
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 408);
    EXPECT_EQ(r->Header("connection"), "close");
    EXPECT_TRUE(c.PeerClosed());
    ++closed;
    ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().timed_out == closed; }));
  }
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().open_connections == 0; }));
  EXPECT_EQ(s.server().GetStats().request_memory, 0u);
}

// The system's socket calls, but the first write of an interim reply after
// Arm is refused once, as by a socket whose send buffer is full.
class RefusingAnInterimReply final : public SystemCalls {
 public:
  void Arm() { armed_ = true; }
  bool armed() const { return armed_; }

  ssize_t Send(int fd, const iovec* parts, size_t count, int flags) override {
    if (count > 0 &&
        std::string_view(static_cast<const char*>(parts[0].iov_base), parts[0].iov_len)
            .starts_with("HTTP/1.1 100 ") &&
        armed_.exchange(false)) {
      errno = EAGAIN;
      return -1;
    }
    return SystemCalls::Send(fd, parts, count, flags);
  }

 private:
  std::atomic<bool> armed_{false};
};

// An interim "100 Continue" that the socket does not take at once is sent
// once it can be, and then the body is read again: a body that comes is
// served, one that does not is answered 408 after read_body_timeout (the
// write time-out here is far longer).
TEST(Server, AnInterimReplyThatWaitsGoesBackToTheBody) {
  for (bool body_comes : {true, false}) {
    SCOPED_TRACE(body_comes ? "the body comes" : "no body");
    RefusingAnInterimReply io;
    ServerConfig config;
    // A body that comes has all the time it needs, however busy the machine.
    config.read_body_timeout = body_comes ? 1h : 200ms;
    config.write_timeout = 1h;
    Running s(Echo, config, io);
    io.Arm();
    testenv::Client c(s.addr());
    ASSERT_TRUE(
        c.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 100);
    EXPECT_FALSE(io.armed()) << "the interim reply must have been refused once";
    if (body_comes) {
      ASSERT_TRUE(c.Send("hello"));
    } else {
      pollfd answer{c.fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&answer, 1, 20000), 1) << "no answer by the body's time-out";
    }
    r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, body_comes ? 200 : 408);
    if (body_comes) {
      EXPECT_EQ(r->body, "body=hello");
    } else {
      EXPECT_EQ(r->Header("connection"), "close");
      EXPECT_TRUE(c.PeerClosed());
    }
  }
}

// A reply that its client does not take within write_timeout closes the
// connection: one waiting in the reactor (pipelined requests), and a
// streamed one whose handler waits to send its next part.
TEST(Server, WriteTimeOutClosesConnections) {
  constexpr size_t kRequests = 300;
  std::atomic<int> stream_failed{0};
  ServerConfig config;
  config.write_timeout = 200ms;
  Running s(
      [&](const Context& ctx, ResponseWriter& w, const Request& r) {
        if (r.path != "/endless") return Numbered(ctx, w, r);
        const std::string part(64 * 1024, 'e');
        for (int i = 0; i < 1024; ++i) {
          if (w.Write(part) || w.Flush()) {
            stream_failed.fetch_add(1);
            return;
          }
        }
      },
      config);

  std::vector<testenv::Client> deaf = DeafClients(s.addr(), 1, kRequests);
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().timed_out == 1; }));
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().open_connections == 0; }));
  size_t answers = 0;
  while (deaf[0].Read()) ++answers;
  EXPECT_LT(answers, kRequests) << "the connection must end before its answers";

  testenv::Client streamed(s.addr(), /*receive_buffer=*/16384);
  ASSERT_TRUE(streamed.Send("GET /endless HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return stream_failed.load() == 1; }))
      << "a streamed part must not wait for ever";
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().open_connections == 0; }));
  // The server goes on serving others.
  auto r = testenv::Get(s.addr(), "/n/next");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, NumberedBody("next"));
}

// Reads from `fd` at about `rate` bytes a second until the peer closes or,
// when `stop_after` is given, until that many bytes have come; gives what
// came.
std::string ReadSteadily(int fd, size_t rate, size_t stop_after = std::string::npos) {
  std::string got;
  const auto start = std::chrono::steady_clock::now();
  char chunk[16384];
  while (got.size() < stop_after) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
    std::this_thread::sleep_until(start + std::chrono::microseconds(got.size() * 1000000 / rate));
  }
  return got;
}

// The write time-out is the client's idleness: a client that reads a reply
// far larger than the socket holds, slowly but steadily, gets all of it
// however long it takes; one that stops reading is cut. Both for a reply
// that waits in the reactor and for a streamed one whose parts wait in the
// handler's thread.
TEST(Server, WriteTimeOutCutsStoppedReadersNotSlowOnes) {
  constexpr size_t kBody = 4 << 20;
  constexpr size_t kRate = 1 << 20;  // bytes a second: four seconds for the body
  const std::string body(kBody, 'r');
  ServerConfig config;
  // The steady reader takes a piece every 16 ms; a busy machine that stops
  // it for a second must not make it a stopped one.
  config.write_timeout = 5s;
  Running s(
      [&](const Context&, ResponseWriter& w, const Request& r) {
        if (r.path == "/whole") {
          (void)w.Write(body);
          return;
        }
        w.Header().Set("Content-Length", std::to_string(kBody));
        for (size_t at = 0; at < kBody; at += 64 << 10) {
          if (w.Write(std::string_view(body).substr(at, 64 << 10)) || w.Flush()) return;
        }
      },
      config);
  struct Case {
    const char* path;
    bool stops;
  };
  const Case cases[] = {
      {"/whole", false}, {"/streamed", false}, {"/whole", true}, {"/streamed", true}};
  uint64_t timed_out = 0;
  for (const Case& tc : cases) {
    const bool whole = std::string_view(tc.path) == "/whole";
    SCOPED_TRACE(std::string(tc.path) + (tc.stops ? ", reader stops" : ", steady reader"));
    testenv::Client c(s.addr(), /*receive_buffer=*/16384);
    ASSERT_TRUE(c.Send("GET " + std::string(tc.path) +
                       " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    if (tc.stops) {
      ASSERT_GE(ReadSteadily(c.fd(), kRate, kBody / 4).size(), kBody / 4);
      // The reactor times out a reply that waits with it; a streamed part
      // fails in its handler, which then ends the connection.
      if (whole) ++timed_out;
      ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().open_connections == 0; }));
      EXPECT_EQ(s.server().GetStats().timed_out, timed_out);
      EXPECT_LT(ReadSteadily(c.fd(), 64 << 20).size(), kBody) << "the reply must be cut";
      continue;
    }
    const std::string got = ReadSteadily(c.fd(), kRate);
    const size_t head = got.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(got.size() - head - 4, kBody) << "the whole reply must come";
    EXPECT_EQ(s.server().GetStats().timed_out, timed_out);
  }
}

}  // namespace
}  // namespace mallsvc::platform::httpd
