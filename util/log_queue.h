// The queue of log lines and the one thread that writes them to their
// streams, so that a thread that logs never waits for a stream: a stream that
// stops taking bytes (a stalled collector, a full pipe) holds the writer
// alone. The queue holds at most `max_bytes` of lines; a line beyond that is
// dropped and counted, and once the writer gets lines through again it writes
// one line on that stream saying how many of its lines were dropped. A last
// line (FATAL, a fatal start-up error) goes past the bound; `Drain` waits, for
// a bounded time, until what was queued before it is written.
//
//   LineQueue queue({});                 // writes to the descriptors 1 and 2
//   queue.Push(1, "a line\n");           // never waits for the stream
//   queue.Drain(std::chrono::seconds(2));
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mallsvc::log {

class LineQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // Writes all of `bytes` to stream `fd` (1 or 2), waiting as long as the
  // stream takes; false when the stream is broken (the bytes are lost).
  using StreamWrite = std::function<bool(int fd, std::string_view bytes)>;
  // The whole line (line feed included) that writes `text` on stream `fd`.
  using NoticeLine = std::function<std::string(int fd, std::string_view text)>;

  struct Options {
    // Bytes of lines waiting for the writer (each line counts its size and
    // kLineOverhead), beyond those it is writing; one longer line is taken
    // when none waits.
    size_t max_bytes = size_t{1} << 20;
    StreamWrite write = nullptr;  // unset: WriteAll
    NoticeLine notice = nullptr;  // unset: the text and a line feed
  };
  // What a queued line costs beyond its bytes.
  static constexpr size_t kLineOverhead = 64;

  // Starts the writer thread.
  explicit LineQueue(Options options);
  // Stops the writer once it has written every line queued: a stream that
  // takes nothing holds the destructor (Drain first to bound the wait).
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Queues `line` for stream `fd` (1 or 2). False when it was dropped: the
  // queue held `max_bytes`.
  bool Push(int fd, std::string line);
  // Queues `line` beyond the bound: a process's last line.
  void PushPastBound(int fd, std::string line);
  // Waits until every line queued before the call has been written (or
  // found its stream broken), at most `timeout`. True when they were.
  bool Drain(Clock::duration timeout);
  // Lines dropped since the start.
  uint64_t dropped() const;

  // The text of the line that says that `n` lines of a stream were dropped.
  static std::string DroppedText(uint64_t n);

 private:
  struct Item {
    int fd;
    std::string line;
  };
  void Run();
  // Writes `batch`, consecutive lines of one stream at once, then for each
  // stream the count of its lines in `dropped` (those lost after the batch
  // was queued).
  void WriteBatch(const std::vector<Item>& batch, const std::array<uint64_t, 3>& dropped);
  void PushLocked(int fd, std::string line);

  const size_t max_bytes_;
  const StreamWrite write_;
  const NoticeLine notice_;

  mutable std::mutex mu_;            // guards what follows
  std::condition_variable ready_;    // lines queued, or the stop
  std::condition_variable written_;  // a batch written
  std::vector<Item> queue_;
  size_t queued_bytes_ = 0;
  uint64_t queued_lines_ = 0;             // since the start, dropped lines not included
  uint64_t written_lines_ = 0;            // since the start
  uint64_t dropped_ = 0;                  // since the start
  std::array<uint64_t, 3> unreported_{};  // dropped lines of stream 1 and 2 not told yet
  bool stop_ = false;

  std::thread writer_;  // last: starts once the rest is ready
};

// Writes all of `bytes` to descriptor `fd`, retrying when interrupted and
// waiting for a descriptor that would block; false on any other failure.
bool WriteAll(int fd, std::string_view bytes);

// Writes what it can of `bytes` to descriptor `fd` until `deadline`, never
// waiting beyond it for a stream that takes nothing (it writes at most a
// pipe's atomic size at a time, each once the descriptor takes bytes). True
// when all was written.
bool WriteBefore(int fd, std::string_view bytes, LineQueue::Clock::time_point deadline);

}  // namespace mallsvc::log
