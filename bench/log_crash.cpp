// What a crash of `mall` writes and how long it takes, for bench/log_crash.sh:
// for each round, each binary given and each of two ways of its streams
// (files; pipes of one page, full from the start, that nobody reads), their
// order turning round by round, a fresh `mall` with the configuration file
// given (listening on the address given), then a fatal signal sent to it
// (kill: the thread that takes it writes its frames) and the time until it
// has ended. Prints a line per run: the milliseconds from the signal to the
// end, the exit status, and where standard error is a file the bytes and
// lines written from the FATAL line on; then per binary and way the median,
// and the ratios of the first binary's medians to the second's; then the
// crash each binary wrote last in a file.
//
//   log_crash mall.toml 127.0.0.1:18090 20 SIGSEGV /path/to/mall [/path/to/old/mall]
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/mall_process.h"

namespace mallsvc::bench {
namespace {

using testenv::MallProcess;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Mode {
  const char* name;
  MallProcess::Streams streams;
  bool stderr_in_file;
};
constexpr Mode kModes[] = {{"files", MallProcess::Streams::kFiles, true},
                           {"unread pipes", MallProcess::Streams::kUnreadPipes, false}};

struct Runs {
  std::vector<double> ms, bytes, lines;
  std::string last;  // the last crash written to a file, from its FATAL line
  int never_served = 0;
};

int Main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: %s mall.toml host:port rounds SIGNAL mall [old-mall]\n", argv[0]);
    return 2;
  }
  std::stringstream toml;
  toml << std::ifstream(argv[1]).rdbuf();
  const std::string addr = argv[2];
  const int rounds = std::atoi(argv[3]);
  const std::string signal_name = argv[4];
  int sig = 0;
  for (int s = 1; s < NSIG; ++s) {
    if (const char* abbrev = ::sigabbrev_np(s); abbrev && "SIG" + std::string(abbrev) == argv[4]) {
      sig = s;
    }
  }
  if (sig == 0) {
    std::fprintf(stderr, "unknown signal %s\n", argv[4]);
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> binaries = {{"after", argv[5]}};
  if (argc == 7) binaries.emplace_back("before", argv[6]);

  std::vector<std::pair<size_t, size_t>> order;
  for (size_t b = 0; b < binaries.size(); ++b) {
    for (size_t m = 0; m < std::size(kModes); ++m) order.emplace_back(b, m);
  }
  std::map<std::pair<size_t, size_t>, Runs> all;
  std::printf("%-6s %-13s %5s %10s %6s %12s %12s\n", "build", "streams", "round", "crash ms",
              "status", "FATAL bytes", "FATAL lines");
  for (int round = 1; round <= rounds; ++round) {
    std::rotate(order.begin(), order.begin() + 1, order.end());
    for (const auto& [b, m] : order) {
      const Mode& mode = kModes[m];
      Runs& runs = all[{b, m}];
      ::setenv("MALL_BINARY", binaries[b].second.c_str(), 1);
      MallProcess mall(toml.str(), addr, mode.streams);
      if (!mall.WaitReady()) {
        std::printf("%-6s %-13s %5d: never served\n", binaries[b].first.c_str(), mode.name, round);
        ++runs.never_served;
        continue;
      }
      const Clock::time_point sent = Clock::now();
      mall.Signal(sig);
      const int status = mall.WaitExit();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
      runs.ms.push_back(ms);
      std::string bytes = "-", lines = "-";
      if (mode.stderr_in_file) {
        const std::string err = mall.Stderr();
        const size_t fatal = err.rfind("[FATAL]:");
        const size_t start = fatal == std::string::npos ? err.size() : err.rfind('\n', fatal);
        runs.last = err.substr(start == std::string::npos ? 0 : start + 1);
        runs.bytes.push_back(static_cast<double>(runs.last.size()));
        runs.lines.push_back(
            static_cast<double>(std::count(runs.last.begin(), runs.last.end(), '\n')));
        bytes = std::to_string(runs.last.size());
        lines = std::to_string(static_cast<size_t>(runs.lines.back()));
      }
      std::printf("%-6s %-13s %5d %10.2f %6d %12s %12s\n", binaries[b].first.c_str(), mode.name,
                  round, ms, status, bytes.c_str(), lines.c_str());
      std::fflush(stdout);
    }
  }

  std::printf("\nmedians (%s, %d rounds)\n", signal_name.c_str(), rounds);
  for (size_t m = 0; m < std::size(kModes); ++m) {
    for (size_t b = 0; b < binaries.size(); ++b) {
      Runs& runs = all[{b, m}];
      std::printf("%-6s %-13s crash %8.2f ms", binaries[b].first.c_str(), kModes[m].name,
                  Median(runs.ms));
      if (kModes[m].stderr_in_file) {
        std::printf(", FATAL %6.0f bytes in %3.0f lines", Median(runs.bytes), Median(runs.lines));
      }
      std::printf(", never served %d\n", runs.never_served);
    }
    if (binaries.size() == 2) {
      const double before = Median(all[{1, m}].ms);
      std::printf("after / before, %s: crash time %.2f", kModes[m].name,
                  before > 0 ? Median(all[{0, m}].ms) / before : 0);
      if (kModes[m].stderr_in_file) {
        const double bytes = Median(all[{1, m}].bytes);
        std::printf(", bytes %.2f", bytes > 0 ? Median(all[{0, m}].bytes) / bytes : 0);
      }
      std::printf("\n");
    }
  }
  for (size_t b = 0; b < binaries.size(); ++b) {
    std::printf("\nthe last crash of %s (%s), from its FATAL line:\n%s", binaries[b].first.c_str(),
                binaries[b].second.c_str(), all[{b, 0}].last.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace mallsvc::bench

int main(int argc, char** argv) { return mallsvc::bench::Main(argc, argv); }
