// The log's lines where both standard streams lead to one place, and a crash
// on a log writer thread, for bench/log_order.sh; linked with the log of the
// tree it is built in (the script builds it in older trees too).
//
//   log_order order RUNS LINES
//     For each place (one pipe, one file opened twice with O_APPEND, one
//     socket), RUNS children whose standard output and error both lead there
//     log LINES lines "seq <n>" from one thread, INFO and ERR in turn, then
//     flush. Counts the lines out of order (a number below the line's before
//     it) and the torn lines (not a whole line as logged), per run and in all.
//   log_order crash BATCHES RUNS
//     Per batch, RUNS children with the crash handlers installed (where the
//     tree has them), standard output to /dev/null and standard error into a
//     pipe: a thread logs numbered ERR lines, and after 2-20 ms SIGSEGV is
//     sent to the standard-error writer (the thread the first line started
//     last). Counts the lines written twice or more, the torn lines, the runs
//     with the FATAL line, and the runs ended by SIGSEGV.
//   log_order flood RUNS
//     RUNS children whose standard output and error both lead into one pipe
//     log 3,000 INFO lines of 1 KB, then 20 ERR lines "seq <n>"; the pipe is
//     read from 1.5 s after the child's start. Counts the ERR lines that came,
//     the INFO lines that came and those that the log counted as dropped.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/log.h"
#if __has_include("util/crash.h")
#include "util/crash.h"
#define LOG_ORDER_HAS_CRASH_HANDLERS 1
#endif

namespace mallsvc::bench {
namespace {

// A line as the log writes it, "<colour><date> <time>\t[<LEVEL>]:\t<text><colour end>":
// its level and text, or false when it is not whole.
bool ParseLine(std::string_view line, std::string_view* level, std::string_view* text) {
  if (line.size() > 5 && line.substr(0, 2) == "\x1b[") {
    const size_t m = line.find('m');
    if (m == std::string_view::npos || m > 4) return false;
    line.remove_prefix(m + 1);
    if (line.size() < 5 || line.substr(line.size() - 5) != "\x1b[39m") return false;
    line.remove_suffix(5);
  }
  constexpr std::string_view kStamp = "dddd-dd-dd dd:dd:dd\t[";
  if (line.size() < kStamp.size()) return false;
  for (size_t i = 0; i < kStamp.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kStamp[i] == 'd' ? !digit : line[i] != kStamp[i]) return false;
  }
  line.remove_prefix(kStamp.size());
  const size_t close = line.find("]:\t");
  if (close == std::string_view::npos) return false;
  *level = line.substr(0, close);
  *text = line.substr(close + 3);
  return true;
}

// The number of a text "seq <n>", or -1.
long SeqOf(std::string_view text) {
  if (text.substr(0, 4) != "seq " || text.size() == 4) return -1;
  long n = 0;
  for (char c : text.substr(4)) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// `line` printable: escapes shown as "\e", cut after 100 bytes.
std::string Shown(std::string_view line) {
  std::string out;
  for (char c : line.substr(0, 100)) {
    if (c == '\x1b') {
      out += "\\e";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return line.size() > 100 ? out + "..." : out;
}

// Reads `fds` to their ends.
std::vector<std::string> ReadAll(std::vector<int> fds) {
  std::vector<std::string> got(fds.size());
  std::vector<pollfd> open;
  for (int fd : fds) open.push_back({fd, POLLIN, 0});
  for (size_t left = open.size(); left > 0 && ::poll(open.data(), open.size(), 60000) > 0;) {
    for (size_t i = 0; i < open.size(); ++i) {
      if (open[i].fd < 0 || open[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(open[i].fd, buf, sizeof buf);
      if (n > 0) {
        got[i].append(buf, static_cast<size_t>(n));
      } else {
        ::close(open[i].fd);
        open[i].fd = -1;
        --left;
      }
    }
  }
  return got;
}

// ---- order

struct OrderRun {
  int out_of_order = 0;
  int torn = 0;
  int whole = 0;
  std::string torn_line;  // the first
};

OrderRun CountOrder(std::string_view text) {
  OrderRun run;
  long last = -1;
  for (std::string_view line : Lines(text)) {
    std::string_view level, body;
    const long seq = ParseLine(line, &level, &body) ? SeqOf(body) : -1;
    if (seq < 0 || level != (seq % 2 == 0 ? "INFO" : "ERR")) {
      if (run.torn++ == 0) run.torn_line = Shown(line);
      continue;
    }
    ++run.whole;
    if (seq < last) ++run.out_of_order;
    last = seq;
  }
  return run;
}

enum class Place { kPipe, kFileTwice, kSocket };

// One child logging `lines` lines in turn with both streams at `place`.
OrderRun OrderOnce(Place place, int lines) {
  int fds[2] = {-1, -1};
  char path[] = "/tmp/log_order_XXXXXX";
  int out = -1, err = -1;
  switch (place) {
    case Place::kPipe:
      if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
      out = err = fds[1];
      break;
    case Place::kSocket:
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
      out = err = fds[1];
      break;
    case Place::kFileTwice:
      ::close(::mkstemp(path));
      out = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
      err = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
      break;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (fds[0] >= 0) ::close(fds[0]);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (int i = 0; i < lines; ++i) {
      if (i % 2 == 0) {
        log::Info("seq", i);
      } else {
        log::Err("seq", i);
      }
    }
    ::_exit(log::Flush(std::chrono::seconds(60)) ? 0 : 1);
  }
  ::close(out);
  if (err != out) ::close(err);
  std::string text;
  if (place == Place::kFileTwice) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    text = ReadAll({fd})[0];
    ::unlink(path);
  } else {
    text = ReadAll({fds[0]})[0];
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return CountOrder(text);
}

int Order(int runs, int lines) {
  const std::pair<Place, const char*> places[] = {{Place::kPipe, "one pipe"},
                                                  {Place::kFileTwice, "one file, O_APPEND twice"},
                                                  {Place::kSocket, "one socket"}};
  std::printf("%-26s %5s %7s | %12s %9s %9s | %12s %9s | %7s\n", "place", "runs", "lines",
              "out of order", "runs with", "per run", "torn", "runs with", "missing");
  for (const auto& [place, name] : places) {
    int out_of_order = 0, torn = 0, runs_unordered = 0, runs_torn = 0;
    int least = -1, most = 0;
    long missing = 0;
    std::string torn_line;
    for (int r = 0; r < runs; ++r) {
      const OrderRun run = OrderOnce(place, lines);
      if (torn_line.empty()) torn_line = run.torn_line;
      missing += lines - run.whole;
      out_of_order += run.out_of_order;
      torn += run.torn;
      runs_unordered += run.out_of_order > 0;
      runs_torn += run.torn > 0;
      least = least < 0 ? run.out_of_order : std::min(least, run.out_of_order);
      most = std::max(most, run.out_of_order);
    }
    std::printf("%-26s %5d %7d | %12d %9d %4d-%-4d | %12d %9d | %7ld\n", name, runs, lines,
                out_of_order, runs_unordered, least, most, torn, runs_torn, missing);
    if (!torn_line.empty()) std::printf("  a torn line: %s\n", torn_line.c_str());
    std::fflush(stdout);
  }
  return 0;
}

// ---- crash

std::vector<pid_t> Threads() {
  std::vector<pid_t> tids;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atol(e->d_name)));
    }
    ::closedir(dir);
  }
  std::sort(tids.begin(), tids.end());
  return tids;
}

[[noreturn]] void CrashChild(int err_fd, unsigned seed) {
#ifdef LOG_ORDER_HAS_CRASH_HANDLERS
  util::InstallCrashHandlers();
#endif
  ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), 1);
  ::dup2(err_fd, 2);
  const std::vector<pid_t> before = Threads();
  log::Err("start");  // starts the writers
  std::vector<pid_t> started;
  for (pid_t tid : Threads()) {
    if (!std::binary_search(before.begin(), before.end(), tid)) started.push_back(tid);
  }
  if (started.empty()) ::_exit(7);
  std::thread([] {
    for (long i = 0;; ++i) log::Err("seq", i);
  }).detach();
  std::mt19937 random(seed);
  std::this_thread::sleep_for(
      std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 20000)(random)));
  ::tgkill(::getpid(), started.back(), SIGSEGV);
  std::this_thread::sleep_for(std::chrono::seconds(20));
  ::_exit(9);
}

struct CrashRun {
  long doubled = 0;  // lines written more than once: each time past the first
  int torn = 0;
  std::string torn_line;  // the first
  bool fatal = false;
  bool by_sigsegv = false;
};

CrashRun CrashOnce(unsigned seed) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    CrashChild(fds[1], seed);
  }
  ::close(fds[1]);
  const std::string text = ReadAll({fds[0]})[0];
  int status = 0;
  ::waitpid(pid, &status, 0);
  CrashRun run;
  run.by_sigsegv = WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
  std::map<long, int> seen;
  for (std::string_view line : Lines(text)) {
    std::string_view level, body;
    if (!ParseLine(line, &level, &body)) {
      if (run.torn++ == 0) run.torn_line = Shown(line);
      continue;
    }
    if (level == "FATAL" && body.starts_with("fatal signal SIGSEGV")) {
      run.fatal = true;
    } else if (const long seq = SeqOf(body); level == "ERR" && seq >= 0) {
      if (++seen[seq] > 1) ++run.doubled;
    } else if (!(level == "ERR" && (body == "start" || body.starts_with("log: ")))) {
      if (run.torn++ == 0) run.torn_line = Shown(line);
    }
  }
  return run;
}

int Crash(int batches, int runs) {
  std::printf("%5s %5s | %14s %14s %6s %7s %8s\n", "batch", "runs", "runs doubled", "lines doubled",
              "torn", "FATAL", "SIGSEGV");
  long all_doubled = 0;
  int all_torn = 0, all_fatal = 0, all_runs_doubled = 0, batches_doubled = 0;
  std::string torn_line;
  for (int b = 1; b <= batches; ++b) {
    long doubled = 0;
    int torn = 0, fatal = 0, segv = 0, runs_doubled = 0;
    for (int r = 0; r < runs; ++r) {
      const CrashRun run = CrashOnce(static_cast<unsigned>(b * 1000 + r));
      if (torn_line.empty()) torn_line = run.torn_line;
      doubled += run.doubled;
      runs_doubled += run.doubled > 0;
      torn += run.torn;
      fatal += run.fatal;
      segv += run.by_sigsegv;
    }
    std::printf("%5d %5d | %14d %14ld %6d %7d %8d\n", b, runs, runs_doubled, doubled, torn, fatal,
                segv);
    std::fflush(stdout);
    all_doubled += doubled;
    all_torn += torn;
    all_fatal += fatal;
    all_runs_doubled += runs_doubled;
    batches_doubled += doubled > 0;
  }
  std::printf(
      "all: batches with lines doubled %d of %d, runs %d of %d, lines %ld; torn %d; "
      "FATAL line in %d of %d runs\n",
      batches_doubled, batches, all_runs_doubled, batches * runs, all_doubled, all_torn, all_fatal,
      batches * runs);
  if (!torn_line.empty()) std::printf("  a torn line: %s\n", torn_line.c_str());
  return 0;
}

// ---- flood

struct FloodRun {
  int errs = 0;
  int infos = 0;
  long dropped = 0;  // as the log's count lines say
};

FloodRun FloodOnce() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    const std::string kb(1000, 'i');
    for (int i = 0; i < 3000; ++i) log::Info("flood", kb);
    for (int i = 0; i < 20; ++i) log::Err("seq", i);
    ::_exit(log::Flush(std::chrono::seconds(60)) ? 0 : 1);
  }
  ::close(fds[1]);
  std::this_thread::sleep_until(start + std::chrono::milliseconds(1500));
  const std::string text = ReadAll({fds[0]})[0];
  int status = 0;
  ::waitpid(pid, &status, 0);
  FloodRun run;
  for (std::string_view line : Lines(text)) {
    std::string_view level, body;
    if (!ParseLine(line, &level, &body)) continue;
    if (level == "ERR" && SeqOf(body) >= 0) ++run.errs;
    if (level == "INFO" && body.starts_with("flood ")) ++run.infos;
    if (body.starts_with("log: ")) run.dropped += std::atol(std::string(body.substr(5)).c_str());
  }
  return run;
}

int Flood(int runs) {
  std::printf("%4s | %12s %12s %14s\n", "run", "ERR of 20", "INFO of 3000", "counted dropped");
  int all_errs = 0;
  for (int r = 1; r <= runs; ++r) {
    const FloodRun run = FloodOnce();
    std::printf("%4d | %12d %12d %14ld\n", r, run.errs, run.infos, run.dropped);
    std::fflush(stdout);
    all_errs += run.errs;
  }
  std::printf("all: ERR lines %d of %d\n", all_errs, 20 * runs);
  return 0;
}

int Main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "order" && argc == 4) return Order(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "crash" && argc == 4) return Crash(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "flood" && argc == 3) return Flood(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: %s order RUNS LINES | crash BATCHES RUNS | flood RUNS\n", argv[0]);
  return 2;
}

}  // namespace
}  // namespace mallsvc::bench

int main(int argc, char** argv) { return mallsvc::bench::Main(argc, argv); }
