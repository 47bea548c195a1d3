// The `mall` binary over HTTP: routes, metrics and profiling pages, and the
// stop on SIGTERM.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include "testing/http_client.h"
#include "testing/mall_process.h"

namespace mallsvc {
namespace {

using testenv::Client;
using testenv::MallProcess;

// Builds the raw bytes of one HTTP/1.1 request. Nothing is escaped or checked: the target goes out
// as given, which lets the redirect cases send percent escapes, double slashes and dot segments
// unchanged. Host is written on each request, so a test that needs a head without it must spell
// out its own bytes.
std::string Request(const std::string& method, const std::string& target,
                    const std::string& content_type = "", const std::string& body = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: test\r\n";
  if (!content_type.empty()) r += "Content-Type: " + content_type + "\r\n";
  // A POST states its length even when the body is empty: Request("POST", "/internal/metric")
  // carries "Content-Length: 0". A GET without a body carries no length, which in HTTP/1.1 means
  // that no body follows.
  if (!body.empty() || method == "POST")
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// One request on a connection of its own, so no exchange depends on the connection state an
// earlier one left. A failed connect, a failed send and a missing reply all give nullopt, which is
// why callers assert the result before they read through it.
std::optional<testenv::Response> Exchange(const std::string& addr, const std::string& request) {
  Client c(addr);
  if (!c.connected() || !c.Send(request)) return std::nullopt;
  return c.Read();
}

TEST(MallBinary, RoutesNotFoundAndRedirects) {
  MallProcess mall;
  ASSERT_TRUE(mall.WaitReady()) << mall.Stderr();

  auto nf = Exchange(mall.addr(), Request("GET", "/nothing/here"));
  ASSERT_TRUE(nf);
  EXPECT_EQ(nf->status, 404);
  EXPECT_EQ(nf->body, "404 page not found\n");
  EXPECT_EQ(nf->Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(nf->Header("x-content-type-options"), "nosniff");
  // 19 is the length of the body above: 18 characters and the newline.
  EXPECT_EQ(nf->Header("content-length"), "19");

  struct Case {
    std::string target, location;
  };
  // The router redirects to the cleaned path: a subtree named without its final slash gains it,
  // repeated slashes and dot segments are resolved, and the query is kept. In the last case the
  // encoded CR LF must come back encoded. Written raw into Location it would end that header and
  // start a Set-Cookie one, which the loop's check for an empty Set-Cookie would show.
  const Case cases[] = {
      {"/go/Mall", "/go/Mall/"},
      {"/internal/debug/pprof?debug=1", "/internal/debug/pprof/?debug=1"},
      {"/go//Mall/./GetList?a=b", "/go/Mall/GetList?a=b"},
      {"/internal/x/../metric", "/internal/metric"},
      {"/go//%0d%0aSet-Cookie:%20x=1", "/go/%0D%0ASet-Cookie:%20x=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = Exchange(mall.addr(), Request("GET", c.target));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 301);
    EXPECT_EQ(r->Header("location"), c.location);
    EXPECT_EQ(r->Header("set-cookie"), "");
    EXPECT_EQ(r->body, "<a href=\"" + c.location + "\">Moved Permanently</a>.\n\n");
  }
  // A stop on SIGTERM has to end with status 0; a serving task that failed would be logged at
  // FATAL level and give 1 instead.
  mall.Signal(SIGTERM);
  EXPECT_EQ(mall.WaitExit(), 0);
}

TEST(MallBinary, MetricsPageCountsRequests) {
  MallProcess mall;
  ASSERT_TRUE(mall.WaitReady()) << mall.Stderr();

  auto before = Exchange(mall.addr(), Request("GET", "/internal/metric"));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 200);
  EXPECT_EQ(before->Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  // Not even the HELP and TYPE lines of the call counters may be there yet: the search is for the
  // bare name, and a labelled counter has no series until a call is counted.
  EXPECT_EQ(before->body.find("req_total"), std::string::npos) << "no series before any call";
  EXPECT_NE(before->body.find("process_resident_memory_bytes "), std::string::npos);

  // Refused by authentication (no token), twice.
  for (int i = 0; i < 2; ++i) {
    // Authentication runs as an interceptor, after the method is known, so these two refusals are
    // counted under GetList and not under (Unknown).
    auto r = Exchange(mall.addr(), Request("POST", "/go/Mall/GetList", "application/json", "{}"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
  // Refused before routing: wrong method, wrong content type.
  auto get = Exchange(mall.addr(), Request("GET", "/go/Mall/GetList"));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 404);
  auto text = Exchange(mall.addr(), Request("POST", "/go/Mall/GetData", "text/plain", "x"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->status, 404);
  // Refused by the HTTP server (no Host), twice: never routed.
  for (int i = 0; i < 2; ++i) {
    // Written out by hand because Request() puts a Host header on everything it builds.
    auto bad = Exchange(mall.addr(), "GET /go/Mall/GetList HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
  }

  // The metrics page answers a POST as it does a GET. It is fetched last, so that it reports all
  // the requests above.
  auto page = Exchange(mall.addr(), Request("POST", "/internal/metric"));
  ASSERT_TRUE(page);
  const std::string& m = page->body;
  // The queue wait count of 6 adds up as the first metrics page, two GetList calls without a
  // token, the GET, the text/plain POST and this page. The two heads without Host never get as far
  // as waiting for a thread. Refusal reasons that have not occurred are still listed, with 0. The
  // newline that ends each expected line keeps a count of 2 from matching 20.
  for (const char* line : {
           "# HELP req_total Number of RPC requests received.\n# TYPE req_total counter\n",
           "req_total{method=\"GetList\"} 2\n",
           "# HELP resp_total Number of RPC responses sent.\n# TYPE resp_total counter\n",
           "resp_total{method=\"GetList\",status=\"401\"} 2\n",
           "resp_total{method=\"(Unknown)\",status=\"404\"} 2\n",
           "# HELP resp_time_sec RPC latency distributions.\n# TYPE resp_time_sec summary\n",
           "resp_time_sec_count{method=\"GetList\",status=\"401\"} 2\n",
           "resp_time_sec_count{method=\"(Unknown)\",status=\"404\"} 2\n",
           "http_refused_total{status=\"400\",reason=\"bad_request\"} 2\n",
           "http_refused_total{status=\"503\",reason=\"queue_wait\"} 0\n",
           "http_refused_total{status=\"none\",reason=\"reply_memory\"} 0\n",
           "queue_wait_seconds_count 6\n",  // every request served, this page too
       }) {
    EXPECT_NE(m.find(line), std::string::npos) << line << "\n" << m;
  }
  for (const char* q : {"0.5", "0.9", "0.99"}) {
    // Latencies differ from run to run, so only the form of the value is checked. NaN, which a
    // summary without observations would give, does not match the character class. The inner
    // replace escapes the dot of the quantile, turning 0.5 into 0\.5.
    std::regex quantile("resp_time_sec\\{method=\"GetList\",status=\"401\",quantile=\"" +
                        std::regex_replace(std::string(q), std::regex("\\."), "\\.") +
                        "\"\\} [0-9.e+-]+\n");
    EXPECT_TRUE(std::regex_search(m, quantile)) << q;
  }
  // Requests refused before routing have a response count but no request count, so the two totals
  // need not agree.
  EXPECT_EQ(m.find("req_total{method=\"(Unknown)\"}"), std::string::npos);
  EXPECT_EQ(m.find("data_quality"), std::string::npos);
  EXPECT_EQ(m.find("data_count"), std::string::npos);

  mall.Signal(SIGTERM);
  EXPECT_EQ(mall.WaitExit(), 0);
  // Standard error is read only after the exit, because the stop writes the repeat counts still
  // held. The stop may cut their interval short, so the checks below leave out the number of
  // seconds.
  std::string err = mall.Stderr();
  EXPECT_NE(err.find("Prometheus: logged 401 in GetList"), std::string::npos) << err;
  EXPECT_NE(err.find("Prometheus: logged 404 in (Unknown)"), std::string::npos);
  // Each second one is counted, and the count written at the stop.
  EXPECT_NE(err.find("Prometheus: logged 401 in GetList: and 1 more in the last "),
            std::string::npos);
  EXPECT_NE(err.find("Prometheus: logged 404 in (Unknown): and 1 more in the last "),
            std::string::npos);
  EXPECT_NE(err.find("HTTP server: bad_request (400): a malformed request line, head or framing; "
                     "client 127.0.0.1:"),
            std::string::npos);
  EXPECT_NE(err.find("HTTP server: bad_request (400): and 1 more in the last "), std::string::npos);
  EXPECT_NE(err.find("rpc-util: prometheus: rpc.MethodName(ctx) failed"), std::string::npos);
}

// The count of a failure's repeats is written once its 10 s are over, while
// the process runs on without further failures.
TEST(MallBinary, RepeatCountsAreWrittenWhenTheFailuresStop) {
  MallProcess mall;
  ASSERT_TRUE(mall.WaitReady()) << mall.Stderr();
  // The first failure is logged in full and the next two are only counted, which gives "and 2
  // more". All three have to fall into the same interval.
  for (int i = 0; i < 3; ++i) {
    auto r = Exchange(mall.addr(), Request("POST", "/go/Mall/GetList", "application/json", "{}"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
  // This wait comes before the SIGTERM, since the stop writes held counts as well and would hide a
  // flusher that does not run on its own.
  EXPECT_TRUE(mall.WaitForOutput("Prometheus: logged 401 in GetList: and 2 more in the last 10 s",
                                 /*in_stderr=*/true))
      << mall.Stderr();
  mall.Signal(SIGTERM);
  EXPECT_EQ(mall.WaitExit(), 0);
}

TEST(MallBinary, ProfilingPages) {
  MallProcess mall;
  ASSERT_TRUE(mall.WaitReady()) << mall.Stderr();
  auto index = Exchange(mall.addr(), Request("GET", "/internal/debug/pprof/"));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->Header("content-type"), "text/html; charset=utf-8");
  // The link is relative, so it leads to the heap page only from an index address that ends in a
  // slash; the redirect from "/internal/debug/pprof" supplies that slash.
  EXPECT_NE(index->body.find("<a href=\"heap?debug=1\">heap</a>"), std::string::npos);

  auto heap = Exchange(mall.addr(), Request("GET", "/internal/debug/pprof/heap?debug=1&gc=1"));
  ASSERT_TRUE(heap);
  EXPECT_EQ(heap->status, 200);
  EXPECT_EQ(heap->Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_NE(heap->body.find("# in_use_bytes = "), std::string::npos);

  // All of the path after the prefix is taken as the profile's name, so "heap/x" is unknown
  // although "heap" exists.
  for (const char* name : {"profile", "heap/x"}) {
    auto r = Exchange(mall.addr(), Request("GET", std::string("/internal/debug/pprof/") + name));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, std::string("Unknown profile: ") + name + "\n");
  }
  mall.Signal(SIGTERM);
  EXPECT_EQ(mall.WaitExit(), 0);
}

// A listener that cannot be opened ends the start-up: the listen error goes
// to standard error, the exit status is 2, and nothing claims to serve.
TEST(MallBinary, ListenerFailureStopsTheStart) {
  // This socket occupies a port for the first case. sin_port stays 0, so the kernel picks a free
  // port and getsockname tells which one. The descriptor must stay open until the loop is over, or
  // the address would no longer be in use.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  std::string held = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));

  struct Case {
    std::string addr, error;
  };
  const Case cases[] = {
      {held, "listen tcp " + held + ": bind: address already in use"},
      // Refused as a setting, before anything listens.
      {"127.0.0.1",
       "LoadConfig: server.addr: \"127.0.0.1\" is not an address host:port (missing port in "
       "address)"},
      // TEST-NET-1: an address that no interface here holds.
      {"192.0.2.1:8080", "listen tcp 192.0.2.1:8080: bind: cannot assign requested address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    MallProcess mall(testenv::DefaultToml(c.addr), c.addr);
    // Waits about 20 seconds at most (2000 times 10 ms) for the process to end by itself; no
    // signal is sent here.
    for (int i = 0; i < 2000 && !mall.Exited(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(mall.Exited()) << "the process runs on without a listener\n" << mall.Stderr();
    EXPECT_EQ(mall.WaitExit(), 2);
    std::string err = mall.Stderr();
    // The error must be a whole line of its own. The newline put in front of the output lets the
    // very first line match too.
    EXPECT_NE(("\n" + err).find("\n" + c.error + "\n"), std::string::npos) << err;
    std::string out = mall.Stdout();
    // The line is logged after Listen() succeeds, so a failed start must not show it.
    EXPECT_EQ(out.find("starts to serve"), std::string::npos) << out;
  }
  ::close(fd);
}

// The start of serving is logged once the listener takes connections, with
// the address bound: a host name or an empty host give their own.
TEST(MallBinary, StartsToServeOnceListeningOnTheAddressBound) {
  // The cases share one port, which works because each process has exited before the next one
  // starts.
  const std::string port = std::to_string(testenv::FreePort());
  struct Case {
    std::string addr;
    std::vector<std::string> bound;  // one of them
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, {"127.0.0.1:" + port}},
      {"localhost:" + port, {"127.0.0.1:" + port}},
      // Every interface: both families where the host has IPv6, else IPv4's.
      {":" + port, {"[::]:" + port, "0.0.0.0:" + port}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    // The second argument is the address the test itself connects to. It is always the loopback
    // one, as an address such as ":8080" names no host to dial.
    MallProcess mall(testenv::DefaultToml(c.addr), "127.0.0.1:" + port);
    auto logged = [&] {
      const std::string out = mall.Stdout();
      return std::any_of(c.bound.begin(), c.bound.end(), [&](const std::string& bound) {
        // The full stop after the address ends the port number, so a longer port that begins with
        // the same digits does not match.
        return out.find("mall gRPC server starts to serve: " + bound + ".") != std::string::npos;
      });
    };
    // An early exit ends the wait too, so a failed start is reported at once with its output.
    for (int i = 0; i < 2000 && !logged() && !mall.Exited(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(logged()) << mall.Stdout() << mall.Stderr();
    // A single connection attempt, made before WaitReady: waiting for readiness first would hide a
    // line logged before the listener was open.
    EXPECT_TRUE(Client("127.0.0.1:" + port).connected());
    ASSERT_TRUE(mall.WaitReady()) << mall.Stderr();
    mall.Signal(SIGTERM);
    EXPECT_EQ(mall.WaitExit(), 0);
  }
}

TEST(MallBinary, ErrorLevelMutesInfoLines) {
  std::string addr = "127.0.0.1:" + std::to_string(testenv::FreePort());
  MallProcess mall(testenv::DefaultToml(addr, "error"), addr);
  ASSERT_TRUE(mall.WaitReady()) << mall.Stderr();
  mall.Signal(SIGTERM);
  EXPECT_EQ(mall.WaitExit(), 0);
  // Checked after the exit, so that the info lines of both the start and the stop are covered.
  EXPECT_EQ(mall.Stdout().find("[INFO]"), std::string::npos) << mall.Stdout();
}

// Count of the threads profile, read from the index page.
int ThreadCount(const std::string& addr) {
  // Takes the first "total N" on the threads profile's own page: "total 37" gives 37. The result
  // is -1 when no reply comes or the page has no such total.
  auto r = Exchange(addr, Request("GET", "/internal/debug/pprof/threads"));
  if (!r) return -1;
  std::smatch m;
  if (!std::regex_search(r->body, m, std::regex("total ([0-9]+)"))) return -1;
  return std::stoi(m[1]);
}

TEST(MallBinary, ThousandIdleKeepAliveConnectionsDoNotStopNewClients) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // The test and the service each hold one end of every connection, and the limit counts per
  // process, so 2500 leaves room beyond the 1000 sockets on either side. The soft limit is raised
  // only when the hard one allows enough. If getrlimit fails, lim stays zero and the test is
  // skipped.
  if (lim.rlim_cur < 2500 && lim.rlim_max >= 2500) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);  // the child inherits it too
  }
  if (lim.rlim_cur < 2500) GTEST_SKIP() << "too few file descriptors allowed";

  MallProcess mall;
  ASSERT_TRUE(mall.WaitReady()) << mall.Stderr();
  std::vector<Client> idle;
  idle.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    idle.emplace_back(mall.addr());
    ASSERT_TRUE(idle.back().connected()) << i;
    // Each connection completes one request and its reply, so that it is idle between requests and
    // not merely accepted. The 404 it gets does not matter, as long as the connection is kept
    // alive.
    ASSERT_TRUE(idle.back().Send(Request("GET", "/idle")));
    auto r = idle.back().Read();
    ASSERT_TRUE(r) << i;
    ASSERT_TRUE(r->keep_alive);
  }
  // Idle connections give their threads back: wait until the thread count
  // falls far below the number of connections.
  int threads = ThreadCount(mall.addr());
  // Threads are given back some time after the replies, so the count is polled, with up to 20
  // seconds of sleep in all. One thread per connection would keep it above 1000, far over the
  // bound of 200.
  for (int i = 0; i < 1000 && threads > 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    threads = ThreadCount(mall.addr());
  }
  EXPECT_LE(threads, 200) << "parked connections must not hold threads";

  // A 404 from the router is enough to show that a new client is accepted and served while the
  // thousand others stay open.
  auto fresh = Exchange(mall.addr(), Request("GET", "/new-client"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 404);
  // The idle connections still work.
  ASSERT_TRUE(idle[500].Send(Request("GET", "/again")));
  auto again = idle[500].Read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404);

  // The stop has to end cleanly with the idle connections still open, without waiting for their
  // clients to leave.
  mall.Signal(SIGTERM);
  EXPECT_EQ(mall.WaitExit(), 0);
  EXPECT_TRUE(idle[0].PeerClosed());
}

}  // namespace
}  // namespace mallsvc
