#include "util/log.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "util/log_queue.h"

namespace mallsvc::log {
namespace {

std::atomic<int> g_threshold{static_cast<int>(Level::kDebug)};
std::mutex g_sink_mu;
Sink g_sink;  // guarded by g_sink_mu; tests only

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

std::string LocalTime(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// The process's queue, made at the first line. A child made by fork() has
// no writer thread: it makes a queue of its own at its first line.
std::atomic<LineQueue*> g_queue{nullptr};

void ForgetQueueInChild() { g_queue.store(nullptr, std::memory_order_relaxed); }

LineQueue& Queue() {
  LineQueue* queue = g_queue.load(std::memory_order_acquire);
  if (queue != nullptr) return *queue;
  static std::once_flag at_fork;
  std::call_once(at_fork, [] { ::pthread_atfork(nullptr, nullptr, ForgetQueueInChild); });
  // Used until the process ends: its writer may be waiting on a stream then.
  auto* fresh = new LineQueue({.notice = [](int fd, std::string_view text) {
    return FormatLine(fd == 1 ? Level::kWarn : Level::kErr, text);
  }});
  if (g_queue.compare_exchange_strong(queue, fresh, std::memory_order_acq_rel)) {
    // A process that returns from main (a test) writes its last lines too.
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit([] { (void)Flush(); }); });
    return *fresh;
  }
  delete fresh;
  return *queue;
}

// Hands `line` to the test's sink when one is set; false when none is.
bool ToSink(int fd, std::string_view line) {
  std::lock_guard<std::mutex> lock(g_sink_mu);
  if (!g_sink) return false;
  g_sink(fd, line);
  return true;
}

void Emit(int fd, std::string line) {
  if (!ToSink(fd, line)) (void)Queue().Push(fd, std::move(line));
}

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

void SetSinkForTest(Sink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mu);
  g_sink = std::move(sink);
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

void Write(Level level, std::string_view message) {
  if (!Enabled(level)) return;
  Emit(level >= Level::kErr ? 2 : 1, FormatLine(level, message));
}

void Plain(std::string_view text) { Emit(2, FormatLine(Level::kPlain, text)); }

bool Flush(std::chrono::steady_clock::duration timeout) {
  LineQueue* queue = g_queue.load(std::memory_order_acquire);
  return queue == nullptr || queue->Drain(timeout);
}

uint64_t DroppedLines() {
  LineQueue* queue = g_queue.load(std::memory_order_acquire);
  return queue == nullptr ? 0 : queue->dropped();
}

void WriteLast(int fd, std::string_view line) {
  if (ToSink(fd, line)) return;
  LineQueue& queue = Queue();
  queue.PushPastBound(fd, std::string(line));
  if (queue.Drain(kExitWait)) return;
  (void)WriteBefore(fd, line, LineQueue::Clock::now() + kExitWait);
}

void FatalExit(std::string_view message) {
  WriteLast(2, FormatLine(Level::kFatal, message));
  std::_Exit(1);
}

}  // namespace mallsvc::log
