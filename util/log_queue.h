// A queue of log lines and the thread that writes them to one stream, so
// that a thread that logs never waits for the stream: a stream that stops
// taking bytes (a stalled collector, a full pipe) holds its own writer alone.
// The queue holds at most `max_bytes` of lines not yet written; a line beyond
// that is dropped and counted, and once the writer gets lines through again it
// queues one line on its stream saying how many were dropped. Lines below ERR
// may be kept from the last `reserved_for_errors` of those bytes, so that a
// flood of them leaves room for the ERR lines after it.
//
//   LineQueue queue(1, {});                   // standard output
//   queue.Push(Level::kInfo, "a line\n");     // never waits for the stream
//   queue.Drain(std::chrono::seconds(2));
//
// Each write(2) of the writer ends at a line's end: it holds the longest run of whole lines
// that fits in PIPE_BUF (so a pipe takes it at once, whole, whoever else
// writes there), or one longer line alone; a short write is continued by the
// next one, from where it stopped (NextWrite).
//
// A process's end (a FATAL line, a fatal signal, std::terminate) takes the
// stream from the writer and writes what the queue holds itself
// (WriteLastLines), in a way that is safe in a signal handler: no lock that a
// crashing thread may hold, no allocation. So the queue is a ring of bytes
// that such a reader can read without the mutex:
//
// - Threads that log copy a whole line into the free part of the ring under
//   the mutex, then publish its end (`end_`, release). The writer thread writes
//   from `read_` towards `end_` and moves `read_` past what write(2) took
//   (release). Bytes in [read_, end_) are whole lines and are not rewritten
//   until `read_` has passed them.
// - The writer writes once poll(2) says the stream takes bytes, marking each
//   write(2) in `state_`. Taking the stream sets a bit there that keeps the
//   writer from its next write and waits (bounded) until its current one is
//   over; then `read_` is exactly where the stream stopped, and the taker goes
//   on from there: no line is split, written twice or skipped. The writer
//   holds signals from the mark to its clearing, so that a handler on its own
//   thread (a signal sent to it) also finds `read_` exact: the signal comes
//   once the write and `read_` are through. The signals of a fault (SIGSEGV,
//   SIGBUS, SIGFPE, SIGILL) are not held, as a fault while they are ends the
//   process without a handler: a fault in the write is handled at once (its
//   lines may be written again), and one of them sent to the writer in its
//   write is kept by DeferSignal and sent again once the write is through.
//   (A write that blocks in the kernel past the bound, as a stream that
//   stopped reading in the middle of a long line can make one, leaves the
//   held bytes unwritten and the last line on a fresh line; a signal sent to
//   the writer itself waits for it.)
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "util/log.h"

namespace mallsvc::log {

// The bytes of one write(2): `head`, then `tail` (the ring's start where it
// wraps, or a last line after a line feed).
struct Piece {
  std::string_view head;
  std::string_view tail;

  size_t size() const { return head.size() + tail.size(); }
  char operator[](size_t i) const { return i < head.size() ? head[i] : tail[i - head.size()]; }
  std::string Text() const { return std::string(head) + std::string(tail); }
};

class LineQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // Waits, at most `timeout`, until stream `fd` takes bytes; true when it does.
  using StreamWait = std::function<bool(int fd, std::chrono::milliseconds timeout)>;
  // Writes some of `bytes` (never empty) to stream `fd` in one write(2): the
  // number of bytes it took (0: none for now), or -1 when the stream is broken.
  using StreamWrite = std::function<long(int fd, Piece bytes)>;
  // The whole line (line feed included) that says `text` on this stream at
  // `level`, the highest level of the lines it counts; empty: muted.
  using NoticeLine = std::function<std::string(Level level, std::string_view text)>;

  struct Options {
    // Bytes of lines not yet written; a longer line is dropped.
    size_t max_bytes = size_t{1} << 20;
    // Of those, the bytes that only lines at ERR and above take.
    size_t reserved_for_errors = 0;
    StreamWait wait = nullptr;    // unset: WaitWritable
    StreamWrite write = nullptr;  // unset: WriteSome
    NoticeLine notice = nullptr;  // unset: the text and a line feed
  };
  // Room beyond `max_bytes` for the line that counts dropped lines.
  static constexpr size_t kNoticeRoom = 4096;

  // Starts the writer thread of stream `fd`.
  LineQueue(int fd, Options options);
  // Stops the writer once it has written every line queued (or the stream was
  // taken): a stream that takes nothing holds the destructor (Drain first to
  // bound the wait).
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  int fd() const { return fd_; }
  // Queues `line` (whole, line feed included), logged at `level`. False when it
  // was dropped: the queue held `max_bytes` with it (less `reserved_for_errors`
  // below ERR).
  bool Push(Level level, std::string_view line);
  // Waits until every line queued before the call has been written (or found
  // the stream broken), and the count of the lines dropped until then or
  // meanwhile, at most `timeout`. True when they were.
  bool Drain(Clock::duration timeout);
  // Lines dropped since the start: past the bound, or lost to a broken stream.
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  // The text of the line that says that `n` lines of a stream were dropped.
  static std::string DroppedText(uint64_t n);

  // For WriteLastLines, safe in a signal handler. Keeps the writer from any
  // further write; true once its current write is over (or the caller is the
  // writer thread, which a signal interrupts only between its writes): the
  // stream is then the caller's from ReadPosition() on.
  bool TakeStream();
  // For a handler of `sig` that was sent (kill, not a fault): when the caller
  // is the writer in its write, keeps the signal, for the writer to send to
  // itself again once the write is through; the handler then returns. True
  // when kept. Safe in a signal handler.
  bool DeferSignal(int sig);
  // Written up to here; queued up to EndPosition().
  uint64_t ReadPosition() const { return read_.load(std::memory_order_acquire); }
  uint64_t EndPosition() const { return end_.load(std::memory_order_acquire); }
  // What the next write(2) of the queued bytes [pos, end) holds: from `pos`
  // to the last line's end within PIPE_BUF bytes, or to the end of the first
  // line when it is longer. `end` ends a line; `pos` may be inside one (a
  // short write). Safe in a signal handler.
  Piece NextWrite(uint64_t pos, uint64_t end) const;
  // True when the stream's last byte written by the writer ends a line.
  bool AtLineStart() const { return at_line_start_.load(std::memory_order_relaxed); }

 private:
  static constexpr int kWriting = 1;  // the writer is in a write(2)
  static constexpr int kTaken = 2;    // the stream was taken: no more writes

  enum class Wrote { kAll, kLost, kTaken };
  void Run();
  // Writes the ring up to `end`: kLost when the stream was broken (the lines
  // left are counted as dropped), kTaken when it was taken.
  Wrote WriteTo(uint64_t end);
  // Copies `line` in at the end; the caller holds mu_ and made room.
  void AppendLocked(std::string_view line);
  // Queues the count of the dropped lines not told yet; holds mu_.
  void QueueNoticeLocked();
  // The queued bytes [pos, end).
  Piece Span(uint64_t pos, uint64_t end) const;
  size_t Index(uint64_t pos) const { return static_cast<size_t>(pos % capacity_); }

  const int fd_;
  const size_t max_bytes_;
  const size_t reserved_;  // of max_bytes_, for ERR and above
  const size_t capacity_;  // max_bytes_ + kNoticeRoom
  const StreamWait wait_;
  const StreamWrite write_;
  const NoticeLine notice_;
  const std::unique_ptr<char[]> ring_;

  // Positions in the stream since the start (the ring's index: modulo
  // capacity_): written up to read_, queued up to end_.
  std::atomic<uint64_t> read_{0};  // moved by the writer alone
  std::atomic<uint64_t> end_{0};   // moved under mu_
  std::atomic<int> state_{0};      // kWriting | kTaken
  std::atomic<pid_t> writer_tid_{0};
  std::atomic<bool> at_line_start_{true};
  std::atomic<int> deferred_{0};  // a signal kept by DeferSignal
  std::atomic<uint64_t> dropped_{0};

  std::mutex mu_;                    // guards the ring's free part and what follows
  std::condition_variable ready_;    // lines queued, or the stop
  std::condition_variable written_;  // the writer got through what it took
  uint64_t unreported_ = 0;          // dropped past the bound, not told yet
  uint64_t notice_end_ = 0;          // where the last count line queued ends
  Level unreported_level_ = Level::kDebug;
  bool writer_idle_ = false;  // the writer waits on ready_
  bool stop_ = false;

  std::thread writer_;  // last: starts once the rest is ready
};

// The defaults of LineQueue::Options: poll(2) for POLLOUT, and one writev(2)
// (retried when interrupted).
bool WaitWritable(int fd, std::chrono::milliseconds timeout);
long WriteSome(int fd, Piece bytes);

// A stream at a process's end: what its queue holds (none: no queue), then
// `line` (may be empty).
struct LastWrite {
  int fd;
  LineQueue* queue;
  std::string_view line;
};
// Takes each stream from its writer and writes, for all of them at once (a
// stream that takes nothing holds no other), what its queue holds until
// `held_deadline`, then its line (on a line of its own) until
// `line_deadline`. Safe in a signal handler: no lock, no allocation; each
// write(2) after poll(2) says the stream takes bytes, ending at a line's end
// as the writer's do, but a line longer than PIPE_BUF goes in pieces of
// PIPE_BUF bytes (alone), so that no write blocks past the deadlines. Returns
// once all is written or the deadlines are over.
void WriteLastLines(LastWrite* streams, size_t n, LineQueue::Clock::time_point held_deadline,
                    LineQueue::Clock::time_point line_deadline);

// The process's queues (util/log.h) write with `write` in place of WriteSome.
// Tests only, before the first line.
void SetStreamWriteForTest(LineQueue::StreamWrite write);

}  // namespace mallsvc::log
