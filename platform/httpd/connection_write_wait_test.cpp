// A thread that waits for a socket whose client has stopped taking bytes:
// the server stop's deadline, or its client's stall, ends the wait.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/httpd/connection.h"
#include "platform/httpd/fake_socket_testing.h"
#include "platform/httpd/server_state.h"
#include "platform/httpd/socket.h"
#include "util/error.h"

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;

// A socket whose client takes some bytes and then none, for a thread that
// waits for it while another ends the wait: a wait blocks until the
// sending side is shut (or for its time-out), and says when it begins.
class StalledSocket final : public SocketIo {
 public:
  explicit StalledSocket(size_t room) : room_(room) {}

  ssize_t Recv(int, void* data, size_t size, int) override {
    std::lock_guard<std::mutex> lock(mu_);
    const size_t n = std::min(size, in_.size());
    if (n == 0) {
      errno = EAGAIN;
      return -1;
    }
    std::memcpy(data, in_.data(), n);
    in_.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t Send(int, const iovec* parts, size_t count, int) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (shut_) {
      errno = EPIPE;
      return -1;
    }
    size_t taken = 0;
    for (size_t i = 0; i < count; ++i) taken += parts[i].iov_len;
    taken = std::min(taken, room_);
    room_ -= taken;
    if (taken == 0) {
      errno = EAGAIN;
      return -1;
    }
    return static_cast<ssize_t>(taken);
  }
  int Poll(int, short events, int timeout_ms) override {
    std::unique_lock<std::mutex> lock(mu_);
    if ((events & POLLOUT) == 0) return 0;
    ++waits_;
    cv_.notify_all();
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return shut_ || took_; })) {
      return 0;
    }
    if (!shut_) {
      took_ = false;
      return POLLOUT;
    }
    return POLLOUT | POLLHUP;
  }
  int Pending(int) override { return 0; }
  std::optional<SendProgress> Progress(int) override { return std::nullopt; }
  int Shutdown(int, int how) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (how != SHUT_RD) shut_ = true;
    cv_.notify_all();
    return 0;
  }
  int Close(int) override { return 0; }

  void Receive(std::string in) {
    std::lock_guard<std::mutex> lock(mu_);
    in_ = std::move(in);
  }
  // Waits until a thread waits for the socket.
  void AwaitWait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return waits_ > 0; });
  }
  int waits() {
    std::lock_guard<std::mutex> lock(mu_);
    return waits_;
  }
  // Its client reads: its socket takes `n` bytes more, and a wait ends.
  void Take(size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    room_ += n;
    took_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string in_;
  size_t room_;
  bool shut_ = false;
  bool took_ = false;
  int waits_ = 0;
};

// A handler that streams two parts of 1000 bytes; what writing the second
// gave.
struct TwoParts {
  Error second_part;
  Handler handler() {
    return [this](const Context&, ResponseWriter& w, const Request&) {
      (void)w.Write(std::string(1000, 'a'));
      (void)w.Flush();
      second_part = w.Write(std::string(1000, 'b'));
    };
  }
};

// A streamed part waits for its socket until the stop's deadline at most:
// the deadline passing during the wait ends it, and once it has passed a
// part does not wait at all. The handler's write fails, and the connection
// closes. (The write time-out is far longer.)
TEST(ConnectionStop, TheStopsDeadlineEndsAStreamedPartsWait) {
  for (bool passed_before : {false, true}) {
    SCOPED_TRACE(passed_before ? "passed before the wait" : "passes during the wait");
    ServerConfig config = TestConfig();
    config.write_timeout = 1h;
    StalledSocket sock(/*room=*/64);
    Error second_part;
    ServerShared shared(
        config,
        [&](const Context&, ResponseWriter& w, const Request&) {
          (void)w.Write(std::string(1000, 'a'));
          (void)w.Flush();
          second_part = w.Write(std::string(1000, 'b'));
        },
        Context::Background(), sock);
    sock.Receive("GET /stream HTTP/1.1\r\nHost: t\r\n\r\n");
    Connection c(shared, kFirstConnId, 7, "peer:1", Clock::now());
    ASSERT_EQ(c.Read(Clock::now()), Connection::Next::kDispatch);
    c.Queue();
    if (passed_before) shared.stop_passed = true;
    Connection::Next next = Connection::Next::kPark;
    std::thread serving([&] { next = c.Serve(Clock::now); });
    if (!passed_before) {
      sock.AwaitWait();
      shared.stop_passed = true;
      c.EndWaitForStop();
    }
    serving.join();
    EXPECT_EQ(next, Connection::Next::kClose);
    EXPECT_EQ(c.state(), ConnState::kClosing);
    EXPECT_EQ(second_part.Text(), "write: the server's stop ended the wait");
    EXPECT_EQ(sock.waits(), passed_before ? 0 : 1);
  }
}

// A streamed part that waits for its socket alone (the budget holds it)
// holds its thread until its client stalls: a client that takes nothing ends
// the reply at the stall time, long before the write time-out; one that
// takes bytes within each stall time keeps it, however long it takes.
TEST(ConnectionStop, AStreamedPartWaitsForItsClientUntilItStalls) {
  for (bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "its client reads 64 bytes each 50 ms" : "its client takes nothing");
    ServerConfig config = TestConfig();
    config.write_timeout = 1h;
    config.reply_stall = 300ms;
    StalledSocket sock(/*room=*/64);
    TwoParts parts;
    std::vector<Refusal> told;
    config.on_refusal = [&](Refusal r, std::string_view) { told.push_back(r); };
    ServerShared shared(config, parts.handler(), Context::Background(), sock);
    sock.Receive("GET /stream HTTP/1.1\r\nHost: t\r\n\r\n");
    Connection c(shared, kFirstConnId, 7, "peer:1", Clock::now());
    ASSERT_EQ(c.Read(Clock::now()), Connection::Next::kDispatch);
    c.Queue();
    std::atomic<bool> served{false};
    std::thread serving([&] {
      (void)c.Serve(Clock::now);
      served = true;
    });
    // Each read ends within a stall time of the last: 40 of them carry the
    // reply's 2,000 bytes and its head.
    for (int i = 0; reads && i < 40 && !served; ++i) {
      std::this_thread::sleep_for(50ms);
      sock.Take(64);
    }
    serving.join();
    if (reads) {
      EXPECT_FALSE(parts.second_part) << parts.second_part.Text();
      EXPECT_TRUE(told.empty());
    } else {
      EXPECT_EQ(parts.second_part.Text(), "write: Resource temporarily unavailable");
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0], Refusal::kWriteTimeout);
      EXPECT_EQ(c.state(), ConnState::kClosing);
    }
  }
}

}  // namespace
}  // namespace mallsvc::platform::httpd
