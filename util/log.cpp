#include "util/log.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "util/log_queue.h"

namespace mallsvc::log {
namespace {

std::atomic<int> g_threshold{static_cast<int>(Level::kDebug)};
std::mutex g_sink_mu;
Sink g_sink;  // guarded by g_sink_mu; tests only
// Whether g_sink is set, so that a line takes g_sink_mu only when it may be.
std::atomic<bool> g_sink_set{false};

struct LevelInfo {
  const char* name;
  const char* colour;  // null: no colour
};

LevelInfo Info(Level l) {
  switch (l) {
    case Level::kDebug:
      return {"DEBG", "\x1b[34m"};
    case Level::kTrace:
      return {"TRACE", "\x1b[93m"};
    case Level::kPrint:
      return {"PRINT", nullptr};
    case Level::kLog:
      return {"LOG", nullptr};
    case Level::kInfo:
      return {"INFO", "\x1b[32m"};
    case Level::kOk:
      return {"OK", "\x1b[36m"};
    case Level::kWarn:
      return {"WARN", "\x1b[33m"};
    case Level::kErr:
      return {"ERR", "\x1b[31m"};
    case Level::kFail:
      return {"FAIL", "\x1b[31m"};
    case Level::kFatal:
      return {"FATAL", "\x1b[31m"};
    case Level::kPlain:
      break;
  }
  return {"?", nullptr};
}

// The offset of local time from UTC, as of the last line formatted (for
// FormatLineSignalSafe, which cannot ask the time zone).
std::atomic<long> g_utc_offset{0};

std::string LocalTime(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  g_utc_offset.store(tm.tm_gmtoff, std::memory_order_relaxed);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// The line that counts a stream's dropped lines, at the highest level among
// them (the plain log's form when that is kPlain).
std::string DropNotice(Level level, std::string_view text) {
  return Enabled(level) ? FormatLine(level, text) : std::string();
}

LineQueue::StreamWrite g_stream_write;  // tests only; set before the first line

// A queue that takes both streams keeps a quarter of its bytes for ERR lines
// and above, so that a flood of lower ones does not crowd them out.
LineQueue::Options QueueOptions(bool both) {
  LineQueue::Options options{.write = g_stream_write, .notice = DropNotice};
  if (both) options.reserved_for_errors = options.max_bytes / 4;
  return options;
}

// True when descriptors `a` and `b` lead to one place: the same file, pipe,
// socket or terminal.
bool OnePlace(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The queues of the two streams, made at the first line: one for both where
// they lead to one place, else one each (util/log.h). A child made by fork()
// has no writer threads: it makes queues of its own at its first line.
struct Streams {
  // Standard output's own queue; none where it leads where standard error does.
  const std::unique_ptr<LineQueue> out =
      OnePlace(1, 2) ? nullptr : std::make_unique<LineQueue>(1, QueueOptions(false));
  LineQueue err{2, QueueOptions(!out)};

  LineQueue& Of(int fd) { return fd == 1 && out ? *out : err; }
};
std::atomic<Streams*> g_streams{nullptr};

void ForgetStreamsInChild() { g_streams.store(nullptr, std::memory_order_relaxed); }

Streams& Queues() {
  Streams* streams = g_streams.load(std::memory_order_acquire);
  if (streams != nullptr) return *streams;
  static std::once_flag at_fork;
  std::call_once(at_fork, [] { ::pthread_atfork(nullptr, nullptr, ForgetStreamsInChild); });
  // Used until the process ends: a writer may be waiting on its stream then.
  auto* fresh = new Streams;
  if (g_streams.compare_exchange_strong(streams, fresh, std::memory_order_acq_rel)) {
    // A process that returns from main (a test) writes its last lines too.
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit([] { (void)Flush(); }); });
    return *fresh;
  }
  delete fresh;
  return *streams;
}

// Hands `line` to the test's sink when one is set; false when none is.
bool ToSink(int fd, std::string_view line) {
  if (!g_sink_set.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(g_sink_mu);
  if (!g_sink) return false;
  g_sink(fd, line);
  return true;
}

void Emit(Level level, const std::string& line) {
  // DEBG..WARN to standard output; ERR, FAIL, FATAL and the plain log to
  // standard error.
  const int fd = level >= Level::kErr ? 2 : 1;
  if (ToSink(fd, line)) return;
  (void)Queues().Of(fd).Push(level, line);
}

// Appends to a fixed buffer, leaving out what does not fit (signal-safe).
struct FixedText {
  char* out;
  size_t size;
  size_t n = 0;
  void Add(std::string_view s) {
    const size_t k = std::min(s.size(), size - n);
    std::memcpy(out + n, s.data(), k);
    n += k;
  }
  // `v` (not negative) in `width` decimal digits.
  void AddDigits(long v, int width) {
    char digits[8];
    for (int i = width - 1; i >= 0; --i, v /= 10) digits[i] = static_cast<char>('0' + v % 10);
    Add(std::string_view(digits, static_cast<size_t>(width)));
  }
};

}  // namespace

void SetLevel(Level threshold) { g_threshold.store(static_cast<int>(threshold)); }
Level GetLevel() { return static_cast<Level>(g_threshold.load()); }

bool Enabled(Level level) {
  return level == Level::kPlain ||
         static_cast<int>(level) >= g_threshold.load(std::memory_order_relaxed);
}

Level LevelFromConfig(std::string_view value) {
  if (value == "info") return Level::kInfo;
  if (value == "warn") return Level::kWarn;
  if (value == "error") return Level::kErr;
  return Level::kDebug;
}

void SetStreamWriteForTest(LineQueue::StreamWrite write) { g_stream_write = std::move(write); }

void SetSinkForTest(Sink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mu);
  g_sink = std::move(sink);
  g_sink_set.store(static_cast<bool>(g_sink), std::memory_order_release);
}

std::string FormatLine(Level level, std::string_view message) {
  if (level == Level::kPlain) {
    std::string line = LocalTime("%Y/%m/%d %H:%M:%S");
    line += ' ';
    line += message;
    line += '\n';
    return line;
  }
  LevelInfo li = Info(level);
  std::string line;
  line.reserve(message.size() + 48);
  if (li.colour) line += li.colour;
  line += LocalTime("%Y-%m-%d %H:%M:%S");
  line += "\t[";
  line += li.name;
  line += "]:\t";
  line += message;
  if (li.colour) line += "\x1b[39m";
  line += '\n';
  return line;
}

size_t FormatLineSignalSafe(Level level, std::string_view message, char* out, size_t size) {
  constexpr std::string_view kColourEnd = "\x1b[39m";
  if (size < kColourEnd.size() + 1) return 0;
  // The message is cut to leave room for the colour's end and the line feed.
  FixedText text{out, size - kColourEnd.size() - 1};
  const LevelInfo li = Info(level);
  if (li.colour) text.Add(li.colour);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long local = static_cast<long>(now.tv_sec) + g_utc_offset.load(std::memory_order_relaxed);
  const long day = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const long second = local - day * 86400;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
  text.AddDigits(static_cast<int>(date.year()), 4);
  text.Add("-");
  text.AddDigits(static_cast<unsigned>(date.month()), 2);
  text.Add("-");
  text.AddDigits(static_cast<unsigned>(date.day()), 2);
  text.Add(" ");
  text.AddDigits(second / 3600, 2);
  text.Add(":");
  text.AddDigits(second / 60 % 60, 2);
  text.Add(":");
  text.AddDigits(second % 60, 2);
  text.Add("\t[");
  text.Add(li.name);
  text.Add("]:\t");
  text.Add(message);
  text.size = size;
  if (li.colour) text.Add(kColourEnd);
  text.Add("\n");
  return text.n;
}

void Write(Level level, std::string_view message) {
  if (Enabled(level)) Emit(level, FormatLine(level, message));
}

void Plain(std::string_view text) { Emit(Level::kPlain, FormatLine(Level::kPlain, text)); }

bool Flush(std::chrono::steady_clock::duration timeout) {
  Streams* streams = g_streams.load(std::memory_order_acquire);
  if (streams == nullptr) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The two writers write at once: the second wait has what is left of the time.
  const bool err = streams->err.Drain(timeout);
  return (!streams->out || streams->out->Drain(deadline - std::chrono::steady_clock::now())) && err;
}

uint64_t DroppedLines() {
  Streams* streams = g_streams.load(std::memory_order_acquire);
  if (streams == nullptr) return 0;
  return (streams->out ? streams->out->dropped() : 0) + streams->err.dropped();
}

void WriteLast(int fd, std::string_view line) {
  if (!ToSink(fd, line)) WriteLastSignalSafe(fd, line);
}

void WriteLastSignalSafe(int fd, std::string_view line) {
  static std::atomic<pid_t> writing{0};
  // The end of the first call's time (0: not yet set).
  static std::atomic<LineQueue::Clock::rep> last_deadline{0};
  const pid_t me = ::gettid();
  const auto now = LineQueue::Clock::now();
  pid_t first = 0;
  if (!writing.compare_exchange_strong(first, me)) {
    if (first == me) {
      // Called again, in the middle (a signal) or after it: the line alone,
      // within the first call's time.
      const LineQueue::Clock::duration set{last_deadline.load(std::memory_order_relaxed)};
      const auto deadline = set.count() != 0
                                ? std::min(now + kExitWait, LineQueue::Clock::time_point(set))
                                : now + kExitWait;
      LastWrite alone{fd, nullptr, line};
      WriteLastLines(&alone, 1, now, deadline);
      return;
    }
    // Another thread writes the last lines, then ends the process.
    const timespec wait{2 * kExitWait.count() + 1, 0};
    ::nanosleep(&wait, nullptr);
    return;
  }
  last_deadline.store((now + 2 * kExitWait).time_since_epoch().count(), std::memory_order_relaxed);
  Streams* streams = g_streams.load(std::memory_order_acquire);
  if (streams != nullptr && !streams->out) {
    // One place: its queue, then the line.
    LastWrite one{2, &streams->err, line};
    WriteLastLines(&one, 1, now + kExitWait, now + 2 * kExitWait);
    return;
  }
  LastWrite both[] = {{1, streams ? streams->out.get() : nullptr, fd == 1 ? line : ""},
                      {2, streams ? &streams->err : nullptr, fd == 1 ? "" : line}};
  WriteLastLines(both, 2, now + kExitWait, now + 2 * kExitWait);
}

bool DeferSignalInWriter(int sig) {
  Streams* streams = g_streams.load(std::memory_order_acquire);
  return streams != nullptr &&
         (streams->err.DeferSignal(sig) || (streams->out && streams->out->DeferSignal(sig)));
}

void FatalExit(std::string_view message) {
  WriteLast(2, FormatLine(Level::kFatal, message));
  std::_Exit(1);
}

}  // namespace mallsvc::log
