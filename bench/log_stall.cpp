// `mall` with its standard output and error into files, into full pipes that
// nobody reads, and with standard output alone into such a pipe and standard
// error into a file (testing/mall_process.h), for bench/log_stall.sh: for each
// round, each binary given and each of the three, their order turning round
// by round, a fresh `mall` with the configuration file given (listening on
// the address given, at the level it says), then CALLS protobuf calls whose
// string is not UTF-8 (each writes a decoder's line and a refused call's
// lines), CALLS request heads without Host (each refused, 400), each on a
// connection of its own, one after the other; then, where standard error is a
// file, a call of an unknown method (404) and the time until its ERR line is
// on standard error; then a stop (SIGTERM). Prints a line per run: the seconds
// until it serves, the calls' and refusals' times (median, p99, max, in ms),
// the ERR line's time (ms; "never" after 5 s), the seconds the stop took and
// the exit status; then per binary the ratios of each stalled mode's times
// to the files', the ERR line's times, and the ratios of the first binary's
// times to the second's.
//
//   log_stall mall.toml 127.0.0.1:18090 3 1000 /path/to/mall [/path/to/old/mall]
#include <signal.h>
#include <stdlib.h>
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
#include <utility>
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

// Sends `raw` on a connection of its own and reads the reply: false when none
// came within a minute.
bool Exchange(const std::string& addr, const std::string& raw) {
  testenv::Client c(addr);
  timeval minute{60, 0};
  ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &minute, sizeof minute);
  return c.connected() && c.Send(raw) && c.Read().has_value();
}

// The milliseconds each of `n` exchanges of `raw` took; -1 for one that got
// no reply within a minute.
std::vector<double> Exchanges(const std::string& addr, const std::string& raw, int n) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    const Clock::time_point start = Clock::now();
    ms.push_back(Exchange(addr, raw) ? Ms(Clock::now() - start) : -1);
  }
  return ms;
}

constexpr double kNever = -1;

// Sends a call of an unknown method and waits for its ERR line on standard
// error: the milliseconds it took, kNever after 5 s.
double ErrLineMs(const MallProcess& mall, const std::string& addr) {
  const Clock::time_point start = Clock::now();
  (void)Exchange(addr,
                 "POST /go/Mall/NoSuchCall HTTP/1.1\r\nHost: t\r\nContent-Type: "
                 "application/json\r\nContent-Length: 2\r\n\r\n{}");
  while (Clock::now() - start < std::chrono::seconds(5)) {
    if (mall.Stderr().find("[ERR]:\tPrometheus: logged 404 in (Unknown)") != std::string::npos) {
      return Ms(Clock::now() - start);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return kNever;
}

struct Mode {
  const char* name;
  MallProcess::Streams streams;
  bool stderr_in_file;
};
constexpr Mode kModes[] = {{"files", MallProcess::Streams::kFiles, true},
                           {"unread pipes", MallProcess::Streams::kUnreadPipes, false},
                           {"unread stdout", MallProcess::Streams::kUnreadStdout, true}};

struct Run {
  std::vector<double> calls, heads, err_line;
  int unanswered = 0;
  int never_served = 0;
};

std::string ErrText(double ms) {
  if (ms == kNever) return "never";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", ms);
  return buf;
}

int Main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: %s mall.toml host:port rounds calls mall [old-mall]\n", argv[0]);
    return 2;
  }
  std::stringstream toml;
  toml << std::ifstream(argv[1]).rdbuf();
  const std::string addr = argv[2];
  const int rounds = std::atoi(argv[3]);
  const int calls = std::atoi(argv[4]);
  std::vector<std::pair<std::string, std::string>> binaries = {{"after", argv[5]}};
  if (argc == 7) binaries.emplace_back("before", argv[6]);
  const std::string call =
      "POST /go/Mall/GetBuying HTTP/1.1\r\nHost: t\r\nContent-Type: application/protobuf\r\n"
      "Content-Length: 3\r\n\r\n" +
      std::string("\x12\x01\xff", 3);
  const std::string head = "GET / HTTP/1.1\r\n\r\n";

  // The runs of a round, (binary, mode), their order turning each round.
  std::vector<std::pair<size_t, size_t>> order;
  for (size_t b = 0; b < binaries.size(); ++b) {
    for (size_t m = 0; m < std::size(kModes); ++m) order.emplace_back(b, m);
  }
  std::map<std::pair<size_t, size_t>, Run> all;
  std::printf("%-6s %-13s %5s %7s %26s %26s %8s %6s %6s\n", "build", "streams", "round",
              "start s", "calls ms (median p99 max)", "refusals ms (median p99 max)", "ERR ms",
              "stop s", "status");
  for (int round = 1; round <= rounds; ++round) {
    std::rotate(order.begin(), order.begin() + 1, order.end());
    for (const auto& [b, m] : order) {
      const Mode& mode = kModes[m];
      Run& run = all[{b, m}];
      ::setenv("MALL_BINARY", binaries[b].second.c_str(), 1);
      const Clock::time_point started = Clock::now();
      MallProcess mall(toml.str(), addr, mode.streams);
      if (!mall.WaitReady()) {
        std::printf("%-6s %-13s %5d: never served\n", binaries[b].first.c_str(), mode.name, round);
        ++run.never_served;
        continue;
      }
      const double start_s = Ms(Clock::now() - started) / 1000;
      std::vector<double> c = Exchanges(addr, call, calls);
      std::vector<double> h = Exchanges(addr, head, calls);
      const double err_ms = mode.stderr_in_file ? ErrLineMs(mall, addr) : kNever;
      if (mode.stderr_in_file) run.err_line.push_back(err_ms);
      const Clock::time_point stopping = Clock::now();
      mall.Signal(SIGTERM);
      while (!mall.Exited() && Clock::now() - stopping < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const bool exited = mall.Exited();
      const double stop_s = Ms(Clock::now() - stopping) / 1000;
      for (auto* v : {&c, &h}) {
        run.unanswered += static_cast<int>(std::count(v->begin(), v->end(), -1.0));
        v->erase(std::remove(v->begin(), v->end(), -1.0), v->end());
      }
      run.calls.insert(run.calls.end(), c.begin(), c.end());
      run.heads.insert(run.heads.end(), h.begin(), h.end());
      std::printf("%-6s %-13s %5d %7.2f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8s %6.2f %6s\n",
                  binaries[b].first.c_str(), mode.name, round, start_s, Quantile(c, 0.5),
                  Quantile(c, 0.99), Quantile(c, 1), Quantile(h, 0.5), Quantile(h, 0.99),
                  Quantile(h, 1), mode.stderr_in_file ? ErrText(err_ms).c_str() : "-", stop_s,
                  exited ? std::to_string(mall.WaitExit()).c_str() : "runs");
      std::fflush(stdout);
    }
  }

  // a / b of the medians and the p99s of the calls and refusals.
  auto ratios = [](Run& a, Run& b) {
    auto ratio = [](std::vector<double>& x, std::vector<double>& y, double q) {
      const double d = Quantile(y, q);
      return d > 0 && !x.empty() ? Quantile(x, q) / d : 0;
    };
    std::printf("calls median %.3f, p99 %.3f; refusals median %.3f, p99 %.3f\n",
                ratio(a.calls, b.calls, 0.5), ratio(a.calls, b.calls, 0.99),
                ratio(a.heads, b.heads, 0.5), ratio(a.heads, b.heads, 0.99));
  };
  for (size_t b = 0; b < binaries.size(); ++b) {
    const char* build = binaries[b].first.c_str();
    for (size_t m = 0; m < std::size(kModes); ++m) {
      Run& run = all[{b, m}];
      std::printf("%s, %s: unanswered %d, never served %d", build, kModes[m].name,
                  run.unanswered, run.never_served);
      if (kModes[m].stderr_in_file) {
        const auto never = std::count(run.err_line.begin(), run.err_line.end(), kNever);
        std::vector<double> seen;
        for (double ms : run.err_line) {
          if (ms != kNever) seen.push_back(ms);
        }
        std::printf("; ERR line on standard error in %zu of %zu runs", seen.size(),
                    seen.size() + static_cast<size_t>(never));
        if (!seen.empty()) std::printf(", max %.1f ms", Quantile(seen, 1));
      }
      std::printf("\n");
    }
    for (size_t m = 1; m < std::size(kModes); ++m) {
      std::printf("%s, %s / files: ", build, kModes[m].name);
      ratios(all[{b, m}], all[{b, 0}]);
    }
  }
  if (binaries.size() == 2) {
    for (size_t m = 0; m < std::size(kModes); ++m) {
      std::printf("after / before, %s: ", kModes[m].name);
      ratios(all[{0, m}], all[{1, m}]);
    }
  }
  return 0;
}

}  // namespace
}  // namespace mallsvc::bench

int main(int argc, char** argv) { return mallsvc::bench::Main(argc, argv); }
