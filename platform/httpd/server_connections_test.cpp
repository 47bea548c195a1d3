#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/httpd/refusal.h"
#include "platform/httpd/server.h"
#include "platform/httpd/server_testing.h"
#include "testing/gate.h"
#include "testing/http_client.h"

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Server, QuietConnectionsAreParkedAndServedAgain) {
  ServerConfig config;
  config.park_after = 20ms;
  Running s(Echo, config);
  std::vector<testenv::Client> clients;
  for (int i = 0; i < 20; ++i) {
    clients.emplace_back(s.addr());
    ASSERT_TRUE(clients.back().Send("GET /first HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(clients.back().Read());
  }
  // A thread goes back to the cache just after its connection is parked.
  ASSERT_TRUE(WaitFor([&] { return AllParked(s.server(), clients.size()); }))
      << "parked connections must hold no thread";

  for (auto& c : clients) {
    ASSERT_TRUE(c.Send("GET /again HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Header("x-path"), "/again");
  }
}

TEST(Server, RequestsArrivingInPiecesHoldNoThread) {
  ServerConfig config;
  config.max_idle_threads = 2;
  Running s(Echo, config);
  struct Case {
    std::vector<std::string> pieces;
    std::string body;  // echoed
  };
  const Case cases[] = {
      {{"GET /a HT", "TP/1.1\r\nHo", "st: t\r\n", "\r\n"}, ""},
      {{"POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: 6\r\n\r\nab", "cd", "ef"}, "abcdef"},
      {{"PUT /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nxy\r", "\n1\r\n",
        "z\r\n0\r\n\r\n"},
       "xyz"},
      {{"POST /d HTTP/1.1\r\nHost: t\r\nContent-Length: 40000\r\n\r\n" + std::string(30000, 'q'),
        std::string(10000, 'r')},
       std::string(30000, 'q') + std::string(10000, 'r')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces[0].substr(0, 8));
    testenv::Client client(s.addr());
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      ASSERT_TRUE(client.Send(c.pieces[i]));
      if (i + 1 < c.pieces.size()) {
        ASSERT_TRUE(WaitFor([&] { return AllParked(s.server(), 1); }))
            << "a request still arriving must wait without a thread";
      }
    }
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "body=" + c.body);
    EXPECT_TRUE(r->keep_alive);
    // The connection goes on with a next, whole request.
    ASSERT_TRUE(client.Send("GET /next HTTP/1.1\r\nHost: t\r\n\r\n"));
    r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Header("x-path"), "/next");
  }
  EXPECT_EQ(s.server().GetStats().request_memory, 0u);
}

// Clients that send request heads a line at a time and bodies they never
// finish cost no thread, and the bodies only the memory budget; a normal
// client is served meanwhile.
TEST(Server, HostileClientsCostBoundedThreadsAndMemory) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  constexpr size_t kSlowHeads = 300;
  constexpr size_t kBigBodies = 40;
  constexpr size_t kBudget = 8 << 20;
  constexpr size_t kDeclared = 2 << 20;
  ServerConfig config;
  config.max_idle_threads = 4;
  config.max_request_memory = kBudget;
  Running s(Echo, config);
  auto normal_client_is_served = [&] {
    auto get = testenv::Get(s.addr(), "/normal");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    testenv::Client post(s.addr());
    ASSERT_TRUE(post.Send("POST /form HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello"));
    auto r = post.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "body=hello");
  };
  normal_client_is_served();
  ASSERT_TRUE(WaitFor([&] { return AllParked(s.server(), 0); }));
  const size_t threads_before = ProcessThreads();
  const size_t resident_before = ResidentBytes();
  auto expect_bounded = [&](size_t open) {
    ASSERT_TRUE(WaitFor([&] { return AllParked(s.server(), open); }));
    Server::Stats st = s.server().GetStats();
    EXPECT_LE(st.threads, config.max_idle_threads);
    // Threads that left the server may take a moment to end.
    EXPECT_TRUE(WaitFor([&] {
      return ProcessThreads() <= threads_before + config.max_idle_threads;
    })) << ProcessThreads()
        << " threads";
    EXPECT_LE(st.request_memory, kBudget);
  };

  // Heads a line at a time.
  std::vector<testenv::Client> slow;
  for (size_t i = 0; i < kSlowHeads; ++i) {
    slow.emplace_back(s.addr());
    ASSERT_TRUE(slow.back().Send("GET /slow HTTP/1.1\r\nHost: t\r\n"));
  }
  for (int line = 0; line < 3; ++line) {
    expect_bounded(kSlowHeads);
    for (auto& c : slow) ASSERT_TRUE(c.Send("X-Line: " + std::to_string(line) + "\r\n"));
  }
  expect_bounded(kSlowHeads);
  normal_client_is_served();

  // Large bodies that never end: those beyond the budget are refused.
  const std::string head =
      "POST /big HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(kDeclared) + "\r\n\r\n";
  const std::string part(kDeclared * 3 / 4, 'b');
  std::vector<testenv::Client> big;
  size_t admitted = 0;
  for (size_t i = 0; i < kBigBodies; ++i) {
    const Server::Stats before = s.server().GetStats();
    big.emplace_back(s.addr());
    (void)big.back().Send(head + part);  // fails once the server refused it
    ASSERT_TRUE(WaitFor([&] {
      Server::Stats now = s.server().GetStats();
      if (now.request_memory >= before.request_memory + kDeclared / 2) {
        ++admitted;
        return true;
      }
      return now.over_budget == before.over_budget + 1;
    }));
  }
  EXPECT_EQ(admitted, kBudget / kDeclared) << "the budget takes this many bodies";
  expect_bounded(kSlowHeads + admitted);
  // Under a sanitizer resident memory also holds its shadow and quarantine.
  if (!kSanitized) {
    const size_t resident_growth = ResidentBytes() - resident_before;
    EXPECT_LT(resident_growth, kBudget + (16 << 20))
        << "without a budget the bodies alone would hold " << kBigBodies * part.size();
  }
  normal_client_is_served();

  // A body that does not fit now is answered 503 at once.
  testenv::Client refused(s.addr());
  ASSERT_TRUE(refused.Send(head));
  auto r = refused.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_TRUE(refused.PeerClosed());

  // Memory freed is taken again.
  big.clear();
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().request_memory == 0; }));
  testenv::Client whole(s.addr());
  ASSERT_TRUE(whole.Send(head + std::string(kDeclared, 'w')));
  r = whole.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), 5 + kDeclared);
}

// A client whose answers its socket does not take holds no thread while the
// rest waits; the answers arrive whole and in order once it reads.
TEST(Server, ClientsThatDoNotReadHoldNoThread) {
  constexpr size_t kClients = 50;
  constexpr size_t kRequests = 300;
  ServerConfig config;
  config.max_idle_threads = 4;
  Running s(Numbered, config);
  std::vector<testenv::Client> deaf = DeafClients(s.addr(), kClients, kRequests);
  ASSERT_TRUE(WaitFor([&] { return AllWaitToWrite(s.server(), kClients); }))
      << s.server().GetStats().threads << " threads for " << kClients << " clients";
  EXPECT_LE(s.server().GetStats().threads, config.max_idle_threads);

  auto normal = testenv::Get(s.addr(), "/n/normal");
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->body, NumberedBody("normal"));

  for (size_t k = 0; k < deaf.size(); ++k) {
    SCOPED_TRACE(k);
    ExpectNumberedAnswers(deaf[k], kRequests);
    // The connection goes on.
    ASSERT_TRUE(deaf[k].Send("GET /n/next HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto r = deaf[k].Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, NumberedBody("next"));
  }
  ASSERT_TRUE(WaitFor([&] { return AllParked(s.server(), kClients); }));
  EXPECT_EQ(s.server().GetStats().parked_writing, 0u);
}

// A reply that waits for its client keeps its framing, and what follows it
// comes after it: the last reply before the connection closes, a streamed
// one, a reply to HEAD, an answer to a malformed request.
TEST(Server, WaitingRepliesKeepOrderAndFraming) {
  constexpr size_t kRequests = 300;
  Running s(Numbered);
  struct Case {
    std::string last;
    int status;
    std::string body;
    bool head = false;
    bool closes = false;
    bool then_bad = false;  // a malformed request follows: answered 400, then closed
  };
  const Case cases[] = {
      {"GET /n/last HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", 200, NumberedBody("last"),
       false, true},
      {"GET /n/last HTTP/1.0\r\n\r\n", 200, NumberedBody("last"), false, true},
      {"GET /stream HTTP/1.1\r\nHost: t\r\n\r\n", 200, kStreamed},
      {"HEAD /n/last HTTP/1.1\r\nHost: t\r\n\r\n", 200, "", true},
      {"GET /n/last HTTP/1.1\r\n\r\n", 400, "400 Bad Request: missing required Host header", false,
       true},
      {"GET /n/last HTTP/1.1\r\nHost: t\r\n\r\n\x01junk\r\n\r\n", 200, NumberedBody("last"), false,
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    auto clients = DeafClients(s.addr(), 1, kRequests, c.last);
    testenv::Client& client = clients[0];
    ASSERT_TRUE(WaitFor([&] { return AllWaitToWrite(s.server(), 1); }));
    ExpectNumberedAnswers(client, kRequests);
    auto r = client.Read(c.head);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    if (c.head) {
      EXPECT_EQ(r->Header("content-length"), std::to_string(kNumberedBody));
    }
    if (c.then_bad) {
      r = client.Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 400);
    }
    if (c.closes) {
      EXPECT_TRUE(client.PeerClosed());
      continue;
    }
    ASSERT_TRUE(client.Send("GET /n/next HTTP/1.1\r\nHost: t\r\n\r\n"));
    r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, NumberedBody("next"));
  }
}

// Clients that ask large replies and do not read hold at most the request
// memory budget and no thread (the reply rule, reply_room.h): the reply
// that lacks room takes that of the one whose client has stalled, whose
// connection closes. With two threads,
// too few for either to wait for room, both stay free, and a client that
// reads gets its whole reply meanwhile.
TEST(Server, ClientsThatStopReadingHoldTheBudgetAndNoThread) {
  constexpr size_t kBudget = 1 << 20;
  constexpr size_t kReply = 768 << 10;  // one waits within the budget, not two
  constexpr size_t kDeaf = 8;
  ServerConfig config;
  config.max_request_memory = kBudget;
  config.max_running_requests = 2;
  config.reply_stall = 100ms;
  std::atomic<int> reply_memory{0};
  config.on_refusal = [&](Refusal r, std::string_view) {
    if (r == Refusal::kReplyMemory) reply_memory.fetch_add(1);
  };
  Running s([](const Context&, ResponseWriter& w,
               const Request&) { (void)w.Write(std::string(kReply, 'r')); },
            config);
  std::vector<testenv::Client> deaf;
  for (size_t k = 0; k < kDeaf; ++k) {
    SCOPED_TRACE(k);
    if (k > 0) std::this_thread::sleep_for(2 * config.reply_stall);  // the one before stalls
    deaf.emplace_back(s.addr(), /*receive_buffer=*/16384);
    ASSERT_TRUE(deaf.back().Send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n"));
    // The one before gave its room up; no thread waits (the figures checked
    // below are those of that moment).
    Server::Stats st;
    ASSERT_TRUE(WaitFor([&] {
      st = s.server().GetStats();
      return st.replies_dropped == k && AllWaitToWrite(st, 1);
    })) << st.replies_dropped
        << " dropped, " << st.parked_writing << " parked, " << st.threads - st.idle_threads
        << " threads busy";
    EXPECT_GT(st.request_memory, 0u);
    EXPECT_LE(st.request_memory, kBudget);
  }
  EXPECT_EQ(reply_memory.load(), static_cast<int>(kDeaf - 1));

  std::this_thread::sleep_for(2 * config.reply_stall);
  auto r = testenv::Get(s.addr(), "/read");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), kReply) << "a client that reads gets all of its reply";

  for (size_t k = 0; k + 1 < kDeaf; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(deaf[k].Read()) << "the reply was cut";
  }
  deaf.clear();
  EXPECT_TRUE(WaitFor([&] { return s.server().GetStats().request_memory == 0; }));
}

// A client that goes away before its reply cancels its request's context,
// and nothing more is written for that request: also a client that only
// shuts down its sending side, which could still read.
TEST(Server, ClientLeavingCancelsItsRequest) {
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0, saw_done = 0;
  auto handler = [&](const Context& ctx, ResponseWriter& w, const Request& r) {
    if (r.path != "/slow") return Echo(ctx, w, r);
    {
      std::lock_guard<std::mutex> lock(mu);
      ++entered;
      cv.notify_all();
    }
    while (!ctx.Done()) std::this_thread::sleep_for(1ms);
    {
      std::lock_guard<std::mutex> lock(mu);
      ++saw_done;
    }
    (void)w.Write("too late");
  };
  Running s(handler);
  struct Case {
    const char* name;
    int how;  // -1: close, else the shutdown() direction
  };
  const Case cases[] = {{"close", -1}, {"shutdown SHUT_WR", SHUT_WR}};
  int n = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ++n;
    testenv::Client c(s.addr());
    ASSERT_TRUE(c.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return entered == n; });
    }
    if (tc.how < 0) {
      testenv::Client gone(std::move(c));
      // `gone` closes here.
    } else {
      ::shutdown(c.fd(), tc.how);
    }
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(mu);
      return saw_done == n;
    }));
    ASSERT_TRUE(
        WaitFor([&] { return s.server().GetStats().canceled == static_cast<uint64_t>(n); }));
    if (tc.how >= 0) {
      EXPECT_FALSE(c.Read()) << "a cancelled request must not be answered";
    }
  }
  // The server goes on serving others.
  auto r = testenv::Get(s.addr(), "/next");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().open_connections == 0; }));
}

// Requests beyond max_running_requests wait without a thread and are then
// served in their order of arrival.
TEST(Server, RequestsBeyondTheBoundHoldNoThread) {
  // With one thread the queued requests run strictly in arrival order; with
  // two, the two threads take them in order but may enter the handler in
  // either order, so only the first case checks the order of entry.
  for (size_t bound : {size_t{1}, size_t{2}}) {
    SCOPED_TRACE("bound " + std::to_string(bound));
    constexpr size_t kClients = 7;
    testenv::Gate gate;
    std::mutex mu;
    std::vector<std::string> order;
    auto handler = [&](const Context&, ResponseWriter& w, const Request& r) {
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(r.path);
      }
      gate.Pass();
      (void)w.Write(r.path);
    };
    ServerConfig config;
    config.max_running_requests = bound;
    Running s(handler, config);
    std::vector<testenv::Client> clients;
    for (size_t i = 0; i < kClients; ++i) {
      clients.emplace_back(s.addr());
      ASSERT_TRUE(
          clients.back().Send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
      // The next one arrives once this one runs or waits.
      ASSERT_TRUE(WaitFor([&] {
        Server::Stats st = s.server().GetStats();
        return st.running + st.queued == i + 1;
      }));
    }
    Server::Stats st = s.server().GetStats();
    EXPECT_EQ(st.running, bound);
    EXPECT_EQ(st.queued, kClients - bound);
    EXPECT_LE(st.threads, bound);
    EXPECT_EQ(st.open_connections, kClients);

    gate.Release();
    for (size_t i = 0; i < kClients; ++i) {
      auto r = clients[i].Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "/" + std::to_string(i));
    }
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(order.size(), kClients);
    if (bound == 1) {
      for (size_t i = 0; i < kClients; ++i) EXPECT_EQ(order[i], "/" + std::to_string(i));
    }
    EXPECT_LE(s.server().GetStats().threads, bound);
  }
}

// A request carries when it was read whole, not when a thread took it up: a
// request queued behind a running one arrived before that one was let go.
TEST(Server, ARequestCarriesWhenItArrived) {
  testenv::Gate gate;
  std::mutex mu;
  std::map<std::string, Clock::time_point> arrived;
  ServerConfig config;
  config.max_running_requests = 1;
  Running s(
      [&](const Context&, ResponseWriter& w, const Request& r) {
        {
          std::lock_guard<std::mutex> lock(mu);
          arrived[r.path] = r.arrived;
        }
        if (r.path == "/first") gate.Pass();
        (void)w.Write("ok");
      },
      config);
  const Clock::time_point before = Clock::now();
  testenv::Client first(s.addr());
  ASSERT_TRUE(first.Send("GET /first HTTP/1.1\r\nHost: t\r\n\r\n"));
  gate.WaitEntered();
  testenv::Client queued(s.addr());
  ASSERT_TRUE(queued.Send("GET /queued HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().queued == 1; }));
  const Clock::time_point released = Clock::now();
  gate.Release();
  ASSERT_TRUE(first.Read());
  ASSERT_TRUE(queued.Read());
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_LE(before, arrived["/first"]);
  EXPECT_LT(arrived["/first"], arrived["/queued"]);
  EXPECT_LT(arrived["/queued"], released);
}

// A request that waits too long for a thread is answered by the `unserved`
// handler (a plain 503 without one); one whose client leaves while it waits
// is dropped, and the handler sees its context cancelled.
TEST(Server, QueuedRequestsTimeOutOrLeave) {
  for (bool custom : {false, true}) {
    SCOPED_TRACE(custom ? "unserved handler" : "plain 503");
    testenv::Gate gate;
    std::mutex mu;
    std::vector<std::pair<std::string, bool>> unserved;  // path, context done
    ServerConfig config;
    config.max_running_requests = 1;
    // Long enough that a busy machine notices the leaving client within it.
    config.max_queue_wait = 1s;
    if (custom) {
      config.unserved = [&](const Context& ctx, ResponseWriter& w, const Request& r) {
        {
          std::lock_guard<std::mutex> lock(mu);
          unserved.emplace_back(r.path, ctx.Done());
        }
        w.WriteHeader(503);
        (void)w.Write("busy " + r.path);
      };
    }
    Running s(
        [&](const Context&, ResponseWriter& w, const Request&) {
          gate.Pass();
          (void)w.Write("ok");
        },
        config);
    testenv::Client running(s.addr());
    ASSERT_TRUE(running.Send("GET /run HTTP/1.1\r\nHost: t\r\n\r\n"));
    gate.WaitEntered();

    testenv::Client waiting(s.addr());
    ASSERT_TRUE(waiting.Send("GET /wait HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto r = waiting.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, custom ? "busy /wait" : "503 Service Unavailable\n");
    EXPECT_EQ(s.server().GetStats().queue_timeouts, 1u);
    // The connection goes on.
    ASSERT_TRUE(waiting.Send("GET /wait2 HTTP/1.1\r\nHost: t\r\n\r\n"));
    r = waiting.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);

    {
      testenv::Client leaving(s.addr());
      ASSERT_TRUE(leaving.Send("GET /leave HTTP/1.1\r\nHost: t\r\n\r\n"));
    }
    ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().canceled == 1; }));
    gate.Release();
    r = running.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
    if (custom) {
      // Unserved requests are answered apart from the reactor, soon after.
      ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(mu);
        return !unserved.empty() && unserved.back().first == "/leave";
      }));
      std::lock_guard<std::mutex> lock(mu);
      // Whether /leave timed out before its client left depends on timing;
      // it was answered once either way, with a cancelled context when left.
      ASSERT_GE(unserved.size(), 2u);
      EXPECT_EQ(unserved[0], std::make_pair(std::string("/wait"), false));
      EXPECT_EQ(unserved.back().first, "/leave");
    }
  }
}

// The requests of clients that leave while they wait are answered apart from
// the reactor: while the `unserved` handler is busy with one, the reactor
// goes on noticing the next client that leaves.
TEST(Server, LeavingClientsDoNotHoldTheReactor) {
  testenv::Gate running_gate, unserved_gate;
  ServerConfig config;
  config.max_running_requests = 1;
  config.unserved = [&](const Context&, ResponseWriter& w, const Request& r) {
    if (r.path == "/first") unserved_gate.Pass();
    w.WriteHeader(503);
  };
  Running s(
      [&](const Context&, ResponseWriter& w, const Request&) {
        running_gate.Pass();
        (void)w.Write("ok");
      },
      config);
  struct ReleaseBoth {
    testenv::Gate& a;
    testenv::Gate& b;
    ~ReleaseBoth() {
      a.Release();
      b.Release();
    }
  } release{running_gate, unserved_gate};  // also when an assertion fails

  testenv::Client running(s.addr());
  ASSERT_TRUE(running.Send("GET /run HTTP/1.1\r\nHost: t\r\n\r\n"));
  running_gate.WaitEntered();
  uint64_t left = 0;
  for (const char* path : {"/first", "/second"}) {
    SCOPED_TRACE(path);
    {
      testenv::Client leaving(s.addr());
      ASSERT_TRUE(leaving.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: t\r\n\r\n"));
      ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().queued == 1; }));
      // `leaving` closes here.
    }
    ++left;
    ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().canceled == left; }));
    // The first is held in the `unserved` handler from now on.
    unserved_gate.WaitEntered();
  }
  unserved_gate.Release();
  running_gate.Release();
  auto r = running.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
}

}  // namespace
}  // namespace mallsvc::platform::httpd
