// The levelled logger and the plain standard-error log.
//
// Levelled lines: "<date> <time>\t[<LEVEL>]:\t<message>\n", coloured per level;
// DEBG..WARN go to standard output, ERR..FATAL to standard error; a line below
// the threshold is dropped; Fatal() exits the process with status 1.
// Several values given to one call are joined by single blanks:
//
//   log::Info("mall gRPC server starts to serve:", addr);
//
// The plain log writes "<yyyy/mm/dd> <hh:mm:ss> <text>\n" to standard error.
//
// No caller waits for a stream: lines go into a bounded queue that a thread
// of its own writes (util/log_queue.h), each write(2) ending at a line's end.
// Where standard output and standard error lead to one place (the same file,
// pipe, socket or terminal when the first line is logged), one queue takes
// both, written to standard error, so that their lines keep their order
// (a quarter of its bytes kept for ERR lines and above, so that a flood of
// lower ones leaves them room);
// where they lead apart, each has its own, so that a stream that takes
// nothing holds neither the callers nor the other stream. When a stream does
// not take its lines in time, lines beyond its bound are dropped and counted
// (DroppedLines), and the stream gets one line with their number once it
// takes lines again, at the highest level of the lines it counts (muted when
// the threshold mutes that level). Lines lost to a broken stream are counted
// too. A process's end (a FATAL line, a fatal start-up error, a fatal signal
// or std::terminate: util/crash.h) writes what the queues hold, then its line,
// each wait bounded; a clean stop calls Flush.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/error.h"

namespace mallsvc::log {

enum class Level : int {
  kDebug = 1,  // DEBG
  kTrace = 2,
  kPrint = 3,
  kLog = 4,
  kInfo = 5,
  kOk = 6,
  kWarn = 7,
  kErr = 8,
  kFail = 9,
  kFatal = 10,
  // Not a level: the plain log's lines (Plain), which no threshold mutes.
  kPlain = 11,
};

void SetLevel(Level threshold);
Level GetLevel();
// True when lines at `level` are written (kPlain: always).
bool Enabled(Level level);
// Threshold for a `logging.level` value: "info", "warn", "error"; anything else DEBG.
Level LevelFromConfig(std::string_view value);

// Where lines go, in place of the queue: fd 1 or 2 and the full line, at
// once, in the caller's thread. Tests replace it; null restores.
using Sink = std::function<void(int fd, std::string_view line)>;
void SetSinkForTest(Sink sink);

// The whole formatted line (with colours and the final line feed), for `level` and `message`
// (kPlain: the plain log's line).
std::string FormatLine(Level level, std::string_view message);
// Writes one line at `level` unless muted (kPlain: to the plain log).
void Write(Level level, std::string_view message);
// Writes one line to the plain standard-error log.
void Plain(std::string_view text);

// How long a process's end waits for what the queues hold (Flush at a clean
// stop, WriteLast), and then as long again for its own line: a stream that
// takes nothing cannot hold it longer.
inline constexpr std::chrono::seconds kExitWait{2};
// Waits until every line logged before the call is written, at most
// `timeout`. True when they were.
bool Flush(std::chrono::steady_clock::duration timeout = kExitWait);
// Lines dropped since the process started: the streams did not take them in
// time, or were broken.
uint64_t DroppedLines();
// Writes `line` (whole, line feed included) to `fd` as a process's last line:
// takes both streams from their writers, writes what their queues hold
// within kExitWait, then `line` on a line of its own within kExitWait more.
// The writers write nothing after it; a second caller in another thread waits
// for the process to end, a later call in the same thread writes its line
// alone within what is left of the first call's time. Returns once it is
// written or that time is over.
void WriteLast(int fd, std::string_view line);
// WriteLast without the test's sink, safe in a signal handler: no lock, no
// allocation.
void WriteLastSignalSafe(int fd, std::string_view line);
// For a handler of a fatal signal `sig` that was sent (kill, not a fault):
// when the calling thread is a log writer in its write, keeps the signal for
// it to send again once the write is through, so that the handler then finds
// the stream exact; true when kept (the handler returns). Safe in a signal
// handler.
bool DeferSignalInWriter(int sig);
// The line of FormatLine (a levelled line, not kPlain) written into
// `out[0, size)`, safe in a signal handler: the time is local by the offset
// from UTC of the last line formatted. The message is cut to fit. Gives the
// length.
size_t FormatLineSignalSafe(Level level, std::string_view message, char* out, size_t size);

// Text form of one logged value.
inline std::string ToText(std::string_view s) { return std::string(s); }
inline std::string ToText(const char* s) { return s ? std::string(s) : std::string("<nil>"); }
inline std::string ToText(const std::string& s) { return s; }
inline std::string ToText(char c) { return std::string(1, c); }
inline std::string ToText(bool b) { return b ? "true" : "false"; }
inline std::string ToText(const Error& e) { return e ? e.Text() : std::string("<nil>"); }
template <typename T>
requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> &&
         !std::is_same_v<T, char>) std::string ToText(T v) {
  return fmt::format("{}", v);
}

template <typename... Args>
std::string Join(const Args&... args) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : " "), out += ToText(args), first = false), ...);
  return out;
}

template <typename... Args>
void Debug(const Args&... a) {
  Write(Level::kDebug, Join(a...));
}
template <typename... Args>
void Trace(const Args&... a) {
  Write(Level::kTrace, Join(a...));
}
template <typename... Args>
void Print(const Args&... a) {
  Write(Level::kPrint, Join(a...));
}
template <typename... Args>
void Log(const Args&... a) {
  Write(Level::kLog, Join(a...));
}
template <typename... Args>
void Info(const Args&... a) {
  Write(Level::kInfo, Join(a...));
}
template <typename... Args>
void Ok(const Args&... a) {
  Write(Level::kOk, Join(a...));
}
template <typename... Args>
void Warn(const Args&... a) {
  Write(Level::kWarn, Join(a...));
}
template <typename... Args>
void Err(const Args&... a) {
  Write(Level::kErr, Join(a...));
}
template <typename... Args>
void Fail(const Args&... a) {
  Write(Level::kFail, Join(a...));
}
// Writes `message` as a FATAL line (WriteLast) and ends the process with
// status 1.
[[noreturn]] void FatalExit(std::string_view message);

// Writes a FATAL line and ends the process with status 1.
template <typename... Args>
[[noreturn]] void Fatal(const Args&... a) {
  FatalExit(Join(a...));
}

}  // namespace mallsvc::log
