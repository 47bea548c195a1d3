// A stream's queue of log lines under a writer that the stream holds: lines
// past the bound dropped and counted, the count written once the stream takes
// lines again, lines lost to a broken stream counted, and a process's end
// taking the streams from their writers.
#include "util/log_queue.h"

#include <fcntl.h>
#include <poll.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/full_pipe.h"
#include "testing/gate.h"
#include "util/log.h"

namespace mallsvc::log {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testenv::FullPipe;

// A stream whose first write waits at a gate until the test releases it (a
// stalled collector); it keeps what each write was given.
class StalledStream {
 public:
  LineQueue::StreamWrite Write() {
    return [this](int, std::string_view bytes) {
      if (!passed_) {
        passed_ = true;  // only the writer thread writes
        gate_.Pass();
      }
      std::lock_guard<std::mutex> lock(mu_);
      writes_.emplace_back(bytes);
      return static_cast<long>(bytes.size());
    };
  }
  void WaitStalled() { gate_.WaitEntered(); }
  void Release() { gate_.Release(); }
  std::vector<std::string> Writes() {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }

 private:
  testenv::Gate gate_;
  bool passed_ = false;
  std::mutex mu_;
  std::vector<std::string> writes_;
};

// A pipe with room (its read end does not block).
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  std::string Read() const {
    char buf[256];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  }
};

// A stream that always takes bytes.
bool Ready(int, std::chrono::milliseconds) { return true; }

// The count line as "<level number> <text>".
std::string NoticeWithLevel(Level level, std::string_view text) {
  return std::to_string(static_cast<int>(level)) + " " + std::string(text) + "\n";
}

TEST(LineQueue, DropsAndCountsPastTheBoundWhileTheStreamTakesNothing) {
  StalledStream stream;
  LineQueue queue(1, {.max_bytes = 6, .wait = Ready, .write = stream.Write(), .notice = NoticeWithLevel});
  ASSERT_TRUE(queue.Push(Level::kInfo, "a\n"));
  stream.WaitStalled();  // the writer holds "a\n", the stream takes nothing
  std::vector<bool> taken;
  for (auto [level, line] : {std::pair{Level::kDebug, "b\n"}, {Level::kInfo, "c\n"},
                             {Level::kDebug, "d\n"}, {Level::kWarn, "e\n"}, {Level::kInfo, "f\n"}}) {
    taken.push_back(queue.Push(level, line));
  }
  EXPECT_THAT(taken, ElementsAre(true, true, false, false, false));
  EXPECT_EQ(queue.dropped(), 3u);
  EXPECT_FALSE(queue.Drain(50ms)) << "the stream takes nothing: the wait ends at its bound";

  stream.Release();
  EXPECT_TRUE(queue.Drain(60s));
  // The lines queued, in order, then the count of the lines dropped, at the
  // highest of their levels, once the stream takes lines again.
  std::string written;
  for (const std::string& w : stream.Writes()) written += w;
  EXPECT_EQ(written, "a\nb\nc\n7 " + LineQueue::DroppedText(3) + "\n");
  EXPECT_EQ(LineQueue::DroppedText(2),
            "log: 2 lines dropped: the stream did not take them in time");
  // Counted once: later lines are taken as before.
  EXPECT_TRUE(queue.Push(Level::kInfo, "g\n"));
  EXPECT_TRUE(queue.Drain(60s));
  EXPECT_EQ(stream.Writes().back(), "g\n");
  EXPECT_EQ(queue.dropped(), 3u);
}

TEST(LineQueue, AMutedCountIsNotWrittenButCounted) {
  StalledStream stream;
  LineQueue queue(1, {.max_bytes = 2,
                      .wait = Ready,
                      .write = stream.Write(),
                      .notice = [](Level, std::string_view) { return std::string(); }});
  ASSERT_TRUE(queue.Push(Level::kDebug, "a\n"));
  stream.WaitStalled();
  EXPECT_FALSE(queue.Push(Level::kDebug, "b\n"));
  stream.Release();
  EXPECT_TRUE(queue.Drain(60s));
  EXPECT_TRUE(queue.Push(Level::kDebug, "c\n"));
  EXPECT_TRUE(queue.Drain(60s));
  EXPECT_THAT(stream.Writes(), ElementsAre("a\n", "c\n"));
  EXPECT_EQ(queue.dropped(), 1u);
}

// The ring wraps many times, the stream takes a few bytes at a time: every
// line comes whole and in order, none twice.
TEST(LineQueue, LinesComeWholeAndInOrderAcrossTheRingsWrap) {
  std::string out;
  std::string want;
  {
    LineQueue queue(1, {.max_bytes = 50, .wait = Ready, .write = [&out](int, std::string_view bytes) {
                          const size_t n = std::min<size_t>(bytes.size(), 3);
                          out.append(bytes.substr(0, n));
                          return static_cast<long>(n);
                        }});
    for (int i = 0; i < 500; ++i) {
      const std::string line = std::string(static_cast<size_t>(i % 41), 'x') + std::to_string(i) + "\n";
      while (!queue.Push(Level::kInfo, line)) ASSERT_TRUE(queue.Drain(60s));
      want += line;
    }
    ASSERT_TRUE(queue.Drain(60s));
  }
  // The count lines of the drops above stand between the lines.
  std::string lines_only;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at) + 1;
    const std::string line = out.substr(at, end - at);
    if (line.rfind("log: ", 0) != 0) lines_only += line;
    at = end;
  }
  EXPECT_EQ(lines_only, want);
}

TEST(LineQueue, ALineLongerThanTheBoundIsDroppedAndCounted) {
  std::vector<std::string> seen;
  std::mutex mu;
  LineQueue queue(2, {.max_bytes = 100, .wait = Ready, .write = [&](int, std::string_view bytes) {
                        std::lock_guard<std::mutex> lock(mu);
                        seen.emplace_back(bytes);
                        return static_cast<long>(bytes.size());
                      }});
  EXPECT_FALSE(queue.Push(Level::kErr, std::string(101, 'x') + "\n"));
  EXPECT_TRUE(queue.Push(Level::kErr, std::string(99, 'y') + "\n")) << "one that fits is taken";
  EXPECT_TRUE(queue.Drain(60s));
  EXPECT_TRUE(queue.Drain(60s));  // the count line, queued once the line was written
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_THAT(seen, ElementsAre(std::string(99, 'y') + "\n", LineQueue::DroppedText(1) + "\n"));
  EXPECT_EQ(queue.dropped(), 1u);
}

TEST(LineQueue, LinesLostToABrokenStreamAreCounted) {
  StalledStream stalled;
  auto stall = stalled.Write();
  LineQueue queue(2, {.wait = Ready, .write = [&](int fd, std::string_view bytes) {
                        (void)stall(fd, bytes);
                        return -1L;  // broken: the bytes are lost
                      }});
  ASSERT_TRUE(queue.Push(Level::kErr, "a\n"));
  stalled.WaitStalled();
  ASSERT_TRUE(queue.Push(Level::kErr, "b\n"));
  ASSERT_TRUE(queue.Push(Level::kErr, "c\n"));
  stalled.Release();
  EXPECT_TRUE(queue.Drain(60s)) << "a broken stream holds nothing";
  EXPECT_EQ(queue.dropped(), 3u);
  // No count line is queued for a stream that takes nothing.
  EXPECT_THAT(stalled.Writes(), ElementsAre("a\n", "b\nc\n"));
}

TEST(LineQueue, TheDestructorWritesWhatIsQueued) {
  std::string out;
  {
    LineQueue queue(1, {.wait = Ready, .write = [&out](int, std::string_view bytes) {
                          out += bytes;
                          return static_cast<long>(bytes.size());
                        }});
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.Push(Level::kInfo, std::to_string(i) + "\n"));
  }
  std::string want;
  for (int i = 0; i < 100; ++i) want += std::to_string(i) + "\n";
  EXPECT_EQ(out, want);
}

// The writer stopped in the middle of a line longer than a pipe's atomic
// write: the end goes on from there, so that line is whole, then the rest and
// the last line follow, each once; the writer writes nothing after.
TEST(WriteLastLines, GoesOnWhereTheWriterStoppedAndSplitsNoLine) {
  FullPipe pipe;
  LineQueue queue(pipe.write_fd(), {});
  const std::string long_line = std::string(10000, 'L') + "\n";
  ASSERT_TRUE(queue.Push(Level::kInfo, long_line));
  ASSERT_TRUE(queue.Push(Level::kInfo, "short\n"));
  // The page it held, then the first piece of the long line: the writer has
  // filled the pipe again in the middle of the line.
  std::string out = pipe.Read(4096 + 4096);
  ASSERT_EQ(out.substr(0, 4096), std::string(4096, 'p'));
  out.erase(0, 4096);

  const auto far = LineQueue::Clock::now() + 60s;
  LastWrite last{pipe.write_fd(), &queue, "last\n"};
  std::thread end([&] { WriteLastLines(&last, 1, far, far); });
  const std::string want = long_line + "short\nlast\n";
  for (int i = 0; i < 60000 && out.size() < want.size() && out == want.substr(0, out.size()); ++i) {
    out += pipe.ReadAll();
    std::this_thread::sleep_for(1ms);
  }
  end.join();
  EXPECT_EQ(out, want);
  EXPECT_TRUE(queue.Push(Level::kInfo, "after\n"));
  EXPECT_FALSE(queue.Drain(200ms)) << "the stream was taken";
  EXPECT_EQ(pipe.ReadAll(), "");
}

// A stream that takes nothing holds no other stream's end, and the end is
// over at its deadlines.
TEST(WriteLastLines, AStreamThatTakesNothingHoldsNoOtherAndNoLongerThanItsDeadline) {
  FullPipe out_pipe;
  Pipe err_pipe;
  LineQueue out(out_pipe.write_fd(), {});
  LineQueue err(err_pipe.fds[1], {});
  ASSERT_TRUE(out.Push(Level::kInfo, "out\n"));
  ASSERT_TRUE(err.Push(Level::kErr, "err\n"));
  const auto now = LineQueue::Clock::now();
  LastWrite both[] = {{out_pipe.write_fd(), &out, ""}, {err_pipe.fds[1], &err, "last\n"}};
  WriteLastLines(both, 2, now + 200ms, now + 60s);
  EXPECT_EQ(err_pipe.Read(), "err\nlast\n");
}

// A writer held in its write past the deadline keeps what it holds; the last
// line comes on a line of its own.
TEST(WriteLastLines, AWriterHeldInItsWriteLeavesTheLastLineOnALineOfItsOwn) {
  Pipe pipe;
  StalledStream stalled;
  {
    LineQueue queue(pipe.fds[1], {.wait = Ready, .write = stalled.Write()});
    ASSERT_TRUE(queue.Push(Level::kErr, "held\n"));
    stalled.WaitStalled();
    const auto now = LineQueue::Clock::now();
    LastWrite last{pipe.fds[1], &queue, "last\n"};
    WriteLastLines(&last, 1, now + 100ms, now + 60s);
    stalled.Release();
  }
  EXPECT_EQ(pipe.Read(), "\nlast\n");
}

// A FATAL line is written before the exit, also while standard output takes
// nothing and its writer waits on it: the wait is bounded.
TEST(LogDeathTest, AFatalLineIsWrittenWhileStandardOutputTakesNothing) {
  EXPECT_EXIT(
      {
        FullPipe pipe;
        ::dup2(pipe.write_fd(), 1);
        for (int i = 0; i < 100; ++i) Info("a line that standard output does not take", i);
        Fatal("err during shutdown", "x");
      },
      ::testing::ExitedWithCode(1), ::testing::HasSubstr("[FATAL]:\terr during shutdown x"));
}

// Standard output into a pipe that nobody reads, its queue full, standard
// error into a file: an ERR line reaches the file while standard output
// still takes nothing. The child's exit status: 0 when it did.
int ErrLineWhileStandardOutputIsStalled() {
  FullPipe pipe;
  ::dup2(pipe.write_fd(), 1);
  std::FILE* err = std::tmpfile();
  ::dup2(::fileno(err), 2);
  for (int i = 0; i < 1000000 && DroppedLines() == 0; ++i) {
    Info("a line that standard output does not take", i);
  }
  if (DroppedLines() == 0) return 2;  // standard output's queue is full, its writer waits
  Err("the error line");
  std::string seen;
  for (int i = 0; i < 6000 && seen.find("the error line") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    char buf[256];
    const ssize_t n = ::pread(2, buf, sizeof buf, 0);
    seen.assign(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  }
  if (seen.find("[ERR]:\tthe error line") == std::string::npos) return 3;
  pollfd out{pipe.write_fd(), POLLOUT, 0};
  return ::poll(&out, 1, 0) == 0 ? 0 : 4;  // standard output still takes nothing
}

TEST(LogDeathTest, AStalledStandardOutputHoldsNoLineOfStandardError) {
  EXPECT_EXIT(std::_Exit(ErrLineWhileStandardOutputIsStalled()), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace
}  // namespace mallsvc::log
