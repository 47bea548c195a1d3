#include "util/log_queue.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace mallsvc::log {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, -1);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool WriteBefore(int fd, std::string_view bytes, LineQueue::Clock::time_point deadline) {
  while (!bytes.empty()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - LineQueue::Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLERR | POLLNVAL)) != 0) return false;
    const ssize_t n = ::write(fd, bytes.data(), std::min<size_t>(bytes.size(), PIPE_BUF));
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return false;
    }
  }
  return true;
}

LineQueue::LineQueue(Options options)
    : max_bytes_(options.max_bytes),
      write_(options.write ? std::move(options.write) : StreamWrite(WriteAll)),
      notice_(options.notice ? std::move(options.notice)
                             : NoticeLine([](int, std::string_view text) {
                                 return std::string(text) + '\n';
                               })),
      writer_([this] { Run(); }) {}

LineQueue::~LineQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  ready_.notify_one();
  writer_.join();
}

void LineQueue::PushLocked(int fd, std::string line) {
  queued_bytes_ += line.size() + kLineOverhead;
  queue_.push_back({fd, std::move(line)});
  ++queued_lines_;
}

bool LineQueue::Push(int fd, std::string line) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A line longer than the bound alone still goes into an empty queue.
    if (!queue_.empty() && queued_bytes_ + line.size() + kLineOverhead > max_bytes_) {
      ++dropped_;
      ++unreported_[fd == 1 ? 1 : 2];
      return false;
    }
    const bool was_empty = queue_.empty();
    PushLocked(fd, std::move(line));
    if (!was_empty) return true;  // the writer has been woken already
  }
  ready_.notify_one();
  return true;
}

void LineQueue::PushPastBound(int fd, std::string line) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    PushLocked(fd, std::move(line));
  }
  ready_.notify_one();
}

bool LineQueue::Drain(Clock::duration timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t target = queued_lines_;
  return written_.wait_for(lock, timeout, [&] { return written_lines_ >= target; });
}

uint64_t LineQueue::dropped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

std::string LineQueue::DroppedText(uint64_t n) {
  return "log: " + std::to_string(n) + (n == 1 ? " line" : " lines") +
         " dropped: the stream did not take them in time";
}

void LineQueue::Run() {
  std::vector<Item> batch;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopped, every line written
    batch.swap(queue_);
    queued_bytes_ = 0;
    const std::array<uint64_t, 3> dropped = std::exchange(unreported_, {});
    lock.unlock();
    WriteBatch(batch, dropped);
    const size_t n = batch.size();
    batch.clear();
    lock.lock();
    written_lines_ += n;
    written_.notify_all();
  }
}

void LineQueue::WriteBatch(const std::vector<Item>& batch, const std::array<uint64_t, 3>& dropped) {
  std::string run;
  for (size_t i = 0; i < batch.size();) {
    const int fd = batch[i].fd;
    run.clear();
    for (; i < batch.size() && batch[i].fd == fd; ++i) run += batch[i].line;
    (void)write_(fd, run);
  }
  for (int fd : {1, 2}) {
    if (dropped[fd] > 0) (void)write_(fd, notice_(fd, DroppedText(dropped[fd])));
  }
}

}  // namespace mallsvc::log
