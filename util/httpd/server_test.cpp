#include "util/httpd/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "util/httpd/conn_writer.h"
#include "util/testing/gate.h"
#include "util/testing/http_client.h"

namespace mallsvc::util::httpd {
namespace {

using namespace std::chrono_literals;

// Runs a server on a free loopback port for one test.
class Running {
 public:
  explicit Running(Handler h, ServerConfig config = {}) {
    server_ = Server::Create("127.0.0.1:0", std::move(h), Context::Background(), config);
    serving_ = std::thread([this] { serve_err_ = server_->ListenAndServe(); });
    while (server_->ListenAddr().empty()) std::this_thread::sleep_for(1ms);
  }
  ~Running() {
    if (serving_.joinable()) {
      (void)server_->Shutdown(std::chrono::steady_clock::now() + 5s);
      serving_.join();
    }
  }
  Error Stop(std::chrono::steady_clock::time_point deadline) {
    Error err = server_->Shutdown(deadline);
    serving_.join();
    return err;
  }
  std::string addr() const { return server_->ListenAddr(); }
  Server& server() { return *server_; }
  const Error& serve_err() const { return serve_err_; }

 private:
  std::shared_ptr<Server> server_;
  std::thread serving_;
  Error serve_err_;
};

void Echo(const Context&, ResponseWriter& w, const Request& r) {
  w.Header().Set("X-Method", r.method);
  w.Header().Set("X-Path", r.path);
  (void)w.Write("body=" + r.body);
}

TEST(Server, KeepAliveAndPipelining) {
  Running s(Echo);
  testhttp::Client c(s.addr());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.Send("POST /a%20b?x=1 HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc"));
  auto r1 = c.Read();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 200);
  EXPECT_EQ(r1->body, "body=abc");
  EXPECT_EQ(r1->Header("x-path"), "/a b");
  EXPECT_EQ(r1->Header("content-length"), "8");
  EXPECT_EQ(r1->Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(r1->Header("date").empty());
  EXPECT_TRUE(r1->keep_alive);

  // Two requests in one segment, the second chunked.
  ASSERT_TRUE(c.Send(
      "GET /one HTTP/1.1\r\nHost: t\r\n\r\n"
      "PUT /two HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n0\r\n\r\n"));
  auto r2 = c.Read();
  auto r3 = c.Read();
  ASSERT_TRUE(r2 && r3);
  EXPECT_EQ(r2->Header("x-path"), "/one");
  EXPECT_EQ(r3->Header("x-method"), "PUT");
  EXPECT_EQ(r3->body, "body=xyz");

  // "Connection: close" is honoured and said.
  ASSERT_TRUE(c.Send("GET /last HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  auto r4 = c.Read();
  ASSERT_TRUE(r4);
  EXPECT_EQ(r4->Header("connection"), "close");
  EXPECT_TRUE(c.PeerClosed());
}

TEST(Server, HeaderValuesLoseLineBreaks) {
  Running s(Echo);
  testhttp::Client c(s.addr());
  ASSERT_TRUE(c.Send("GET /a%0D%0ASet-Cookie:%20x%0Ay HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("x-path"), "/a  Set-Cookie: x y");
  EXPECT_EQ(r->Header("set-cookie"), "");
  EXPECT_EQ(r->body, "body=");
}

TEST(Server, Http10KeepsAliveOnlyWhenAsked) {
  Running s(Echo);
  testhttp::Client c(s.addr());
  ASSERT_TRUE(c.Send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("connection"), "keep-alive");
  ASSERT_TRUE(c.Send("GET /b HTTP/1.0\r\n\r\n"));
  r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("x-path"), "/b");
  EXPECT_TRUE(c.PeerClosed());
}

TEST(Server, ExpectContinue) {
  Running s(Echo);
  testhttp::Client c(s.addr());
  ASSERT_TRUE(
      c.Send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = c.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(c.Send("hello"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "body=hello");

  testhttp::Client odd(s.addr());
  ASSERT_TRUE(
      odd.Send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nExpect: fancy\r\n\r\n"));
  auto refused = odd.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 417);
  EXPECT_TRUE(odd.PeerClosed());
}

TEST(Server, ProtocolErrorsAndLimits) {
  ServerConfig config;
  config.max_header_bytes = 2048;
  config.max_body_bytes = 100;
  Running s(Echo, config);
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"GET /x HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(4000, 'a') + "\r\n\r\n", 431},
      {"POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 101\r\n\r\n", 413},
      {"GET /x HTTP/1.1\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"NOT HTTP AT ALL\r\n\r\n", 400},
      {"GET /x HTTP/2.0\r\nHost: t\r\n\r\n", 505},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    testhttp::Client client(s.addr());
    ASSERT_TRUE(client.Send(c.request));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->Header("connection"), "close");
    EXPECT_TRUE(client.PeerClosed());
  }
  // A body at the limit is fine.
  testhttp::Client ok(s.addr());
  ASSERT_TRUE(ok.Send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n" +
                      std::string(100, 'b')));
  auto r = ok.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Server, FlushStreamsAndThrowClosesConnection) {
  Running s([](const Context&, ResponseWriter& w, const Request& r) {
    if (r.path == "/stream") {
      w.Header().Set("Content-Type", "text/plain");
      (void)w.Write("part1,");
      EXPECT_FALSE(w.Flush());
      (void)w.Write("part2");
      return;
    }
    if (r.path == "/sized") {
      w.Header().Set("Content-Length", "4");
      (void)w.Write("ab");
      EXPECT_FALSE(w.Flush());
      (void)w.Write("cd");
      return;
    }
    w.Header().Set("Content-Length", "20");
    w.WriteHeader(500);
    (void)w.Write("flushed before abort");
    (void)w.Flush();
    throw Panic("boom");
  });
  testhttp::Client c(s.addr());
  ASSERT_TRUE(
      c.Send("GET /stream HTTP/1.1\r\nHost: t\r\n\r\nGET /sized HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("transfer-encoding"), "chunked");
  EXPECT_EQ(r->body, "part1,part2");
  r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "abcd");
  EXPECT_TRUE(r->keep_alive) << r->Header("connection");

  ASSERT_TRUE(c.Send("GET /panic HTTP/1.1\r\nHost: t\r\n\r\n"));
  r = c.Read();
  ASSERT_TRUE(r) << "the flushed reply must arrive";
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "flushed before abort");
  EXPECT_TRUE(c.PeerClosed());

  // The server goes on.
  auto again = testhttp::Get(s.addr(), "/stream");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST(Server, HeadAndBodylessStatuses) {
  Running s([](const Context&, ResponseWriter& w, const Request& r) {
    if (r.path == "/204") {
      w.WriteHeader(204);
      EXPECT_TRUE(w.Write("x"));
      return;
    }
    (void)w.Write("<html><body>hi</body></html>");
  });
  testhttp::Client c(s.addr());
  ASSERT_TRUE(c.Send("HEAD /x HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto r = c.Read(/*head_request=*/true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r->Header("content-length"), "28");
  EXPECT_EQ(r->body, "");
  ASSERT_TRUE(c.Send("GET /204 HTTP/1.1\r\nHost: t\r\n\r\n"));
  r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->Header("content-length"), "");
}

// Waits until `done` holds; false when it still does not after 20 s.
bool WaitFor(const std::function<bool()>& done) {
  auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// True when every open connection of `s` waits in the reactor and no
// connection holds a thread.
bool AllParked(Server& s, size_t open) {
  Server::Stats st = s.GetStats();
  return st.open_connections == open && st.parked_connections == open &&
         st.threads == st.idle_threads;
}

TEST(Server, QuietConnectionsAreParkedAndServedAgain) {
  ServerConfig config;
  config.park_after = 20ms;
  Running s(Echo, config);
  std::vector<testhttp::Client> clients;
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
    testhttp::Client client(s.addr());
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

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MALL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MALL_TEST_SANITIZED 1
#endif
#ifdef MALL_TEST_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Threads and resident bytes of this process.
size_t ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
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
    auto get = testhttp::Get(s.addr(), "/normal");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    testhttp::Client post(s.addr());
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
  std::vector<testhttp::Client> slow;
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
  std::vector<testhttp::Client> big;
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
  testhttp::Client refused(s.addr());
  ASSERT_TRUE(refused.Send(head));
  auto r = refused.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_TRUE(refused.PeerClosed());

  // Memory freed is taken again.
  big.clear();
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().request_memory == 0; }));
  testhttp::Client whole(s.addr());
  ASSERT_TRUE(whole.Send(head + std::string(kDeclared, 'w')));
  r = whole.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), 5 + kDeclared);
}

// Answers "/n/<i>" with a body of kNumberedBody bytes that begins with "<i>:",
// and "/stream" with kStreamed, flushed in two parts.
constexpr size_t kNumberedBody = 16 * 1024;
const std::string kStreamed = "part1," + std::string(kNumberedBody, 's');
std::string NumberedBody(std::string_view i) {
  std::string body = std::string(i) + ":";
  body.resize(kNumberedBody, static_cast<char>('a' + i.size() % 26));
  return body;
}
void Numbered(const Context&, ResponseWriter& w, const Request& r) {
  if (r.path == "/stream") {
    (void)w.Write(kStreamed.substr(0, 6));
    (void)w.Flush();
    (void)w.Write(kStreamed.substr(6));
    return;
  }
  (void)w.Write(NumberedBody(std::string_view(r.path).substr(3)));
}

// Clients that send many requests at once, then `last`, and never read the
// answers: `requests` each, with small receive buffers so that the answers
// soon stop fitting. The request bytes fit in the sockets, so sending never
// waits.
std::vector<testhttp::Client> DeafClients(const std::string& addr, size_t count, size_t requests,
                                          std::string_view last = {}) {
  std::vector<testhttp::Client> clients;
  std::string batch;
  for (size_t i = 0; i < requests; ++i) {
    batch += "GET /n/" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\n\r\n";
  }
  batch += last;
  for (size_t k = 0; k < count; ++k) {
    clients.emplace_back(addr, /*receive_buffer=*/16384);
    EXPECT_TRUE(clients.back().Send(batch));
  }
  return clients;
}

// True when `writing` connections of `s` wait for their clients to read and
// none holds a thread.
bool AllWaitToWrite(Server& s, size_t writing) {
  Server::Stats st = s.GetStats();
  return st.parked_writing == writing && st.parked_connections == st.open_connections &&
         st.threads == st.idle_threads;
}

// Reads the answers to the requests DeafClients sent on `c`, in order.
void ExpectNumberedAnswers(testhttp::Client& c, size_t requests) {
  for (size_t i = 0; i < requests; ++i) {
    auto r = c.Read();
    ASSERT_TRUE(r) << "answer " << i;
    ASSERT_EQ(r->status, 200);
    ASSERT_EQ(r->body, NumberedBody(std::to_string(i))) << "answer " << i;
    ASSERT_TRUE(r->keep_alive);
  }
}

// A client whose answers its socket does not take holds no thread while the
// rest waits; the answers arrive whole and in order once it reads.
TEST(Server, ClientsThatDoNotReadHoldNoThread) {
  constexpr size_t kClients = 50;
  constexpr size_t kRequests = 300;
  ServerConfig config;
  config.max_idle_threads = 4;
  Running s(Numbered, config);
  std::vector<testhttp::Client> deaf = DeafClients(s.addr(), kClients, kRequests);
  ASSERT_TRUE(WaitFor([&] { return AllWaitToWrite(s.server(), kClients); }))
      << s.server().GetStats().threads << " threads for " << kClients << " clients";
  EXPECT_LE(s.server().GetStats().threads, config.max_idle_threads);

  auto normal = testhttp::Get(s.addr(), "/n/normal");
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
    testhttp::Client& client = clients[0];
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

// A shutdown closes the connections that wait for their clients to read, at
// once: they hold up neither the shutdown nor its deadline. A busy request
// whose reply is larger than the socket takes still sends all of it.
TEST(Server, ShutdownClosesConnectionsWaitingToWrite) {
  constexpr size_t kClients = 20;
  const std::string big(8 << 20, 'b');
  testenv::Gate gate;
  Running s([&](const Context& ctx, ResponseWriter& w, const Request& r) {
    if (r.path != "/big") return Numbered(ctx, w, r);
    gate.Pass();
    (void)w.Write(big);
  });
  std::vector<testhttp::Client> deaf = DeafClients(s.addr(), kClients, 300);
  ASSERT_TRUE(WaitFor([&] { return AllWaitToWrite(s.server(), kClients); }));
  testhttp::Client busy(s.addr());
  ASSERT_TRUE(busy.Send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n"));
  gate.WaitEntered();
  std::thread stopper([&] {
    Error err = s.Stop(std::chrono::steady_clock::now() + 20s);
    EXPECT_FALSE(err) << err.Text();
  });
  for (auto& c : deaf) {
    size_t answers = 0;
    while (c.Read()) ++answers;
    EXPECT_LT(answers, 300u) << "the connection must end before its answers";
  }
  gate.Release();
  auto r = busy.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), big.size());
  EXPECT_EQ(r->Header("connection"), "close");
  EXPECT_TRUE(busy.PeerClosed());
  stopper.join();
  EXPECT_FALSE(s.serve_err());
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
  testhttp::Client parked(s.addr());
  ASSERT_TRUE(parked.Send("GET /x HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(parked.Read());
  while (s.server().GetStats().parked_connections < 1) std::this_thread::sleep_for(5ms);
  testhttp::Client waiting(s.addr());  // connected, no request yet
  testhttp::Client busy(s.addr());
  ASSERT_TRUE(busy.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  gate.WaitEntered();
  std::thread stopper([&] {
    Error err = s.Stop(std::chrono::steady_clock::now() + 30s);
    EXPECT_FALSE(err) << err.Text();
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
  EXPECT_FALSE(s.serve_err());
  EXPECT_FALSE(testhttp::Client(s.addr()).ok()) << "the listener must be closed";
}

TEST(Server, ShutdownGivesUpAtTheDeadline) {
  testenv::Gate gate;
  Running s([&](const Context&, ResponseWriter& w, const Request&) { gate.Pass(); });
  testhttp::Client busy(s.addr());
  ASSERT_TRUE(busy.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  gate.WaitEntered();
  Error err = s.Stop(std::chrono::steady_clock::now() + 50ms);
  EXPECT_EQ(err.Text(), "context deadline exceeded");
  gate.Release();
  // The request still completes after the shutdown gave up on it.
  auto r = busy.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("connection"), "close");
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
    testhttp::Client c(s.addr());
    ASSERT_TRUE(c.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return entered == n; });
    }
    if (tc.how < 0) {
      testhttp::Client gone(std::move(c));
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
  auto r = testhttp::Get(s.addr(), "/next");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().open_connections == 0; }));
}

// Requests beyond max_running_requests wait without a thread and are then
// served in their order of arrival.
TEST(Server, RequestsBeyondTheBoundHoldNoThread) {
  constexpr size_t kBound = 2;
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
  config.max_running_requests = kBound;
  Running s(handler, config);
  std::vector<testhttp::Client> clients;
  for (size_t i = 0; i < kClients; ++i) {
    clients.emplace_back(s.addr());
    ASSERT_TRUE(clients.back().Send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    // The next one arrives once this one runs or waits.
    ASSERT_TRUE(WaitFor([&] {
      Server::Stats st = s.server().GetStats();
      return st.running + st.queued == i + 1;
    }));
  }
  Server::Stats st = s.server().GetStats();
  EXPECT_EQ(st.running, kBound);
  EXPECT_EQ(st.queued, kClients - kBound);
  EXPECT_LE(st.threads, kBound);
  EXPECT_EQ(st.open_connections, kClients);

  gate.Release();
  for (size_t i = 0; i < kClients; ++i) {
    auto r = clients[i].Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "/" + std::to_string(i));
  }
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(order.size(), kClients);
  for (size_t i = kBound; i < kClients; ++i) EXPECT_EQ(order[i], "/" + std::to_string(i));
  EXPECT_LE(s.server().GetStats().threads, kBound);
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
    config.max_queue_wait = 300ms;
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
    testhttp::Client running(s.addr());
    ASSERT_TRUE(running.Send("GET /run HTTP/1.1\r\nHost: t\r\n\r\n"));
    gate.WaitEntered();

    testhttp::Client waiting(s.addr());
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
      testhttp::Client leaving(s.addr());
      ASSERT_TRUE(leaving.Send("GET /leave HTTP/1.1\r\nHost: t\r\n\r\n"));
    }
    ASSERT_TRUE(WaitFor([&] { return s.server().GetStats().canceled == 1; }));
    gate.Release();
    r = running.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
    if (custom) {
      std::lock_guard<std::mutex> lock(mu);
      // Whether /leave timed out before its client left depends on timing;
      // it was answered once either way, with a cancelled context when left.
      ASSERT_GE(unserved.size(), 2u);
      EXPECT_EQ(unserved[0], std::make_pair(std::string("/wait"), false));
      EXPECT_EQ(unserved.back().first, "/leave");
    }
  }
}

// A request head that does not complete in read_header_timeout, and a
// keep-alive connection idle for idle_timeout, are closed.
TEST(Server, HeaderAndIdleTimeOutsCloseConnections) {
  ServerConfig config;
  config.park_after = 10ms;
  config.read_header_timeout = 100ms;
  config.idle_timeout = 150ms;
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
    testhttp::Client c(s.addr());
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

TEST(Server, ListenFailures) {
  Running first(Echo);
  auto second = Server::Create(first.addr(), Echo, Context::Background());
  Error err = second->ListenAndServe();
  EXPECT_EQ(err.Text(), "listen tcp " + first.addr() + ": bind: address already in use");

  auto bad = Server::Create("localhost", Echo, Context::Background());
  EXPECT_EQ(bad->ListenAndServe().Text(), "listen tcp: address localhost: missing port in address");

  // A shutdown that comes before serving makes serving end at once.
  auto early = Server::Create("127.0.0.1:0", Echo, Context::Background());
  EXPECT_FALSE(early->Shutdown(std::chrono::steady_clock::now() + 1s));
  EXPECT_FALSE(early->ListenAndServe());
}

TEST(Server, ListenOpensTheListenerBeforeServing) {
  auto server = Server::Create("127.0.0.1:0", Echo, Context::Background());
  EXPECT_EQ(server->Serve().Text(), "http: Serve before a successful Listen");
  ASSERT_FALSE(server->Listen());
  ASSERT_NE(server->ListenAddr(), "");
  // A connection made before serving starts is queued, then answered.
  testhttp::Client early(server->ListenAddr());
  ASSERT_TRUE(early.ok());
  ASSERT_TRUE(early.Send("GET /early HTTP/1.1\r\nHost: t\r\n\r\n"));
  Error serve_err = Error::New("not run");
  std::thread serving([&] { serve_err = server->Serve(); });
  auto r = early.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(server->Shutdown(std::chrono::steady_clock::now() + 5s));
  serving.join();
  EXPECT_FALSE(serve_err);

  // A listener opened but never served is closed with the server.
  auto unserved = Server::Create("127.0.0.1:0", Echo, Context::Background());
  ASSERT_FALSE(unserved->Listen());
  std::string addr = unserved->ListenAddr();
  unserved.reset();
  auto again = Server::Create(addr, Echo, Context::Background());
  EXPECT_FALSE(again->Listen());
}

TEST(SplitHostPort, Forms) {
  struct Case {
    std::string addr, host, port, err;
  };
  const Case cases[] = {
      {":80", "", "80", ""},
      {"127.0.0.1:8080", "127.0.0.1", "8080", ""},
      {"[::1]:9", "::1", "9", ""},
      {"host:", "host", "", ""},
      {"host", "", "", "address host: missing port in address"},
      {"a:b:c", "", "", "address a:b:c: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    std::string host, port;
    Error err = SplitHostPort(c.addr, host, port);
    EXPECT_EQ(err.Text(), c.err);
    if (!err) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(DetectContentType, Signatures) {
  EXPECT_EQ(DetectContentType("<html>\n<head>"), "text/html; charset=utf-8");
  EXPECT_EQ(DetectContentType("  <!DOCTYPE html>"), "text/html; charset=utf-8");
  EXPECT_EQ(DetectContentType("<?xml version"), "text/xml; charset=utf-8");
  EXPECT_EQ(DetectContentType("plain text\n"), "text/plain; charset=utf-8");
  EXPECT_EQ(DetectContentType(std::string("\x00\x01", 2)), "application/octet-stream");
  EXPECT_EQ(DetectContentType("\x1f\x8b\x08rest"), "application/x-gzip");
}

}  // namespace
}  // namespace mallsvc::util::httpd
