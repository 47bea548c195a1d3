#include "util/log.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <utility>
#include <vector>

namespace mallsvc::log {
namespace {

class LogCapture {
 public:
  LogCapture() {
    SetSinkForTest(
        [this](int fd, std::string_view line) { lines.emplace_back(fd, std::string(line)); });
  }
  ~LogCapture() {
    SetSinkForTest(nullptr);
    SetLevel(Level::kDebug);
  }
  std::vector<std::pair<int, std::string>> lines;
};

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
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_EQ(cap.lines[0].first, 1);
  EXPECT_NE(cap.lines[0].second.find("[WARN]:\tkept 1"), std::string::npos);
  EXPECT_EQ(cap.lines[1].first, 2);
  EXPECT_NE(cap.lines[1].second.find("[ERR]:\tbad 2.5 true"), std::string::npos);
}

TEST(LogTest, LevelFromConfig) {
  EXPECT_EQ(LevelFromConfig("info"), Level::kInfo);
  EXPECT_EQ(LevelFromConfig("warn"), Level::kWarn);
  EXPECT_EQ(LevelFromConfig("error"), Level::kErr);
  for (const char* v : {"debug", "INFO", "trace", ""}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(LevelFromConfig(v), Level::kDebug);
  }
}

TEST(LogTest, PlainLogLine) {
  LogCapture cap;
  Plain("Initiated: ");
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0].first, 2);
  EXPECT_TRUE(
      RE2::FullMatch(cap.lines[0].second, R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Initiated: \n)"))
      << cap.lines[0].second;
}

TEST(LogDeathTest, FatalExitsWithOne) {
  EXPECT_EXIT(Fatal("err during shutdown", "x"), ::testing::ExitedWithCode(1), "FATAL");
}

}  // namespace
}  // namespace mallsvc::log
