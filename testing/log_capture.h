// Capture of the log lines a test makes (levelled and plain), in place of
// the standard streams, for as long as the capture lives (one at a time).
// Each capture, and each Clear, starts the process's bound on repeated lines
// afresh (util/repeat_log.h): the first failure of each kind after it is
// logged whole.
//
//   testenv::LogCapture log;
//   ... code that logs ...
//   EXPECT_THAT(log.Messages("ERR"), ElementsAre("UserReqAuth: ...: Auth Failed"));
//   EXPECT_EQ(log.PlainTexts().back(), "Initiated: a, c");
//   EXPECT_TRUE(log.Contains("rpc_util.GetHTTPRequest: <nil>"));
#pragma once

#include <gmock/gmock.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mallsvc::testenv {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line as written (date, level, colours and line feed included).
  std::vector<std::string> Lines() const;
  // The stream of each line, 1 or 2, in the order of Lines().
  std::vector<int> Fds() const;
  // The messages of the levelled lines at `level` ("ERR", "DEBG", ...):
  // what follows the level, without colours and line feed.
  std::vector<std::string> Messages(std::string_view level) const;
  // The texts of the plain-log lines: without the date, time and line feed.
  std::vector<std::string> PlainTexts() const;
  // True when some line contains `text`.
  bool Contains(std::string_view text) const;
  // Forgets the lines so far, and the failures that the bound on repeated
  // lines has seen.
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<int> fds_;
};

// What the bound on repeated lines leaves of lines that repeat: at `level`
// (as Messages takes it, or "plain" for PlainTexts) the lines `whole`, in
// their order, each written whole once; then, once the bound writes its
// counts (util::FailureLog().FlushAll), those lines followed by the count
// lines `counted`, in any order:
//
//   for (int i = 0; i < 50; ++i) Lookup("missing");
//   ExpectWholeThenCounted(log, "ERR", {"lookup: missing"},
//                          {StartsWith("lookup: and 49 more in the last ")});
using LineMatchers = std::vector<::testing::Matcher<const std::string&>>;
void ExpectWholeThenCounted(const LogCapture& log, std::string_view level,
                            const LineMatchers& whole, const LineMatchers& counted);

}  // namespace mallsvc::testenv
