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
#pragma once

#include <fmt/format.h>

#include <concepts>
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
};

void SetLevel(Level threshold);
Level GetLevel();
// Threshold for a `logging.level` value: "info", "warn", "error"; anything else DEBG.
Level LevelFromConfig(std::string_view value);

// Where lines go: fd 1 or 2 and the full line. Tests replace it; null restores.
using Sink = std::function<void(int fd, std::string_view line)>;
void SetSinkForTest(Sink sink);

// The whole formatted line (with colours and the final line feed), for `level` and `message`.
std::string FormatLine(Level level, std::string_view message);
// Writes one line at `level` unless muted.
void Write(Level level, std::string_view message);
// Writes one line to the plain standard-error log.
void Plain(std::string_view text);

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
// Ends the process with status 1 (after a FATAL line).
[[noreturn]] void FatalExit();

// Writes a FATAL line and ends the process with status 1.
template <typename... Args>
[[noreturn]] void Fatal(const Args&... a) {
  Write(Level::kFatal, Join(a...));
  FatalExit();
}

}  // namespace mallsvc::log
