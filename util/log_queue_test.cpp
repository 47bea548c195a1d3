// A stream's queue of log lines under a writer that the stream holds: lines
// past the bound dropped and counted, the count written once the stream takes
// lines again, lines lost to a broken stream counted, and a process's end
// taking the streams from their writers.
#include "util/log_queue.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/full_pipe.h"
#include "testing/gate.h"
#include "util/crash.h"
#include "util/log.h"

namespace mallsvc::log {
namespace {

using namespace std::chrono_literals;
using testenv::FullPipe;
using ::testing::ElementsAre;

// A stream whose first write waits at a gate until the test releases it (a
// stalled collector); it keeps what each write was given.
class StalledStream {
 public:
  LineQueue::StreamWrite Write() {
    return [this](int, Piece bytes) {
      if (!passed_) {
        passed_ = true;  // only the writer thread writes
        gate_.Pass();
      }
      std::lock_guard<std::mutex> lock(mu_);
      writes_.push_back(bytes.Text());
      return static_cast<long>(bytes.size());
    };
  }
  void WaitStalled() { gate_.WaitEntered(); }
  void Release() { gate_.Release(); }
  std::vector<std::string> Writes() {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }
  // What the stream took, as one text.
  std::string Written() {
    std::string all;
    for (const std::string& w : Writes()) all += w;
    return all;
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

// Whether thread `tid` of this process waits in writev(2).
bool InWritev(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  return static_cast<bool>(file >> call) && call == SYS_writev;
}

// The count line as "<level number> <text>".
std::string NoticeWithLevel(Level level, std::string_view text) {
  return std::to_string(static_cast<int>(level)) + " " + std::string(text) + "\n";
}

// What became of the lines "seq 0", "seq 1", ... on a stream: those written
// whole as logged, in the order of their numbers and once; torn ones (cut, or
// joined with another); and whether a FATAL line came after them. Lines that
// are not log lines (the test framework's) are left out.
struct SeqLines {
  int whole = 0;
  int torn = 0;
  int out_of_order = 0;  // a number not above the one before it
  int repeated = 0;      // a number written again
  bool fatal_last = false;

  // `level_of` gives the level a number was logged at.
  static SeqLines Of(std::string_view text, std::string (*level_of)(int seq)) {
    static const RE2 kLine(
        R"((?:\x1b\[\d+m)?\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t\[([A-Z]+)\]:\tseq (\d+)(?:\x1b\[39m)?)");
    static const RE2 kFatal(
        R"((?:\x1b\[\d+m)?\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t\[FATAL\]:\t[^\x1b]*(?:\x1b\[39m)?)");
    SeqLines out;
    std::set<int> seen;
    int last = -1;
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      const std::string_view line = text.substr(at, end - at);
      at = end + 1;
      if (RE2::FullMatch(line, kFatal)) {
        out.fatal_last = true;
        continue;
      }
      if (line.find("seq ") == std::string_view::npos &&
          line.find("\t[") == std::string_view::npos) {
        continue;
      }
      out.fatal_last = false;
      std::string level;
      int seq = -1;
      if (!RE2::FullMatch(line, kLine, &level, &seq) || level != level_of(seq)) {
        ++out.torn;
        continue;
      }
      ++out.whole;
      if (!seen.insert(seq).second) ++out.repeated;
      if (seq <= last) ++out.out_of_order;
      last = seq;
    }
    return out;
  }
  std::string Text() const {
    return "whole " + std::to_string(whole) + ", torn " + std::to_string(torn) + ", out of order " +
           std::to_string(out_of_order) + ", repeated " + std::to_string(repeated) +
           (fatal_last ? ", FATAL last" : ", no FATAL last");
  }
};

// A line of `length` bytes (its line feed included) that starts with `n`.
std::string NumberedLine(size_t n, size_t length) {
  std::string line = std::to_string(n) + " ";
  line.resize(length - 1, 'x');
  return line + "\n";
}

// The writes offered to a stream that break the rule, each write given as
// where it starts in `stream` (what the stream got in the end) and its bytes:
// one that is not what comes next, one that ends inside a line (but for a
// piece of PIPE_BUF bytes of a longer line, where `pieces` allows them), one
// longer than PIPE_BUF with more than one line in it, and (`all_queued`: every
// line was queued before the second write) one that leaves out a whole line
// that would fit.
std::string WriteFaults(const std::vector<std::pair<size_t, std::string>>& writes,
                        const std::string& stream, bool all_queued, bool pieces = false) {
  int not_next = 0, inside_a_line = 0, too_long = 0, short_of_a_line = 0;
  for (size_t i = 0; i < writes.size(); ++i) {
    const auto& [at, bytes] = writes[i];
    if (stream.compare(at, bytes.size(), bytes) != 0) ++not_next;
    const bool piece = pieces && bytes.size() == PIPE_BUF && bytes.find('\n') == std::string::npos;
    if (!piece && (bytes.empty() || bytes.back() != '\n')) ++inside_a_line;
    const auto lines = std::count(bytes.begin(), bytes.end(), '\n');
    if (lines > 1 && bytes.size() > PIPE_BUF) ++too_long;
    const size_t next_end = stream.find('\n', at + bytes.size());
    if (all_queued && i > 0 && bytes.size() <= PIPE_BUF && next_end != std::string::npos &&
        next_end + 1 - at <= PIPE_BUF) {
      ++short_of_a_line;
    }
  }
  return "not next " + std::to_string(not_next) + ", inside a line " +
         std::to_string(inside_a_line) + ", too long " + std::to_string(too_long) +
         ", short of a line " + std::to_string(short_of_a_line);
}
constexpr std::string_view kNoWriteFaults =
    "not next 0, inside a line 0, too long 0, short of a line 0";

// Line lengths: short ones, and ones about PIPE_BUF and longer.
std::vector<size_t> ShortLines(size_t n) {
  std::vector<size_t> lengths;
  for (size_t i = 0; i < n; ++i) lengths.push_back(30 + i * 37 % 100);
  return lengths;
}
std::vector<size_t> MixedLines() {
  std::vector<size_t> lengths = ShortLines(50);
  for (size_t length : {size_t{60}, size_t{PIPE_BUF} - 1, size_t{PIPE_BUF}, size_t{PIPE_BUF} + 1,
                        size_t{20}, size_t{3 * PIPE_BUF}, size_t{20}, size_t{20}, size_t{10000}}) {
    lengths.push_back(length);
  }
  const std::vector<size_t> more = ShortLines(50);
  lengths.insert(lengths.end(), more.begin(), more.end());
  return lengths;
}

std::string Muted(Level, std::string_view) { return {}; }

// Pushes each line at its level in turn: whether each was taken.
std::vector<bool> PushAll(LineQueue& queue,
                          std::initializer_list<std::pair<Level, std::string_view>> lines) {
  std::vector<bool> taken;
  for (const auto& [level, line] : lines) taken.push_back(queue.Push(level, line));
  return taken;
}

TEST(LineQueue, DropsAndCountsPastTheBoundWhileTheStreamTakesNothing) {
  StalledStream stream;
  LineQueue queue(
      1, {.max_bytes = 6, .wait = Ready, .write = stream.Write(), .notice = NoticeWithLevel});
  ASSERT_TRUE(queue.Push(Level::kInfo, "a\n"));
  stream.WaitStalled();  // the writer holds "a\n", the stream takes nothing
  EXPECT_THAT(PushAll(queue, {{Level::kDebug, "b\n"},
                              {Level::kInfo, "c\n"},
                              {Level::kDebug, "d\n"},
                              {Level::kWarn, "e\n"},
                              {Level::kInfo, "f\n"}}),
              ElementsAre(true, true, false, false, false));
  EXPECT_EQ(queue.dropped(), 3u);
  EXPECT_FALSE(queue.Drain(50ms)) << "the stream takes nothing: the wait ends at its bound";

  stream.Release();
  EXPECT_TRUE(queue.Drain(60s));
  // The lines queued, in order, then the count of the lines dropped, at the
  // highest of their levels, once the stream takes lines again.
  EXPECT_EQ(stream.Written(), "a\nb\nc\n7 " + LineQueue::DroppedText(3) + "\n");
  EXPECT_EQ(LineQueue::DroppedText(2),
            "log: 2 lines dropped: the stream did not take them in time");
  // Counted once: later lines are taken as before.
  EXPECT_TRUE(queue.Push(Level::kInfo, "g\n"));
  EXPECT_TRUE(queue.Drain(60s));
  EXPECT_EQ(stream.Writes().back(), "g\n");
  EXPECT_EQ(queue.dropped(), 3u);
}

// A wait for the queued lines (a flush before the process ends) also waits
// for the line that counts those dropped before they were written or while it
// waits, so the count is not lost to the exit. The stream takes the count
// line slowly, so that a wait that ends before it would be seen.
TEST(LineQueue, DrainWaitsForTheCountOfTheLinesDroppedMeanwhile) {
  StalledStream stream;
  auto stall = stream.Write();
  LineQueue queue(1, {.max_bytes = 2,
                      .wait = Ready,
                      .write =
                          [&](int fd, Piece bytes) {
                            if (bytes.Text().find("dropped") != std::string::npos) {
                              std::this_thread::sleep_for(50ms);
                            }
                            return stall(fd, bytes);
                          },
                      .notice = NoticeWithLevel});
  ASSERT_TRUE(queue.Push(Level::kInfo, "a\n"));
  stream.WaitStalled();
  auto drained = std::async(std::launch::async, [&] { return queue.Drain(60s); });
  EXPECT_FALSE(queue.Push(Level::kWarn, "b\n"));
  stream.Release();
  EXPECT_TRUE(drained.get());
  EXPECT_EQ(stream.Written(), "a\n7 " + LineQueue::DroppedText(1) + "\n");
}

// With bytes kept for ERR lines, lower lines give way first: they are taken
// up to the rest of the bound and dropped beyond it, while ERR lines and
// above are still taken up to the whole bound; the count of both comes after.
TEST(LineQueue, LinesBelowErrLeaveTheBytesKeptForErrLines) {
  StalledStream stream;
  LineQueue queue(1, {.max_bytes = 10,
                      .reserved_for_errors = 4,
                      .wait = Ready,
                      .write = stream.Write(),
                      .notice = NoticeWithLevel});
  ASSERT_TRUE(queue.Push(Level::kInfo, "a\n"));
  stream.WaitStalled();  // the writer holds "a\n", the stream takes nothing
  // a, b and c fill the 6 bytes that lines below ERR take; E, G take the kept
  // ones; H and I find the whole bound held.
  EXPECT_THAT(PushAll(queue, {{Level::kInfo, "b\n"},
                              {Level::kWarn, "c\n"},
                              {Level::kDebug, "d\n"},
                              {Level::kErr, "E\n"},
                              {Level::kWarn, "f\n"},
                              {Level::kFatal, "G\n"},
                              {Level::kPlain, "H\n"},
                              {Level::kErr, "I\n"}}),
              ElementsAre(true, true, false, true, false, true, false, false));
  stream.Release();
  EXPECT_TRUE(queue.Drain(60s));
  EXPECT_TRUE(queue.Drain(60s));  // the count line, queued once the lines were written
  EXPECT_EQ(stream.Written(), "a\nb\nc\nE\nG\n11 " + LineQueue::DroppedText(4) + "\n");
  // Written, the queue takes lower lines again.
  EXPECT_TRUE(queue.Push(Level::kDebug, "j\n"));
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
    LineQueue queue(1, {.max_bytes = 50, .wait = Ready, .write = [&out](int, Piece bytes) {
                          const size_t n = std::min<size_t>(bytes.size(), 3);
                          out.append(bytes.Text().substr(0, n));
                          return static_cast<long>(n);
                        }});
    for (int i = 0; i < 500; ++i) {
      const std::string line =
          std::string(static_cast<size_t>(i % 41), 'x') + std::to_string(i) + "\n";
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
  LineQueue queue(2, {.max_bytes = 100, .wait = Ready, .write = [&](int, Piece bytes) {
                        std::lock_guard<std::mutex> lock(mu);
                        seen.push_back(bytes.Text());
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
  LineQueue queue(2, {.wait = Ready, .write = [&](int fd, Piece bytes) {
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
    LineQueue queue(1, {.wait = Ready, .write = [&out](int, Piece bytes) {
                          out += bytes.Text();
                          return static_cast<long>(bytes.size());
                        }});
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.Push(Level::kInfo, std::to_string(i) + "\n"));
  }
  std::string want;
  for (int i = 0; i < 100; ++i) want += std::to_string(i) + "\n";
  EXPECT_EQ(out, want);
}

// Each write the writer makes ends at a line's end: as many whole lines as
// fit in PIPE_BUF, or one longer line alone; a short write is continued from
// where it stopped. Also across the ring's wrap.
TEST(LineQueue, EachWriteEndsAtALinesEnd) {
  struct Case {
    std::string name;
    std::vector<size_t> lengths;
    size_t takes = std::string::npos;  // the most the stream takes of a write
    size_t max_bytes = size_t{1} << 20;
  };
  std::vector<size_t> three_times;
  for (int i = 0; i < 3; ++i) {
    const std::vector<size_t> mixed = MixedLines();
    three_times.insert(three_times.end(), mixed.begin(), mixed.end());
  }
  const Case cases[] = {
      {"short lines", ShortLines(400)},
      {"lines about PIPE_BUF long and longer", MixedLines()},
      {"a stream that takes at most 1000 bytes of a write", MixedLines(), 1000},
      {"across the ring's wrap", three_times, std::string::npos, 16000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::string stream;
    std::vector<std::pair<size_t, std::string>> writes;
    testenv::Gate first;
    bool passed = false;  // only the writer thread writes
    std::string want = "first\n";
    bool all_queued = false;
    {
      LineQueue queue(1, {.max_bytes = c.max_bytes,
                          .wait = Ready,
                          .write =
                              [&](int, Piece bytes) {
                                if (!passed) {
                                  passed = true;
                                  first.Pass();
                                }
                                std::lock_guard<std::mutex> lock(mu);
                                writes.emplace_back(stream.size(), bytes.Text());
                                const size_t n = std::min(bytes.size(), c.takes);
                                stream += writes.back().second.substr(0, n);
                                return static_cast<long>(n);
                              },
                          .notice = Muted});
      // The first line alone, held while the others are queued.
      ASSERT_TRUE(queue.Push(Level::kInfo, "first\n"));
      first.WaitEntered();
      size_t i = 0;
      for (; i < c.lengths.size(); ++i) {
        const std::string line = NumberedLine(i, c.lengths[i]);
        if (!queue.Push(Level::kInfo, line)) break;
        want += line;
      }
      all_queued = i == c.lengths.size();
      first.Release();
      for (; i < c.lengths.size(); ++i) {
        const std::string line = NumberedLine(i, c.lengths[i]);
        while (!queue.Push(Level::kInfo, line)) ASSERT_TRUE(queue.Drain(60s));
        want += line;
      }
      ASSERT_TRUE(queue.Drain(60s));
    }
    EXPECT_TRUE(stream == want) << "the stream got " << stream.size() << " bytes of "
                                << want.size();
    EXPECT_EQ(WriteFaults(writes, stream, all_queued), kNoWriteFaults);
  }
}

std::atomic<int> g_interruptions{0};
void CountInterruption(int) { ++g_interruptions; }

// A write that a signal interrupts before it took a byte (the stream full, a
// handler that returns, no SA_RESTART) is made again, and gives what it wrote.
TEST(WriteSome, AWriteThatASignalInterruptsIsMadeAgain) {
  struct sigaction count {};
  struct sigaction before {};
  count.sa_handler = CountInterruption;
  sigemptyset(&count.sa_mask);
  g_interruptions = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &count, &before), 0);
  FullPipe pipe;
  std::atomic<pid_t> tid{0};
  auto wrote = std::async(std::launch::async, [&] {
    tid = ::gettid();
    return WriteSome(pipe.write_fd(), {"a line\n", {}});
  });
  const auto blocked = [&] { return tid != 0 && InWritev(tid); };
  for (int i = 0; i < 60000 && !blocked(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(blocked());
  ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), tid.load(), SIGUSR1), 0);
  // Interrupted, then either in writev(2) again or given up.
  for (int i = 0; i < 60000 && g_interruptions == 0; ++i) std::this_thread::sleep_for(1ms);
  while (wrote.wait_for(1ms) != std::future_status::ready && !blocked()) {
  }
  EXPECT_EQ(g_interruptions, 1);
  EXPECT_EQ(pipe.Read(4096), std::string(4096, 'p'));
  EXPECT_EQ(wrote.get(), 7);
  EXPECT_EQ(pipe.Read(7), "a line\n");
  ::sigaction(SIGUSR1, &before, nullptr);
}

// The writer is in its write of a line longer than a pipe's atomic write,
// the pipe full again: the end waits for that write and goes on after it, so
// that line is whole, then the rest and the last line follow, each once; the
// writer writes nothing after.
TEST(WriteLastLines, GoesOnWhereTheWriterStoppedAndSplitsNoLine) {
  FullPipe pipe;
  LineQueue queue(pipe.write_fd(), {});
  const std::string long_line = std::string(10000, 'L') + "\n";
  ASSERT_TRUE(queue.Push(Level::kInfo, long_line));
  ASSERT_TRUE(queue.Push(Level::kInfo, "short\n"));
  // The page it held, then the first page of the long line: the writer is in
  // its write of the line, the pipe full again.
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
  WriteLastLines(both, 2, now + 2s, now + 60s);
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

// The end writes whole lines as the writer does (but a line longer than
// PIPE_BUF in pieces of PIPE_BUF, alone), from where the writer stopped (also
// inside a line, after a short write), then the last line; on a socket that
// keeps each write a record of its own.
TEST(WriteLastLines, EachWriteEndsAtALinesEnd) {
  for (const bool after_short_write : {false, true}) {
    SCOPED_TRACE(after_short_write ? "after the writer's short write" : "from a line's start");
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    std::atomic<bool> queued{false};
    std::atomic<bool> wrote{false};
    std::string stream;  // what the writer's short write took
    LineQueue queue(sv[1], {.wait =
                                [&](int, std::chrono::milliseconds) {
                                  if (after_short_write && queued && !wrote) return true;
                                  std::this_thread::sleep_for(1ms);
                                  return false;
                                },
                            .write =
                                [&](int, Piece bytes) {
                                  stream = bytes.Text().substr(0, bytes.size() / 2);
                                  wrote = true;
                                  return static_cast<long>(stream.size());
                                }});
    std::string want;
    const std::vector<size_t> lengths = MixedLines();
    for (size_t i = 0; i < lengths.size(); ++i) {
      want += NumberedLine(i, lengths[i]);
      ASSERT_TRUE(queue.Push(Level::kInfo, NumberedLine(i, lengths[i])));
    }
    queued = true;
    while (after_short_write && !wrote) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(!after_short_write || stream.back() != '\n')
        << "the short write ends inside a line";

    std::vector<std::string> records;
    std::thread reader([&] {
      char buf[65536];
      for (ssize_t n; (n = ::recv(sv[0], buf, sizeof buf, 0)) > 0;) {
        records.emplace_back(buf, static_cast<size_t>(n));
      }
    });
    const auto far = LineQueue::Clock::now() + 60s;
    LastWrite last{sv[1], &queue, "last\n"};
    WriteLastLines(&last, 1, far, far);
    ::shutdown(sv[1], SHUT_WR);
    reader.join();
    ::close(sv[0]);
    ::close(sv[1]);

    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), "last\n");
    records.pop_back();
    std::vector<std::pair<size_t, std::string>> writes;
    for (const std::string& r : records) {
      writes.emplace_back(stream.size(), r);
      stream += r;
    }
    EXPECT_TRUE(stream == want) << "the stream got " << stream.size() << " bytes of "
                                << want.size();
    EXPECT_EQ(WriteFaults(writes, stream, true, true), kNoWriteFaults);
  }
}

// A stream that takes a page, then nothing, and a line longer than PIPE_BUF
// held: the end writes a piece that the stream takes at once, and is over at
// its deadlines rather than blocked in a write.
TEST(WriteLastLines, ALongLineHoldsTheEndNoLongerThanItsDeadlines) {
  FullPipe pipe;
  LineQueue queue(pipe.write_fd(), {.wait = [](int, std::chrono::milliseconds) {
                    std::this_thread::sleep_for(1ms);
                    return false;  // the writer writes nothing
                  }});
  ASSERT_TRUE(queue.Push(Level::kInfo, std::string(10000, 'L') + "\n"));
  ASSERT_EQ(pipe.Read(4096), std::string(4096, 'p'));
  auto end = std::async(std::launch::async, [&] {
    const auto now = LineQueue::Clock::now();
    LastWrite last{pipe.write_fd(), &queue, "last\n"};
    WriteLastLines(&last, 1, now + 1s, now + 2s);
  });
  const bool over = end.wait_for(60s) == std::future_status::ready;
  std::string out = pipe.ReadAll();
  while (!over && end.wait_for(1ms) != std::future_status::ready) out += pipe.ReadAll();
  EXPECT_TRUE(over) << "the end was blocked in a write";
  EXPECT_TRUE(out == std::string(4096, 'L')) << "the stream got " << out.size() << " bytes";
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
  EXPECT_EXIT(std::_Exit(ErrLineWhileStandardOutputIsStalled()), ::testing::ExitedWithCode(0), "");
}

constexpr int kTurnLines = 4000;

std::string InfoEvenErrOdd(int seq) { return seq % 2 == 0 ? "INFO" : "ERR"; }

// A child with standard output on `out` and standard error on `err` logs
// kTurnLines lines "seq <n>" from one thread, INFO and ERR in turn, then
// flushes and exits; the parent reads `reads` to their ends meanwhile. Gives
// what each of `reads` had; the child's exit status in `status`.
std::vector<std::string> LogInTurnInAChild(int out, int err, const std::vector<int>& reads,
                                           int* status) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int fd : reads) ::close(fd);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (int i = 0; i < kTurnLines; ++i) {
      if (i % 2 == 0) {
        Info("seq", i);
      } else {
        Err("seq", i);
      }
    }
    ::_exit(Flush(60s) ? 0 : 1);
  }
  ::close(out);
  if (err != out) ::close(err);
  std::vector<std::string> got(reads.size());
  std::vector<pollfd> open;
  for (int fd : reads) open.push_back({fd, POLLIN, 0});
  for (size_t left = open.size(); left > 0 && ::poll(open.data(), open.size(), 60000) > 0;) {
    for (size_t i = 0; i < open.size(); ++i) {
      if (open[i].fd < 0 || open[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(open[i].fd, buf, sizeof buf);
      if (n > 0) {
        got[i].append(buf, static_cast<size_t>(n));
      } else {
        ::close(open[i].fd);
        open[i].fd = -1;
        --left;
      }
    }
  }
  ::waitpid(pid, status, 0);
  return got;
}

// One thread logs INFO and ERR lines in turn. Where standard output and
// standard error lead to one place (a pipe, a file opened twice with
// O_APPEND, a socket) the lines come whole and in the order logged; where they
// lead apart, each stream's do.
TEST(LogStreams, OnePlaceKeepsTheLinesWholeAndInOrder) {
  enum class Place { kPipe, kFileTwice, kSocket, kTwoPipes };
  struct Case {
    std::string name;
    Place place;
  };
  const Case cases[] = {{"one pipe", Place::kPipe},
                        {"one file opened twice with O_APPEND", Place::kFileTwice},
                        {"one socket", Place::kSocket},
                        {"apart: two pipes", Place::kTwoPipes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int a[2], b[2];
    char path[] = "/tmp/log_queue_test_XXXXXX";
    std::vector<std::string> got;
    int status = -1;
    switch (c.place) {
      case Place::kPipe:
        ASSERT_EQ(::pipe2(a, O_CLOEXEC), 0);
        got = LogInTurnInAChild(a[1], a[1], {a[0]}, &status);
        break;
      case Place::kSocket:
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
        got = LogInTurnInAChild(a[1], a[1], {a[0]}, &status);
        break;
      case Place::kFileTwice: {
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
        (void)LogInTurnInAChild(::open(path, O_WRONLY | O_APPEND | O_CLOEXEC),
                                ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC), {}, &status);
        std::stringstream text;
        text << std::ifstream(path).rdbuf();
        got = {text.str()};
        ::unlink(path);
        break;
      }
      case Place::kTwoPipes:
        ASSERT_EQ(::pipe2(a, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(b, O_CLOEXEC), 0);
        got = LogInTurnInAChild(a[1], b[1], {a[0], b[0]}, &status);
        break;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    if (got.size() == 1) {
      EXPECT_EQ(SeqLines::Of(got[0], InfoEvenErrOdd).Text(), SeqLines{.whole = kTurnLines}.Text());
    } else {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(SeqLines::Of(got[0], InfoEvenErrOdd).Text(),
                SeqLines{.whole = kTurnLines / 2}.Text());
      EXPECT_EQ(SeqLines::Of(got[1], InfoEvenErrOdd).Text(),
                SeqLines{.whole = kTurnLines / 2}.Text());
    }
  }
}

// What a child wrote with both its streams into one pipe, which is read only
// once the child says so on another (`told`: whether it did), and how it
// ended. The pipe holds `pipe_size` bytes (0: the default).
struct ChildLog {
  bool told = false;
  std::string out;
  int status = -1;
};
ChildLog RunWithBothStreamsOnOnePipe(void (*child)(int told_fd), int pipe_size = 0) {
  ChildLog log;
  int log_pipe[2], told[2];
  if (::pipe2(log_pipe, O_CLOEXEC) != 0 || ::pipe2(told, O_CLOEXEC) != 0 ||
      (pipe_size > 0 && ::fcntl(log_pipe[1], F_SETPIPE_SZ, pipe_size) < 0)) {
    ADD_FAILURE() << "pipes: " << std::strerror(errno);
    return log;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(log_pipe[0]);
    ::close(told[0]);
    ::dup2(log_pipe[1], 1);
    ::dup2(log_pipe[1], 2);
    child(told[1]);
    std::_Exit(8);
  }
  ::close(log_pipe[1]);
  ::close(told[1]);
  char x = 0;
  log.told = ::read(told[0], &x, 1) == 1;
  ::close(told[0]);
  char buf[65536];
  for (ssize_t n; (n = ::read(log_pipe[0], buf, sizeof buf)) > 0;) {
    log.out.append(buf, static_cast<size_t>(n));
  }
  ::close(log_pipe[0]);
  ::waitpid(pid, &log.status, 0);
  return log;
}

constexpr int kFloodInfoLines = 3000;
constexpr int kFloodErrLines = 20;

// Both streams into one pipe that nobody reads while a child logs 3,000 INFO
// lines of 1 KB (three times the queue's bound), then 20 ERR lines: every ERR
// line comes once the pipe is read, and the INFO lines that found no room are
// counted in a line of their own.
TEST(LogStreams, ErrLinesOutlastAFloodOfInfoLinesInOneQueue) {
  const ChildLog log = RunWithBothStreamsOnOnePipe([](int told_fd) {
    const std::string kb(1000, 'i');
    for (int i = 0; i < kFloodInfoLines; ++i) Info("flood", kb);
    for (int i = 0; i < kFloodErrLines; ++i) Err("seq", i);
    (void)!::write(told_fd, "x", 1);
    ::_exit(Flush(60s) ? 0 : 1);
  });
  ASSERT_TRUE(log.told) << "every line logged before the pipe is read";
  EXPECT_TRUE(WIFEXITED(log.status) && WEXITSTATUS(log.status) == 0) << "status " << log.status;
  const std::string& out = log.out;

  static const RE2 kDropped(R"(\[INFO\]:\tlog: (\d+) lines dropped: the stream did not take them)");
  int errs = 0, infos = 0, dropped = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    errs += line.find("[ERR]:\tseq ") != std::string::npos;
    infos += line.find("[INFO]:\tflood i") != std::string::npos;
    int n = 0;
    if (RE2::PartialMatch(line, kDropped, &n)) dropped += n;
  }
  EXPECT_EQ(errs, kFloodErrLines);
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(infos + dropped, kFloodInfoLines)
      << "INFO lines written " << infos << ", counted " << dropped;
}

// Where a fatal signal reaches a writer thread: SIGSEGV sent to it as its
// write returns (the bytes gone out, the queue not yet past them), as a short
// write that took half of what it was given returns, or before the write; or
// a fault of its own (a write through a null pointer) before the write.
enum class CrashAt { kWriteReturn, kShortWriteReturn, kBeforeWrite, kFault };
std::atomic<bool> g_lines_queued{false};
std::atomic<int> g_writes{0};
CrashAt g_crash_at;
int g_crash_fd;  // the stream whose writer crashes

[[gnu::noinline]] void FaultInTheWrite() {
  volatile int* volatile p = nullptr;
  *p = 1;
  asm volatile("" ::: "memory");
}

// The crashing writer's third write(2) crashes as g_crash_at says. Its first
// write waits until every line is queued.
long CrashingWrite(int fd, Piece bytes) {
  if (fd != g_crash_fd) return WriteSome(fd, bytes);
  while (!g_lines_queued.load()) std::this_thread::sleep_for(1ms);
  if (++g_writes != 3) return WriteSome(fd, bytes);
  const auto crash = [] { (void)::pthread_kill(::pthread_self(), SIGSEGV); };
  long n = 0;
  switch (g_crash_at) {
    case CrashAt::kFault:
      FaultInTheWrite();
      return WriteSome(fd, bytes);
    case CrashAt::kBeforeWrite:
      crash();
      return WriteSome(fd, bytes);
    case CrashAt::kWriteReturn:
      n = WriteSome(fd, bytes);
      break;
    case CrashAt::kShortWriteReturn:
      n = WriteSome(fd, {bytes.Text().substr(0, bytes.size() / 2), {}});
      break;
  }
  crash();
  return n;
}

constexpr int kCrashLines = 300;

// Where standard output leads, standard error being the test's.
enum class Out { kNull, kTakesNothing, kStandardError };

// The child: the real handlers, kCrashLines INFO and ERR lines each in turn
// ("seq <n>", even and odd) queued, then the crash of the writer of `crash_fd`.
[[noreturn]] void CrashAWriter(CrashAt at, int crash_fd, Out out) {
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
  util::InstallCrashHandlers();
  g_crash_at = at;
  g_crash_fd = crash_fd;
  SetStreamWriteForTest(CrashingWrite);
  switch (out) {
    case Out::kNull:
      ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), 1);
      break;
    case Out::kTakesNothing:
      ::dup2((new testenv::FullPipe)->write_fd(), 1);
      break;
    case Out::kStandardError:
      ::dup2(2, 1);
      break;
  }
  for (int i = 0; i < kCrashLines; ++i) {
    Info("seq", 2 * i);
    Err("seq", 2 * i + 1);
  }
  g_lines_queued = true;
  std::this_thread::sleep_for(60s);
  std::_Exit(9);
}

struct WriterCrash {
  std::string name;
  CrashAt at;
  int crash_fd;
  Out out;
};

// Runs `c` in a child that must end by SIGSEGV with `message` after its
// FATAL line's level; gives what became of the lines on standard error.
std::string LinesAfterAWriterCrash(const WriterCrash& c, const std::string& message) {
  std::string got;
  EXPECT_EXIT(CrashAWriter(c.at, c.crash_fd, c.out), ::testing::KilledBySignal(SIGSEGV),
              ::testing::AllOf(::testing::ContainsRegex("\\[FATAL\\]:\t" + message),
                               ::testing::Truly([&got](const std::string& err) {
                                 got = SeqLines::Of(err, InfoEvenErrOdd).Text();
                                 return true;
                               })));
  return got;
}

// A fatal signal sent to a writer thread, wherever it comes in the write:
// every line queued before it is written once and whole, then the FATAL line;
// a stream that takes nothing holds neither.
TEST(LogDeathTest, ACrashOnAWriterThreadWritesEveryLineOnce) {
  const WriterCrash cases[] = {
      {"as its write returns", CrashAt::kWriteReturn, 2, Out::kNull},
      {"as its short write returns", CrashAt::kShortWriteReturn, 2, Out::kNull},
      {"before its write", CrashAt::kBeforeWrite, 2, Out::kNull},
      {"as its write returns, standard output taking nothing", CrashAt::kWriteReturn, 2,
       Out::kTakesNothing},
      {"as its write returns, both streams in one place", CrashAt::kWriteReturn, 2,
       Out::kStandardError},
  };
  for (const WriterCrash& c : cases) {
    SCOPED_TRACE(c.name);
    const int lines = c.out == Out::kStandardError ? 2 * kCrashLines : kCrashLines;
    EXPECT_EQ(LinesAfterAWriterCrash(c, "fatal signal SIGSEGV \\(segmentation fault\\)\x1b"),
              (SeqLines{.whole = lines, .fatal_last = true}.Text()));
  }
}

// The writer's thread, as its write says it.
std::atomic<pid_t> g_writer_tid{0};

long WriteNamingTheWriter(int fd, Piece bytes) {
  g_writer_tid = ::gettid();
  return WriteSome(fd, bytes);
}

// The line that the writer of the test below is held in.
std::string LongLine() { return "long " + std::string(100000, 'l'); }

// The child of the test below: a line longer than the pipe holds the writer
// in its write; the lines after it are queued; SIGSEGV is sent to the writer
// there, and the parent told to read.
[[noreturn]] void SignalAWriterHeldInItsWrite(int told_fd) {
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
  util::InstallCrashHandlers();
  SetStreamWriteForTest(WriteNamingTheWriter);
  Err(LongLine());
  for (int i = 0; i < kCrashLines; ++i) {
    Info("seq", 2 * i);
    Err("seq", 2 * i + 1);
  }
  const auto held = [] { return g_writer_tid != 0 && InWritev(g_writer_tid); };
  for (int i = 0; i < 60000 && !held(); ++i) std::this_thread::sleep_for(1ms);
  if (!held()) std::_Exit(3);
  (void)::syscall(SYS_tgkill, ::getpid(), g_writer_tid.load(), SIGSEGV);
  (void)!::write(told_fd, "x", 1);
  std::this_thread::sleep_for(60s);
  std::_Exit(9);
}

// A fatal signal sent to the writer while its write waits for a full stream
// comes once the write is through: the long line comes whole, every line
// after it once, then the FATAL line, and the process ends by the signal.
TEST(LogDeathTest, ASignalSentToAWriterHeldInItsWriteLosesNoLine) {
  const ChildLog log = RunWithBothStreamsOnOnePipe(SignalAWriterHeldInItsWrite, 4096);
  const std::string& out = log.out;
  ASSERT_TRUE(log.told) << "the writer was never held in its write; status " << log.status;
  EXPECT_TRUE(WIFSIGNALED(log.status) && WTERMSIG(log.status) == SIGSEGV)
      << "status " << log.status;
  const std::string long_line = "[ERR]:\t" + LongLine() + "\x1b[39m\n";
  const size_t at = out.find(long_line);
  ASSERT_NE(at, std::string::npos) << "the long line is not whole";
  EXPECT_EQ(out.find(long_line, at + 1), std::string::npos) << "the long line twice";
  EXPECT_EQ(SeqLines::Of(out.substr(at + long_line.size()), InfoEvenErrOdd).Text(),
            (SeqLines{.whole = 2 * kCrashLines, .fatal_last = true}.Text()));
}

// A fault in a writer thread's own write is handled as any: the FATAL line
// with the fault's address, the frames from the faulting function, and every
// line queued, those of the other stream too, once.
TEST(LogDeathTest, AFaultOnAWriterThreadIsReportedWithEveryLine) {
  const WriterCrash cases[] = {
      {"the standard-error writer", CrashAt::kFault, 2, Out::kNull},
      {"the standard-output writer", CrashAt::kFault, 1, Out::kNull},
      {"the writer of both streams in one place", CrashAt::kFault, 2, Out::kStandardError},
  };
  for (const WriterCrash& c : cases) {
    SCOPED_TRACE(c.name);
    const int lines = c.out == Out::kStandardError ? 2 * kCrashLines : kCrashLines;
    EXPECT_EQ(LinesAfterAWriterCrash(c,
                                     "fatal signal SIGSEGV \\(segmentation fault\\) at "
                                     "address 0x0\x1b[^\n]*\n 0# [^\n]*FaultInTheWrite"),
              (SeqLines{.whole = lines, .fatal_last = true}.Text()));
  }
}

}  // namespace
}  // namespace mallsvc::log
