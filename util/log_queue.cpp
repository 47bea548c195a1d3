#include "util/log_queue.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace mallsvc::log {
namespace {

using namespace std::chrono_literals;

// How long the writer waits in poll(2) before it looks whether its stream was
// taken.
constexpr std::chrono::milliseconds kPollSlice = 100ms;

int MillisUntil(LineQueue::Clock::time_point deadline, LineQueue::Clock::time_point now) {
  if (deadline <= now) return 0;
  return static_cast<int>(std::min<int64_t>(
      std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count(), 1000));
}

constexpr size_t kNone = static_cast<size_t>(-1);

// The offset of the last line feed in `bytes`, or kNone.
size_t LastLineFeed(Piece bytes) {
  if (!bytes.tail.empty()) {
    if (const void* p = ::memrchr(bytes.tail.data(), '\n', bytes.tail.size())) {
      return bytes.head.size() +
             static_cast<size_t>(static_cast<const char*>(p) - bytes.tail.data());
    }
  }
  if (bytes.head.empty()) return kNone;
  const void* p = ::memrchr(bytes.head.data(), '\n', bytes.head.size());
  return p == nullptr ? kNone
                      : static_cast<size_t>(static_cast<const char*>(p) - bytes.head.data());
}

// The offset of the first line feed in `bytes`, or kNone.
size_t FirstLineFeed(Piece bytes) {
  if (!bytes.head.empty()) {
    if (const void* p = std::memchr(bytes.head.data(), '\n', bytes.head.size())) {
      return static_cast<size_t>(static_cast<const char*>(p) - bytes.head.data());
    }
  }
  if (bytes.tail.empty()) return kNone;
  const void* p = std::memchr(bytes.tail.data(), '\n', bytes.tail.size());
  return p == nullptr ? kNone
                      : bytes.head.size() +
                            static_cast<size_t>(static_cast<const char*>(p) - bytes.tail.data());
}

// The first `n` bytes of `bytes` at most.
Piece Prefix(Piece bytes, size_t n) {
  if (n <= bytes.head.size()) return {bytes.head.substr(0, n), {}};
  return {bytes.head, bytes.tail.substr(0, n - bytes.head.size())};
}

// Blocks in the calling thread, while it lives, every signal that can be
// blocked but those of a fault (a fault while one is blocked ends the process
// without its handler); one that comes meanwhile is delivered at its end.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigfillset(&held);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&held, sig);
    (void)::pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { (void)::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace

bool WaitWritable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLOUT, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  // An error or a hang-up is for the write to report.
  return ready > 0 || (ready < 0 && errno != EINTR);
}

long WriteSome(int fd, Piece bytes) {
  iovec parts[2];
  int count = 0;
  for (std::string_view part : {bytes.head, bytes.tail}) {
    if (!part.empty()) parts[count++] = {const_cast<char*>(part.data()), part.size()};
  }
  for (;;) {
    const ssize_t n = ::writev(fd, parts, count);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
}

LineQueue::LineQueue(int fd, Options options)
    : fd_(fd),
      max_bytes_(options.max_bytes),
      reserved_(std::min(options.reserved_for_errors, options.max_bytes)),
      capacity_(options.max_bytes + kNoticeRoom),
      wait_(options.wait ? std::move(options.wait) : StreamWait(WaitWritable)),
      write_(options.write ? std::move(options.write) : StreamWrite(WriteSome)),
      notice_(options.notice ? std::move(options.notice)
                             : NoticeLine([](Level, std::string_view text) {
                                 return std::string(text) + '\n';
                               })),
      ring_(new char[capacity_]),  // untouched until lines come: not resident before
      writer_([this] { Run(); }) {}

LineQueue::~LineQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  ready_.notify_one();
  writer_.join();
}

void LineQueue::AppendLocked(std::string_view line) {
  const uint64_t end = end_.load(std::memory_order_relaxed);
  const size_t at = Index(end);
  const size_t first = std::min(line.size(), capacity_ - at);
  std::memcpy(ring_.get() + at, line.data(), first);
  std::memcpy(ring_.get(), line.data() + first, line.size() - first);
  end_.store(end + line.size(), std::memory_order_release);
}

bool LineQueue::Push(Level level, std::string_view line) {
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t used =
      end_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire);
  if (used + line.size() > max_bytes_ - (level < Level::kErr ? reserved_ : 0)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    ++unreported_;
    unreported_level_ = std::max(unreported_level_, level);
    return false;
  }
  AppendLocked(line);
  const bool wake = writer_idle_;
  lock.unlock();
  if (wake) ready_.notify_one();
  return true;
}

bool LineQueue::Drain(Clock::duration timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  uint64_t target = end_.load(std::memory_order_relaxed);
  // Lines dropped before these are written, or meanwhile, are told by a line
  // that the writer queues once it got through: that line is waited for too
  // (unless the stream was broken, when the writer waits for lines with the
  // count untold).
  return written_.wait_for(lock, timeout, [&] {
    target = std::max(target, notice_end_);
    return read_.load(std::memory_order_acquire) >= target && (unreported_ == 0 || writer_idle_);
  });
}

std::string LineQueue::DroppedText(uint64_t n) {
  return "log: " + std::to_string(n) + (n == 1 ? " line" : " lines") +
         " dropped: the stream did not take them in time";
}

void LineQueue::QueueNoticeLocked() {
  const std::string line = notice_(unreported_level_, DroppedText(unreported_));
  unreported_ = 0;
  unreported_level_ = Level::kDebug;
  const uint64_t used =
      end_.load(std::memory_order_relaxed) - read_.load(std::memory_order_relaxed);
  if (!line.empty() && used + line.size() <= capacity_) AppendLocked(line);
  notice_end_ = end_.load(std::memory_order_relaxed);
}

void LineQueue::Run() {
  writer_tid_.store(::gettid(), std::memory_order_relaxed);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    writer_idle_ = true;
    ready_.wait(lock, [this] {
      return stop_ || end_.load(std::memory_order_relaxed) != read_.load(std::memory_order_relaxed);
    });
    writer_idle_ = false;
    const uint64_t end = end_.load(std::memory_order_relaxed);
    if (end == read_.load(std::memory_order_relaxed)) return;  // stopped, every line written
    lock.unlock();
    const Wrote wrote = WriteTo(end);
    lock.lock();
    written_.notify_all();
    if (wrote == Wrote::kTaken) return;
    // The stream takes lines again: it gets the count.
    if (wrote == Wrote::kAll && unreported_ > 0) QueueNoticeLocked();
  }
}

LineQueue::Wrote LineQueue::WriteTo(uint64_t end) {
  Wrote wrote = Wrote::kAll;
  uint64_t pos = read_.load(std::memory_order_relaxed);
  while (pos < end) {
    if ((state_.load(std::memory_order_acquire) & kTaken) != 0) return Wrote::kTaken;
    if (!wait_(fd_, kPollSlice)) continue;
    const Piece piece = NextWrite(pos, end);
    // From the mark to its clearing no signal sent comes in (those of a fault
    // are held by DeferSignal): a handler on this thread finds read_ past what
    // the write took. A fault in the write is handled where it is.
    const SignalsHeld held;
    int idle = 0;
    if (!state_.compare_exchange_strong(idle, kWriting, std::memory_order_acq_rel)) {
      return Wrote::kTaken;
    }
    const long n = write_(fd_, piece);
    if (n > 0) {
      pos += static_cast<uint64_t>(n);
    } else if (n < 0) {
      // A broken stream: what is left is lost, and counted.
      const Piece left = Span(pos, end);
      dropped_.fetch_add(
          static_cast<uint64_t>(std::count(left.head.begin(), left.head.end(), '\n') +
                                std::count(left.tail.begin(), left.tail.end(), '\n')),
          std::memory_order_relaxed);
      pos = end;
      wrote = Wrote::kLost;
    }
    if (n != 0) {
      at_line_start_.store(n < 0 || piece[static_cast<size_t>(n) - 1] == '\n',
                           std::memory_order_relaxed);
    }
    read_.store(pos, std::memory_order_release);
    state_.fetch_and(~kWriting, std::memory_order_release);
    if (const int sig = deferred_.exchange(0); sig != 0) {
      (void)::pthread_kill(::pthread_self(), sig);  // kept by DeferSignal
    }
  }
  return wrote;
}

Piece LineQueue::Span(uint64_t pos, uint64_t end) const {
  const size_t at = Index(pos);
  const size_t n = static_cast<size_t>(end - pos);
  const size_t first = std::min(n, capacity_ - at);
  return {{ring_.get() + at, first}, {ring_.get(), n - first}};
}

Piece LineQueue::NextWrite(uint64_t pos, uint64_t end) const {
  const uint64_t limit = std::min<uint64_t>(end, pos + PIPE_BUF);
  const size_t last = LastLineFeed(Span(pos, limit));
  if (last != kNone) return Span(pos, pos + last + 1);
  // The line is longer than PIPE_BUF: it goes alone.
  const size_t first = FirstLineFeed(Span(limit, end));
  return Span(pos, first == kNone ? end : limit + first + 1);
}

bool LineQueue::DeferSignal(int sig) {
  if ((state_.load(std::memory_order_acquire) & kWriting) == 0 ||
      writer_tid_.load(std::memory_order_relaxed) != ::gettid()) {
    return false;
  }
  deferred_.store(sig, std::memory_order_relaxed);
  return true;
}

bool LineQueue::TakeStream() {
  const int state = state_.fetch_or(kTaken, std::memory_order_acq_rel);
  return (state & kWriting) == 0 || writer_tid_.load(std::memory_order_relaxed) == ::gettid();
}

void WriteLastLines(LastWrite* streams, size_t n, LineQueue::Clock::time_point held_deadline,
                    LineQueue::Clock::time_point line_deadline) {
  // Where each stream is; fixed room, no allocation.
  struct Progress {
    bool taken = false;
    bool done = false;
    bool at_line_start = true;
    bool line_begun = false;
    uint64_t pos = 0;
    uint64_t end = 0;
    std::string_view line;
  };
  constexpr size_t kMaxStreams = 4;
  n = std::min(n, kMaxStreams);
  Progress progress[kMaxStreams];
  for (size_t i = 0; i < n; ++i) progress[i].line = streams[i].line;

  for (;;) {
    const auto now = LineQueue::Clock::now();
    pollfd fds[kMaxStreams];
    size_t of[kMaxStreams];
    nfds_t ready_count = 0;
    bool untaken = false;
    LineQueue::Clock::time_point wake = line_deadline;
    for (size_t i = 0; i < n; ++i) {
      Progress& p = progress[i];
      LineQueue* queue = streams[i].queue;
      if (p.done) continue;
      if (!p.taken) {
        if (queue == nullptr) {
          p.taken = true;
        } else if (queue->TakeStream()) {
          p.taken = true;
          p.pos = queue->ReadPosition();
          p.end = queue->EndPosition();
          p.at_line_start = queue->AtLineStart();
        } else if (now >= held_deadline) {
          // Its writer is held in a write: leave what it holds.
          p.taken = true;
          p.at_line_start = false;
        } else {
          untaken = true;
          continue;
        }
      }
      if (p.pos < p.end && now >= held_deadline) p.end = p.pos;  // no time left for it
      if (p.pos == p.end && (p.line.empty() || now >= line_deadline)) {
        p.done = true;
        continue;
      }
      if (p.pos < p.end) wake = std::min(wake, held_deadline);
      fds[ready_count] = {streams[i].fd, POLLOUT, 0};
      of[ready_count++] = i;
    }
    if (ready_count == 0 && !untaken) return;
    // A writer still in its write is looked at again soon.
    const int timeout = untaken ? 1 : MillisUntil(wake, now);
    if (::poll(fds, ready_count, timeout) <= 0) continue;
    for (nfds_t k = 0; k < ready_count; ++k) {
      if (fds[k].revents == 0) continue;
      Progress& p = progress[of[k]];
      const bool held = p.pos < p.end;
      // The line starts a line of its own.
      const bool line_feed = !held && !p.line_begun && !p.at_line_start;
      // At most PIPE_BUF bytes, which a stream that polls writable takes
      // without blocking: a line longer than that goes in pieces, alone.
      const Piece piece = Prefix(held ? streams[of[k]].queue->NextWrite(p.pos, p.end)
                                      : Piece{line_feed ? "\n" : "", p.line},
                                 PIPE_BUF);
      const long written = WriteSome(fds[k].fd, piece);
      if (written < 0) {
        p.done = true;  // broken
        continue;
      }
      if (written == 0) continue;
      const size_t w = static_cast<size_t>(written);
      if (held) {
        p.pos += w;
      } else {
        p.line_begun = true;
        p.line.remove_prefix(w - (line_feed ? 1 : 0));
      }
      p.at_line_start = piece[w - 1] == '\n';
    }
  }
}

}  // namespace mallsvc::log
