/*
 * Pins down the logger's observable behaviour: the exact text of a line, the stream it goes to,
 * the threshold, the config mapping and what survives process exit. Formatting is checked on
 * returned strings, while stream checks read lines and descriptors back through a capture object.
 * Exit behaviour runs in death-test child processes, because those calls end the process.
 */
#include "util/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/log_capture.h"

namespace mallsvc::log {
namespace {

using testenv::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(LogTest, LineFormatPerLevel) {
  struct Case {
    Level level;
    std::string prefix;  // colour escape or ""
    std::string name;
    bool coloured;
  };
  const Case cases[] = {
      {Level::kDebug, "\x1b[34m", "DEBG", true}, {Level::kTrace, "\x1b[93m", "TRACE", true},
      {Level::kPrint, "", "PRINT", false},       {Level::kLog, "", "LOG", false},
      {Level::kInfo, "\x1b[32m", "INFO", true},  {Level::kOk, "\x1b[36m", "OK", true},
      {Level::kWarn, "\x1b[33m", "WARN", true},  {Level::kErr, "\x1b[31m", "ERR", true},
      {Level::kFail, "\x1b[31m", "FAIL", true},  {Level::kFatal, "\x1b[31m", "FATAL", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = FormatLine(c.level, "hello world");
    // The prefix needs quoting because the "[" in an escape such as "\x1b[34m" would otherwise
    // open a character class.
    std::string pattern = RE2::QuoteMeta(c.prefix) + R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\t\[)" +
                          c.name + R"(\]:\thello world)" +
                          (c.coloured ? RE2::QuoteMeta("\x1b[39m") : "") + "\n";
    EXPECT_TRUE(RE2::FullMatch(line, pattern)) << line;
  }
}

TEST(LogTest, StreamsAndThreshold) {
  LogCapture cap;
  SetLevel(Level::kWarn);
  Info("muted");
  Warn("kept", 1);
  Err("bad", 2.5, true);
  // The threshold outlives this test, so it is lowered before the ASSERT, which returns early on
  // failure and would leave later tests muted.
  SetLevel(Level::kDebug);
  const std::vector<std::string> lines = cap.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // One descriptor per line, in order: the warning goes to stdout (1), the error to stderr (2).
  EXPECT_THAT(cap.Fds(), ElementsAre(1, 2));
  EXPECT_THAT(lines[0], HasSubstr("[WARN]:\tkept 1"));
  EXPECT_THAT(lines[1], HasSubstr("[ERR]:\tbad 2.5 true"));
}

TEST(LogTest, LevelFromConfig) {
  EXPECT_EQ(LevelFromConfig("info"), Level::kInfo);
  EXPECT_EQ(LevelFromConfig("warn"), Level::kWarn);
  EXPECT_EQ(LevelFromConfig("error"), Level::kErr);
  // Matching is case-sensitive, so "INFO" falls back to kDebug just as unknown and empty values
  // do.
  for (const char* v : {"debug", "INFO", "trace", ""}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(LevelFromConfig(v), Level::kDebug);
  }
}

TEST(LogTest, PlainLogLine) {
  LogCapture cap;
  Plain("Initiated: ");
  const std::vector<std::string> lines = cap.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(cap.Fds(), ElementsAre(2));
  EXPECT_TRUE(RE2::FullMatch(lines[0], R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Initiated: \n)"))
      << lines[0];
}

TEST(LogDeathTest, FatalExitsWithOne) {
  EXPECT_EXIT(Fatal("err during shutdown", "x"), ::testing::ExitedWithCode(1), "FATAL");
}

// The writer thread writes the lines; a FATAL line comes after every line
// logged before it, and a stop that flushes loses none.
TEST(LogDeathTest, AFatalLineAndAFlushedStopWriteEveryLineBefore) {
  auto log_lines = [] {
    for (int i = 0; i < 300; ++i) Err("line", i);
    Plain("plain line");
  };
  // EXPECT_EXIT matches stderr only, which suits Err and Plain as both write there. The pattern
  // needs ".*" to run across newlines.
  EXPECT_EXIT(
      {
        log_lines();
        Fatal("the end");
      },
      ::testing::ExitedWithCode(1),
      ::testing::ContainsRegex("ERR.*line 0.*line 299.*plain line\n.*FATAL.*the end"));
  EXPECT_EXIT(
      {
        log_lines();
        (void)Flush();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3), ::testing::ContainsRegex("line 299.*plain line\n$"));
}

}  // namespace
}  // namespace mallsvc::log
