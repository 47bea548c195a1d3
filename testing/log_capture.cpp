/*
 * Gathers the log lines a test causes and checks them. While a LogCapture lives, the logger hands
 * its lines to a sink that stores text and stream number under one mutex; the readers copy or
 * filter that store under the same mutex. Flushing the process-wide failure log at construction,
 * Clear and destruction keeps repeat counts from leaking between captures.
 */
#include "testing/log_capture.h"

#include <cstddef>

#include "util/log.h"
#include "util/repeat_log.h"

namespace mallsvc::testenv {
namespace {

constexpr std::string_view kColourEnd = "\x1b[39m";

std::string_view WithoutLineEnd(std::string_view s) {
  // The line feed goes first because the colour code stands before it: "boom\x1b[39m\n" becomes
  // "boom".
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (s.ends_with(kColourEnd)) s.remove_suffix(kColourEnd.size());
  return s;
}

// "yyyy/mm/dd hh:mm:ss ": the date of a plain-log line.
bool IsPlain(std::string_view line) {
  // The size test comes first, since the checks read up to index 19.
  return line.size() >= 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' &&
         line[13] == ':' && line[16] == ':' && line[19] == ' ';
}

}  // namespace

LogCapture::LogCapture() {
  // Counts of repeats made before the capture are not its lines.
  util::FailureLog().FlushAll(util::FailureLog().Now());
  log::SetSinkForTest([this](int fd, std::string_view line) {
    std::lock_guard lock(mu_);
    // Both vectors grow under one lock, so index i means the same line in each.
    lines_.emplace_back(line);
    fds_.push_back(fd);
  });
}

LogCapture::~LogCapture() {
  // Flushed while the sink is still set, so pending counts go to this capture and not to the
  // restored output.
  util::FailureLog().FlushAll(util::FailureLog().Now());
  log::SetSinkForTest(nullptr);
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<int> LogCapture::Fds() const {
  std::lock_guard lock(mu_);
  return fds_;
}

std::vector<std::string> LogCapture::Messages(std::string_view level) const {
  const std::string marker = "\t[" + std::string(level) + "]:\t";
  std::vector<std::string> out;
  std::lock_guard lock(mu_);
  for (std::string_view line : lines_) {
    // Lines of other levels, and plain ones, lack the marker and are skipped.
    size_t at = line.find(marker);
    if (at != std::string_view::npos) {
      out.emplace_back(WithoutLineEnd(line.substr(at + marker.size())));
    }
  }
  return out;
}

std::vector<std::string> LogCapture::PlainTexts() const {
  std::vector<std::string> out;
  std::lock_guard lock(mu_);
  for (std::string_view line : lines_) {
    if (IsPlain(line)) out.emplace_back(WithoutLineEnd(line.substr(20)));
  }
  return out;
}

bool LogCapture::Contains(std::string_view text) const {
  std::lock_guard lock(mu_);
  for (const std::string& line : lines_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::Clear() {
  // Must precede the lock: the flush can write count lines through the sink, which takes mu_
  // itself.
  util::FailureLog().FlushAll(util::FailureLog().Now());
  std::lock_guard lock(mu_);
  lines_.clear();
  fds_.clear();
}

void ExpectWholeThenCounted(const LogCapture& log, std::string_view level,
                            const LineMatchers& whole, const LineMatchers& counted) {
  auto lines = [&] { return level == "plain" ? log.PlainTexts() : log.Messages(level); };
  EXPECT_THAT(lines(), ::testing::ElementsAreArray(whole)) << "before the counts";
  util::FailureLog().FlushAll(util::FailureLog().Now());
  std::vector<std::string> after = lines();
  // Stops here when lines are missing, since the erase below would run past the end.
  ASSERT_GE(after.size(), whole.size()) << ::testing::PrintToString(after);
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(whole.size()));
  EXPECT_THAT(after, ::testing::UnorderedElementsAreArray(counted)) << "the count lines";
}

}  // namespace mallsvc::testenv
