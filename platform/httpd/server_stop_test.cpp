// The HTTP server's stop: what happens to idle, queued, incomplete, running
// and slow-reading connections, and the slot of a thread that ends.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/httpd/refusal.h"
#include "platform/httpd/server.h"
#include "platform/httpd/server_testing.h"
#include "testing/gate.h"
#include "testing/http_client.h"
#include "testing/matchers.h"

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;
using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::AnyOf;

// Releases `gate` once it goes, also when an assertion fails.
struct ReleaseGate {
  testenv::Gate& gate;
  ~ReleaseGate() { gate.Release(); }
};

// A stop sends the replies that were finished before it and wait for their
// clients, as it sends those finished after it: each client that reads gets
// its waiting replies whole and in order, then its next request, not run, is
// answered 503 ("Connection: close") and the connection closes. A request
// that ran as the stop began ends the connection with its own answer instead
// ("Connection: close" there). A busy request whose reply is larger than the
// socket takes sends all of it.
TEST(Server, AStopSendsRepliesThatWait) {
  constexpr size_t kClients = 20;
  constexpr size_t kRequests = 300;
  const std::string big(8 << 20, 'b');
  testenv::Gate gate;
  Running s([&](const Context& ctx, ResponseWriter& w, const Request& r) {
    if (r.path != "/big") return Numbered(ctx, w, r);
    gate.Pass();
    (void)w.Write(big);
  });
  std::vector<testenv::Client> deaf = DeafClients(s.addr(), kClients, kRequests);
  ASSERT_TRUE(WaitFor([&] { return AllWaitToWrite(s.server(), kClients); }));
  testenv::Client busy(s.addr());
  ASSERT_TRUE(busy.Send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n"));
  gate.WaitEntered();
  std::thread stopper([&] {
    Error err = s.Stop(std::chrono::steady_clock::now() + 20s);
    EXPECT_THAT(err, IsOk());
  });
  for (size_t k = 0; k < deaf.size(); ++k) {
    SCOPED_TRACE(k);
    size_t answers = 0;
    bool ended = false;  // by a 503 or by an answer that says it is the last
    while (auto r = deaf[k].Read()) {
      if (r->status == 503) {
        ended = true;
        EXPECT_EQ(r->Header("connection"), "close");
        EXPECT_TRUE(deaf[k].PeerClosed()) << "nothing after the 503";
        break;
      }
      ASSERT_EQ(r->body, NumberedBody(std::to_string(answers))) << "answer " << answers;
      ++answers;
      if (r->Header("connection") == "close") {
        ended = true;
        EXPECT_TRUE(deaf[k].PeerClosed()) << "nothing after the last answer";
        break;
      }
    }
    EXPECT_TRUE(ended) << "the waiting replies must come whole, and then the connection's end";
    EXPECT_LT(answers, kRequests) << "requests after the stop are not run";
  }
  gate.Release();
  auto r = busy.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), big.size());
  EXPECT_EQ(r->Header("connection"), "close");
  EXPECT_TRUE(busy.PeerClosed());
  stopper.join();
  EXPECT_THAT(s.serve_err(), IsOk());
}

// A reply that waits holds the stop up to its deadline at most: a client
// that does not read is closed then (the write time-out is far longer).
TEST(Server, AStopSendsWaitingRepliesUntilItsDeadline) {
  ServerConfig config;
  config.write_timeout = 1h;
  Running s(Numbered, config);
  std::vector<testenv::Client> deaf = DeafClients(s.addr(), 1, 300);
  ASSERT_TRUE(WaitFor([&] { return AllWaitToWrite(s.server(), 1); }));
  // The connection closes at the deadline, just when the stop gives up: the
  // stop may see it close first, and then says nothing.
  EXPECT_THAT(s.Stop(std::chrono::steady_clock::now() + 200ms),
              AnyOf(IsOk(), HasErrorText("context deadline exceeded")));
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().open_connections == 0; }))
      << "closed by the reactor once the stop's deadline passed";
  size_t answers = 0;
  while (deaf[0].Read()) ++answers;
  EXPECT_LT(answers, 300u);
}

// A streamed part that waits for a client that does not read holds the stop
// up to its deadline at most: the wait ends then (the write time-out is far
// longer), the handler's write fails and the connection closes.
TEST(Server, AStopEndsAStreamedPartsWaitAtItsDeadline) {
  ServerConfig config;
  config.write_timeout = 1h;
  testenv::Gate gate;
  std::atomic<bool> failed{false};
  Running s(
      [&](const Context&, ResponseWriter& w, const Request&) {
        gate.Pass();
        const std::string part(1 << 20, 'p');
        for (int i = 0; i < 64; ++i) {
          if (w.Write(part) || w.Flush()) {
            failed = true;
            return;
          }
        }
      },
      config);
  testenv::Client deaf(s.addr(), /*receive_buffer=*/16384);
  ASSERT_TRUE(deaf.Send("GET /stream HTTP/1.1\r\nHost: t\r\n\r\n"));
  gate.WaitEntered();
  gate.Release();
  EXPECT_THAT(s.Stop(std::chrono::steady_clock::now() + 200ms),
              HasErrorText("context deadline exceeded"));
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().open_connections == 0; }))
      << "the wait ended at the stop's deadline";
  EXPECT_TRUE(failed);
}

TEST(Server, ShutdownClosesIdleAndFinishesBusy) {
  testenv::Gate gate;
  ServerConfig config;
  config.park_after = 20ms;
  Running s(
      [&](const Context&, ResponseWriter& w, const Request& r) {
        if (r.path == "/slow") {
          gate.Pass();
        }
        (void)w.Write("done");
      },
      config);
  testenv::Client parked(s.addr());
  ASSERT_TRUE(parked.Send("GET /x HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(parked.Read());
  while (s.server().GetStats().parked_connections < 1) std::this_thread::sleep_for(5ms);
  testenv::Client waiting(s.addr());  // connected, no request yet
  testenv::Client busy(s.addr());
  ASSERT_TRUE(busy.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  gate.WaitEntered();
  std::thread stopper([&] {
    Error err = s.Stop(std::chrono::steady_clock::now() + 30s);
    EXPECT_THAT(err, IsOk());
  });
  EXPECT_TRUE(parked.PeerClosed());
  EXPECT_TRUE(waiting.PeerClosed());
  gate.Release();
  auto r = busy.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "done");
  EXPECT_EQ(r->Header("connection"), "close");
  EXPECT_TRUE(busy.PeerClosed());
  stopper.join();
  EXPECT_THAT(s.serve_err(), IsOk());
  EXPECT_FALSE(testenv::Client(s.addr()).connected()) << "the listener must be closed";
}

TEST(Server, ShutdownGivesUpAtTheDeadline) {
  testenv::Gate gate;
  std::atomic<bool> left{false};  // the handler is past the gate: the stop does not wait for it
  Running s([&](const Context&, ResponseWriter& w, const Request&) {
    gate.Pass();
    left = true;
  });
  testenv::Client busy(s.addr());
  ASSERT_TRUE(busy.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  gate.WaitEntered();
  Error err = s.Stop(std::chrono::steady_clock::now() + 50ms);
  EXPECT_EQ(err.Text(), "context deadline exceeded");
  // Its reply not begun, the request is answered at the deadline, while its
  // handler still runs: a process that ends now leaves no client without a
  // word. The handler's own reply is dropped; the connection ends.
  auto r = busy.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->Header("connection"), "close");
  gate.Release();
  EXPECT_TRUE(busy.PeerClosed());
  // The gate lives in this frame: the handler must be done with it first.
  const auto hang = std::chrono::steady_clock::now() + 10s;
  while (!left && std::chrono::steady_clock::now() < hang) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(left);
}

// A stop answers the requests waiting for a thread at once (503, "Connection:
// close", their handler never runs), answers a request whose body is still
// arriving and one whose head is 503 at its grace's end, goes on cancelling a
// running request whose client leaves, and ends as soon as the last running
// request is done.
TEST(Server, StopAnswersQueuedAndIncomplete) {
  constexpr size_t kQueued = 5;
  testenv::Gate gate;
  std::mutex mu;
  std::multiset<std::string> ran;
  std::atomic<bool> watch_done{false};
  ServerConfig config;
  config.max_running_requests = 2;
  config.park_after = 20ms;
  Running s(
      [&](const Context& ctx, ResponseWriter& w, const Request& r) {
        {
          std::lock_guard<std::mutex> lock(mu);
          ran.insert(r.path);
        }
        if (r.path == "/held") gate.Pass();
        if (r.path == "/watch") {
          while (!ctx.Done()) std::this_thread::sleep_for(1ms);
          watch_done = true;
        }
        (void)w.Write("ran " + r.path);
      },
      config);
  ReleaseGate release{gate};

  testenv::Client held(s.addr()), watch(s.addr());
  ASSERT_TRUE(held.Send("GET /held HTTP/1.1\r\nHost: t\r\n\r\n"));
  gate.WaitEntered();
  ASSERT_TRUE(watch.Send("GET /watch HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().running == 2; }));
  std::vector<testenv::Client> queued;
  for (size_t i = 0; i < kQueued; ++i) {
    queued.emplace_back(s.addr());
    ASSERT_TRUE(queued.back().Send("GET /queued HTTP/1.1\r\nHost: t\r\n\r\n"));
  }
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().queued == kQueued; }));
  testenv::Client half_body(s.addr()), half_head(s.addr());
  ASSERT_TRUE(half_body.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc"));
  ASSERT_TRUE(half_head.Send("GET /h HTTP/1.1\r\nHost: t\r\nX: "));
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().parked_connections == 2; }));

  Error stop_err;
  std::thread stopper([&] { stop_err = s.Stop(std::chrono::steady_clock::now() + 60s); });
  // Answered while the handler of /held is still held.
  for (auto& c : queued) {
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->Header("connection"), "close");
    EXPECT_TRUE(c.PeerClosed());
  }
  for (testenv::Client* c : {&half_body, &half_head}) {
    auto r = c->Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->Header("connection"), "close");
    EXPECT_TRUE(c->PeerClosed());
  }
  // The reactor still sees a client leave.
  ::shutdown(watch.fd(), SHUT_RDWR);
  ASSERT_TRUE(WaitFor([&] { return watch_done.load(); }));

  gate.Release();
  auto r = held.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ran /held");
  EXPECT_EQ(r->Header("connection"), "close");
  stopper.join();
  EXPECT_THAT(stop_err, IsOk()) << "the stop ends with the last running request: ";
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(ran, (std::multiset<std::string>{"/held", "/watch"}));
}

// The server's record of its refusals, for a test.
struct Told {
  std::mutex mu;
  std::vector<Refusal> refusals;

  RefusalObserver Observer() {
    return [this](Refusal r, std::string_view) {
      std::lock_guard<std::mutex> lock(mu);
      refusals.push_back(r);
    };
  }
  std::vector<Refusal> Get() {
    std::lock_guard<std::mutex> lock(mu);
    return refusals;
  }
};

// Connections that wait for a request when the stop comes, whether parked or
// held by a thread that waits for their next request, are still read for the
// stop's grace: a request that arrives on an idle connection, on a new one or
// to complete one half sent is answered 503 with "Connection: close" and never
// run, and its connection closes; a running request ends with its own answer;
// the stop ends with the last of them, long before its grace would.
TEST(Server, AStopAnswersRequestsThatArriveWithinItsGrace) {
  for (bool in_thread : {false, true}) {
    SCOPED_TRACE(in_thread ? "an idle connection held by its thread" : "idle connections parked");
    testenv::Gate gate;
    std::mutex mu;
    std::vector<std::string> ran;
    Told told;
    ServerConfig config;
    config.park_after = in_thread ? 1h : 20ms;
    config.stop_grace = 1h;  // up to the stop's deadline
    config.on_refusal = told.Observer();
    Running s(
        [&](const Context&, ResponseWriter& w, const Request& r) {
          {
            std::lock_guard<std::mutex> lock(mu);
            ran.push_back(r.path);
          }
          if (r.path == "/held") gate.Pass();
          (void)w.Write("ran " + r.path);
        },
        config);
    ReleaseGate release{gate};

    testenv::Client idle(s.addr()), half(s.addr()), fresh(s.addr()), held(s.addr());
    ASSERT_TRUE(idle.Send("GET /a HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto first = idle.Read();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->keep_alive);
    ASSERT_TRUE(half.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nab"));
    ASSERT_TRUE(held.Send("GET /held HTTP/1.1\r\nHost: t\r\n\r\n"));
    gate.WaitEntered();
    // half and fresh wait in the reactor, idle too or in its thread.
    ASSERT_TRUE(WaitFor([&] {
      const Server::Stats st = s.server().GetStats();
      return st.parked_connections == (in_thread ? 2u : 3u) &&
             st.threads - st.idle_threads == (in_thread ? 2u : 1u);
    }));

    Error stop_err;
    std::thread stopper([&] { stop_err = s.Stop(std::chrono::steady_clock::now() + 60s); });
    ASSERT_TRUE(WaitFor([&] { return s.server().Stopping(); }));
    ASSERT_TRUE(idle.Send("POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nhi"));
    ASSERT_TRUE(half.Send("cd"));
    ASSERT_TRUE(fresh.Send("GET /c HTTP/1.1\r\nHost: t\r\n\r\n"));
    for (testenv::Client* c : {&idle, &half, &fresh}) {
      auto r = c->Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 503);
      EXPECT_EQ(r->body, "503 Service Unavailable\n");
      EXPECT_EQ(r->Header("connection"), "close");
      EXPECT_TRUE(c->PeerClosed());
    }
    gate.Release();
    auto r = held.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ran /held");
    EXPECT_EQ(r->Header("connection"), "close");
    EXPECT_TRUE(held.PeerClosed());
    stopper.join();
    EXPECT_THAT(stop_err, IsOk());
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(ran, (std::vector<std::string>{"/a", "/held"}));
    EXPECT_EQ(told.Get(), std::vector<Refusal>(3, Refusal::kStopping));
  }
}

// At the stop's grace's end an idle connection closes without a word,
// whether parked or held by a thread that waits for its next request, a new
// one that sent nothing too, and a request whose head has not fully arrived
// is answered 503; the stop then ends, before its deadline.
TEST(Server, TheStopsGraceEndsWaitsForRequests) {
  for (bool in_thread : {false, true}) {
    SCOPED_TRACE(in_thread ? "an idle connection held by its thread" : "idle connections parked");
    Told told;
    ServerConfig config;
    config.park_after = in_thread ? 1h : 20ms;
    config.stop_grace = 50ms;
    config.on_refusal = told.Observer();
    Running s(Echo, config);
    testenv::Client idle(s.addr()), fresh(s.addr()), half(s.addr());
    ASSERT_TRUE(idle.Send("GET /a HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(idle.Read());
    ASSERT_TRUE(half.Send("GET /h HTTP/1.1\r\nHost: t\r\nX: "));
    ASSERT_TRUE(WaitFor([&] {
      const Server::Stats st = s.server().GetStats();
      return st.parked_connections == (in_thread ? 2u : 3u) &&
             st.threads - st.idle_threads == (in_thread ? 1u : 0u);
    }));
    EXPECT_THAT(s.Stop(std::chrono::steady_clock::now() + 60s), IsOk());
    EXPECT_FALSE(idle.Read());
    EXPECT_FALSE(fresh.Read());
    auto r = half.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->Header("connection"), "close");
    EXPECT_TRUE(half.PeerClosed());
    EXPECT_EQ(told.Get(), std::vector<Refusal>{Refusal::kStopping});
  }
}

// The system's socket calls, but the first read of all waits at `gate`: the
// accept loop reads a new connection's first request itself, so it waits
// there and what connects meanwhile stays in the listener's backlog.
class FirstReadWaits final : public SystemCalls {
 public:
  explicit FirstReadWaits(testenv::Gate& gate) : gate_(gate) {}
  ssize_t Recv(int fd, void* data, size_t size, int flags) override {
    if (!first_done_.exchange(true)) gate_.Pass();
    return SystemCalls::Recv(fd, data, size, flags);
  }

 private:
  testenv::Gate& gate_;
  std::atomic<bool> first_done_{false};
};

// Connections that the listener holds in its backlog when the stop comes are
// accepted and read as idle ones are in the grace: each request is answered
// 503 with "Connection: close", not run, and none is reset unanswered as the
// listener closes. A connect after the stop is not taken.
TEST(Server, AStopAnswersTheConnectionsInTheListenersBacklog) {
  constexpr size_t kQueued = 20;
  testenv::Gate gate;
  FirstReadWaits io(gate);
  std::atomic<int> ran{0};
  Told told;
  ServerConfig config;
  config.on_refusal = told.Observer();
  Running s(
      [&](const Context&, ResponseWriter& w, const Request&) {
        ++ran;
        (void)w.Write("ran");
      },
      config, io);
  ReleaseGate release{gate};
  testenv::Client first(s.addr());
  ASSERT_TRUE(first.Send("GET /first HTTP/1.1\r\nHost: t\r\n\r\n"));
  gate.WaitEntered();
  std::vector<testenv::Client> queued;
  for (size_t k = 0; k < kQueued; ++k) {
    queued.emplace_back(s.addr());
    ASSERT_TRUE(queued.back().connected());
    ASSERT_TRUE(queued.back().Send("GET /q" + std::to_string(k) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
  }
  Error stop_err;
  std::thread stopper([&] { stop_err = s.Stop(std::chrono::steady_clock::now() + 60s); });
  EXPECT_TRUE(WaitFor([&] { return s.server().Stopping(); }));
  gate.Release();
  std::vector<testenv::Client*> clients{&first};
  for (testenv::Client& c : queued) clients.push_back(&c);
  for (size_t k = 0; k < clients.size(); ++k) {
    SCOPED_TRACE(k);
    auto r = clients[k]->Read();
    if (!r) {
      ADD_FAILURE() << "a request in the backlog must be answered";
      continue;
    }
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->Header("connection"), "close");
    EXPECT_TRUE(clients[k]->PeerClosed());
  }
  stopper.join();
  EXPECT_THAT(stop_err, IsOk());
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(told.Get(), std::vector<Refusal>(kQueued + 1, Refusal::kStopping));
  EXPECT_FALSE(testenv::Client(s.addr()).connected());
}

// Clients that send each request as soon as the last reply came, and
// connect again at once after a reply that says "Connection: close", as
// every reply after the stop does: across the stop each request that was
// sent gets a whole answer (its own, or 503), and every connect after the
// stop is either answered so or refused.
TEST(Server, AStopUnderLoadLeavesNoRequestUnanswered) {
  constexpr int kClients = 32;
  ServerConfig config;
  // A client that a busy machine holds up past a 1 s grace before its next
  // request would meet its idle connection closed: the grace lasts until
  // the stop's deadline here, and every connection ends with an answer.
  config.stop_grace = 1h;
  Running s(Echo, config);
  std::atomic<int> sent{0}, lost{0}, refused_by_stop{0};
  std::vector<std::thread> clients;
  for (int k = 0; k < kClients; ++k) {
    clients.emplace_back([&] {
      for (;;) {
        testenv::Client c(s.addr());
        if (!c.connected()) return;  // refused: the listener has closed
        for (;;) {
          ++sent;
          if (!c.Send("GET /x HTTP/1.1\r\nHost: t\r\n\r\n")) {
            ++lost;  // no connection ends under a request unless it was read
            return;
          }
          auto r = c.Read();
          if (!r) {
            ++lost;
            return;
          }
          if (r->status == 503) ++refused_by_stop;
          if (!r->keep_alive) break;
        }
      }
    });
  }
  ASSERT_TRUE(WaitFor([&] { return sent.load() > 1000; }));
  EXPECT_THAT(s.Stop(std::chrono::steady_clock::now() + 60s), IsOk());
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(lost.load(), 0) << "of " << sent.load() << " sent, " << refused_by_stop.load()
                            << " answered 503";
}

// A thread that ends gives its slot back under the lock under which it found
// the queue empty: a request that comes just then starts a thread instead of
// waiting in the queue for one that no longer comes (which would be
// answered 503 after max_queue_wait).
TEST(Server, AnEndingThreadLeavesNoRequestWaiting) {
  constexpr int kClients = 4;
  constexpr int kRequests = 150;
  ServerConfig config;
  config.max_running_requests = 1;
  config.max_idle_threads = 0;  // every thread ends after its request
  config.max_queue_wait = 5s;
  Running s(Echo, config);
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int k = 0; k < kClients; ++k) {
    clients.emplace_back([&] {
      for (int i = 0; i < kRequests; ++i) {
        auto r = testenv::Get(s.addr(), "/" + std::to_string(i));
        if (!r || r->status != 200) failed.fetch_add(1);
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(s.server().GetStats().queue_timeouts, 0u);
}

}  // namespace
}  // namespace mallsvc::platform::httpd
