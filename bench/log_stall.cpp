// `mall` with its standard output and error into files, and into full pipes
// that nobody reads (testing/mall_process.h), for bench/log_stall.sh: for each
// round and each of the two, the modes' order alternating, a fresh `mall`
// ($MALL_BINARY) with the configuration file given (listening on the address
// given, at the level it says), then CALLS protobuf calls whose string is not
// UTF-8 (each writes a decoder's line and a refused call's lines), CALLS
// request heads without Host (each refused, 400) and a stop (SIGTERM). Each
// on a connection of its own, one after the other. Prints a line per run:
// the seconds until it serves, the calls' and refusals' times (median, p99,
// max, in ms), the seconds the stop took and the exit status; then the
// ratios of the unread pipes' times to the files'.
//
//   log_stall mall.toml 127.0.0.1:18090 3 1000
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/http_client.h"
#include "testing/mall_process.h"

namespace mallsvc::bench {
namespace {

using testenv::MallProcess;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value at quantile `q` of `v` (sorted here).
double Quantile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// The milliseconds each of `n` exchanges of `raw` took; -1 for one that got
// no reply within a minute.
std::vector<double> Exchanges(const std::string& addr, const std::string& raw, int n) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    const Clock::time_point start = Clock::now();
    testenv::Client c(addr);
    timeval minute{60, 0};
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &minute, sizeof minute);
    const bool answered = c.connected() && c.Send(raw) && c.Read().has_value();
    ms.push_back(answered ? Ms(Clock::now() - start) : -1);
  }
  return ms;
}

struct Run {
  std::vector<double> calls, heads;
  int unanswered = 0;
};

int Main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s mall.toml host:port rounds calls\n", argv[0]);
    return 2;
  }
  std::stringstream toml;
  toml << std::ifstream(argv[1]).rdbuf();
  const std::string addr = argv[2];
  const int rounds = std::atoi(argv[3]);
  const int calls = std::atoi(argv[4]);
  const std::string call =
      "POST /go/Mall/GetBuying HTTP/1.1\r\nHost: t\r\nContent-Type: application/protobuf\r\n"
      "Content-Length: 3\r\n\r\n" +
      std::string("\x12\x01\xff", 3);
  const std::string head = "GET / HTTP/1.1\r\n\r\n";

  std::map<std::string, Run> all;
  std::printf("%-13s %5s %8s %26s %26s %7s %6s\n", "streams", "round", "start s",
              "calls ms (median p99 max)", "refusals ms (median p99 max)", "stop s", "status");
  for (int round = 1; round <= rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      const bool unread = (k + round) % 2 == 0;
      const std::string name = unread ? "unread pipes" : "files";
      const Clock::time_point started = Clock::now();
      MallProcess mall(toml.str(), addr,
                       unread ? MallProcess::Streams::kUnreadPipes : MallProcess::Streams::kFiles);
      if (!mall.WaitReady()) {
        std::printf("%-13s %5d: never served\n", name.c_str(), round);
        continue;
      }
      const double start_s = Ms(Clock::now() - started) / 1000;
      std::vector<double> c = Exchanges(addr, call, calls);
      std::vector<double> h = Exchanges(addr, head, calls);
      const Clock::time_point stopping = Clock::now();
      mall.Signal(SIGTERM);
      while (!mall.Exited() && Clock::now() - stopping < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const bool exited = mall.Exited();
      const double stop_s = Ms(Clock::now() - stopping) / 1000;
      Run& run = all[name];
      for (auto* v : {&c, &h}) {
        run.unanswered += static_cast<int>(std::count(v->begin(), v->end(), -1.0));
        v->erase(std::remove(v->begin(), v->end(), -1.0), v->end());
      }
      run.calls.insert(run.calls.end(), c.begin(), c.end());
      run.heads.insert(run.heads.end(), h.begin(), h.end());
      std::printf("%-13s %5d %8.2f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %7.2f %6s\n", name.c_str(),
                  round, start_s, Quantile(c, 0.5), Quantile(c, 0.99), Quantile(c, 1),
                  Quantile(h, 0.5), Quantile(h, 0.99), Quantile(h, 1), stop_s,
                  exited ? std::to_string(mall.WaitExit()).c_str() : "runs");
      std::fflush(stdout);
    }
  }
  Run& files = all["files"];
  Run& pipes = all["unread pipes"];
  std::printf("unanswered: files %d, unread pipes %d\n", files.unanswered, pipes.unanswered);
  for (const auto& [what, a, b] : {std::tuple{"calls", &pipes.calls, &files.calls},
                                   std::tuple{"refusals", &pipes.heads, &files.heads}}) {
    const double median = Quantile(*b, 0.5), p99 = Quantile(*b, 0.99);
    std::printf("%s, unread pipes / files: median %.3f, p99 %.3f\n", what,
                median > 0 ? Quantile(*a, 0.5) / median : 0,
                p99 > 0 ? Quantile(*a, 0.99) / p99 : 0);
  }
  return 0;
}

}  // namespace
}  // namespace mallsvc::bench

int main(int argc, char** argv) { return mallsvc::bench::Main(argc, argv); }
