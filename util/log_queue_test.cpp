// The queue of log lines under a writer that a stream holds: lines past the
// bound dropped and counted, the count written once the stream takes lines
// again, the bounded waits of a process's end.
#include "util/log_queue.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/gate.h"
#include "util/log.h"

namespace mallsvc::log {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A stream whose first write waits at a gate until the test releases it (a
// stalled collector); it keeps what each write was given.
class StalledStream {
 public:
  LineQueue::StreamWrite Write() {
    return [this](int fd, std::string_view bytes) {
      if (!passed_) {
        passed_ = true;  // only the writer thread writes
        gate_.Pass();
      }
      std::lock_guard<std::mutex> lock(mu_);
      writes_.emplace_back(fd, std::string(bytes));
      return true;
    };
  }
  void WaitStalled() { gate_.WaitEntered(); }
  void Release() { gate_.Release(); }
  std::vector<std::pair<int, std::string>> Writes() {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }

 private:
  testenv::Gate gate_;
  bool passed_ = false;
  std::mutex mu_;
  std::vector<std::pair<int, std::string>> writes_;
};

// Room for `lines` queued lines of `size` bytes.
size_t RoomFor(size_t lines, size_t size) { return lines * (size + LineQueue::kLineOverhead); }

TEST(LineQueue, DropsAndCountsPastTheBoundWhileTheStreamTakesNothing) {
  StalledStream stream;
  LineQueue queue({.max_bytes = RoomFor(3, 2), .write = stream.Write()});
  ASSERT_TRUE(queue.Push(1, "a\n"));
  stream.WaitStalled();  // the writer holds "a\n", the stream takes nothing
  std::vector<bool> taken;
  for (const char* line : {"b\n", "c\n", "d\n", "e\n", "f\n"}) taken.push_back(queue.Push(1, line));
  EXPECT_TRUE(queue.Push(2, "g\n") == false);
  EXPECT_THAT(taken, ElementsAre(true, true, true, false, false));
  EXPECT_EQ(queue.dropped(), 3u);
  EXPECT_FALSE(queue.Drain(50ms)) << "the stream takes nothing: the wait ends at its bound";

  stream.Release();
  EXPECT_TRUE(queue.Drain(60s));
  // The lines queued, in order, then on each stream the count of its lines
  // dropped, once the stream takes lines again.
  EXPECT_THAT(stream.Writes(),
              ElementsAre(std::pair(1, std::string("a\n")), std::pair(1, std::string("b\nc\nd\n")),
                          std::pair(1, LineQueue::DroppedText(2) + "\n"),
                          std::pair(2, LineQueue::DroppedText(1) + "\n")));
  EXPECT_EQ(LineQueue::DroppedText(2),
            "log: 2 lines dropped: the stream did not take them in time");
  // Counted once: later lines are taken as before.
  EXPECT_TRUE(queue.Push(1, "h\n"));
  EXPECT_TRUE(queue.Drain(60s));
  EXPECT_EQ(stream.Writes().back(), std::pair(1, std::string("h\n")));
  EXPECT_EQ(queue.dropped(), 3u);
}

TEST(LineQueue, ALastLineGoesPastTheBoundAndDrainWaitsForIt) {
  StalledStream stream;
  LineQueue queue({.max_bytes = RoomFor(1, 2), .write = stream.Write()});
  ASSERT_TRUE(queue.Push(1, "a\n"));
  stream.WaitStalled();
  ASSERT_TRUE(queue.Push(1, "b\n"));
  EXPECT_FALSE(queue.Push(1, "c\n"));
  queue.PushPastBound(2, "FATAL\n");
  stream.Release();
  EXPECT_TRUE(queue.Drain(60s));
  const auto writes = stream.Writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[1], std::pair(1, std::string("b\n")));
  EXPECT_EQ(writes[2], std::pair(2, std::string("FATAL\n")));
}

TEST(LineQueue, ALongLineAloneIsTakenAndABrokenStreamStopsNothing) {
  std::vector<std::string> seen;
  std::mutex mu;
  LineQueue queue({.max_bytes = RoomFor(1, 2), .write = [&](int, std::string_view bytes) {
                     std::lock_guard<std::mutex> lock(mu);
                     seen.emplace_back(bytes);
                     return false;  // broken: the bytes are lost
                   }});
  const std::string long_line(1000, 'x');
  EXPECT_TRUE(queue.Push(2, long_line)) << "nothing waits: a line beyond the bound is taken";
  EXPECT_TRUE(queue.Drain(60s));
  EXPECT_TRUE(queue.Push(2, "b\n"));
  EXPECT_TRUE(queue.Drain(60s));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_THAT(seen, ElementsAre(long_line, "b\n"));
  EXPECT_EQ(queue.dropped(), 0u);
}

TEST(LineQueue, TheDestructorWritesWhatIsQueued) {
  std::string out;
  {
    LineQueue queue({.write = [&out](int, std::string_view bytes) {
      out += bytes;
      return true;
    }});
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.Push(1, std::to_string(i) + "\n"));
  }
  std::string want;
  for (int i = 0; i < 100; ++i) want += std::to_string(i) + "\n";
  EXPECT_EQ(out, want);
}

// A pipe of one page that nobody reads, filled.
struct FullPipe {
  int fds[2] = {-1, -1};
  FullPipe() {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    (void)::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const std::string page(4096, 'p');
    while (::write(fds[1], page.data(), page.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);  // blocking, as stdout
  }
  ~FullPipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

TEST(WriteBefore, GivesUpAtItsDeadlineOnAStreamThatTakesNothing) {
  FullPipe pipe;
  EXPECT_FALSE(WriteBefore(pipe.fds[1], "FATAL\n", LineQueue::Clock::now() + 50ms));
  // Once the stream takes bytes again, the line is written whole.
  char buf[8192];
  ASSERT_GT(::read(pipe.fds[0], buf, sizeof buf), 0);
  EXPECT_TRUE(WriteBefore(pipe.fds[1], "FATAL\n", LineQueue::Clock::now() + 60s));
}

// A FATAL line is written before the exit, also while standard output takes
// nothing and the writer waits on it: the wait is bounded.
TEST(LogDeathTest, AFatalLineIsWrittenWhileStandardOutputTakesNothing) {
  EXPECT_EXIT(
      {
        FullPipe pipe;
        ::dup2(pipe.fds[1], 1);
        for (int i = 0; i < 100; ++i) Info("a line that standard output does not take", i);
        Fatal("err during shutdown", "x");
      },
      ::testing::ExitedWithCode(1), ::testing::HasSubstr("[FATAL]:\terr during shutdown x"));
}

}  // namespace
}  // namespace mallsvc::log
