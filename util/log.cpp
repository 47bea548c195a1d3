#include "util/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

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

void Emit(int fd, std::string_view line) {
  {
    std::lock_guard<std::mutex> lock(g_sink_mu);
    if (g_sink) {
      g_sink(fd, line);
      return;
    }
  }
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void SetLevel(Level threshold) { g_threshold.store(static_cast<int>(threshold)); }
Level GetLevel() { return static_cast<Level>(g_threshold.load()); }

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
  if (static_cast<int>(level) < g_threshold.load(std::memory_order_relaxed)) return;
  Emit(level >= Level::kErr ? 2 : 1, FormatLine(level, message));
}

void Plain(std::string_view text) {
  std::string line = LocalTime("%Y/%m/%d %H:%M:%S");
  line += ' ';
  line += text;
  line += '\n';
  Emit(2, line);
}

void FatalExit() { std::_Exit(1); }

}  // namespace mallsvc::log
