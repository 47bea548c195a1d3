// Helpers of the HTTP server's tests: a server on a free loopback port, a few
// handlers, waits on the server's statistics and clients that never read.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/httpd/server.h"
#include "platform/httpd/server_impl.h"
#include "platform/httpd/socket.h"
#include "testing/http_client.h"

namespace mallsvc::platform::httpd {

// Runs a server on a free loopback port for one test; `io`, when given,
// makes the calls on its connected sockets in place of the system's.
class Running {
 public:
  explicit Running(Handler h, ServerConfig config = {}, SocketIo& io = SystemSocketIo()) {
    server_ = std::make_shared<ServerImpl>("127.0.0.1:0", std::move(h), Context::Background(),
                                           config, io);
    serving_ = std::thread([this] { serve_err_ = server_->ListenAndServe(); });
    while (server_->ListenAddr().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Running() {
    if (serving_.joinable()) {
      (void)server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
      serving_.join();
    }
  }
  Error Stop(std::chrono::steady_clock::time_point deadline) {
    Error err = server_->Shutdown(deadline);
    serving_.join();
    return err;
  }
  std::string addr() const { return server_->ListenAddr(); }
  ServerImpl& server() { return *server_; }
  const Error& serve_err() const { return serve_err_; }

 private:
  std::shared_ptr<ServerImpl> server_;
  std::thread serving_;
  Error serve_err_;
};

// The system's socket calls, for a test's SocketIo to change some of them.
class SystemCalls : public SocketIo {
 public:
  ssize_t Recv(int fd, void* data, size_t size, int flags) override {
    return SystemSocketIo().Recv(fd, data, size, flags);
  }
  ssize_t Send(int fd, const iovec* parts, size_t count, int flags) override {
    return SystemSocketIo().Send(fd, parts, count, flags);
  }
  int Poll(int fd, short events, int timeout_ms) override {
    return SystemSocketIo().Poll(fd, events, timeout_ms);
  }
  int Pending(int fd) override { return SystemSocketIo().Pending(fd); }
  std::optional<SendProgress> Progress(int fd) override { return SystemSocketIo().Progress(fd); }
  int Shutdown(int fd, int how) override { return SystemSocketIo().Shutdown(fd, how); }
  int Close(int fd) override { return SystemSocketIo().Close(fd); }
};

inline void Echo(const Context&, ResponseWriter& w, const Request& r) {
  w.Header().Set("X-Method", r.method);
  w.Header().Set("X-Path", r.path);
  (void)w.Write("body=" + r.body);
}

// Waits until `done` holds; false when it still does not after 20 s.
inline bool WaitFor(const std::function<bool()>& done) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// True when every open connection of `s` waits in the reactor and no
// connection holds a thread.
inline bool AllParked(ServerImpl& s, size_t open) {
  Server::Stats st = s.GetStats();
  return st.open_connections == open && st.parked_connections == open &&
         st.threads == st.idle_threads;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MALL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MALL_TEST_SANITIZED 1
#endif
#ifdef MALL_TEST_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Threads and resident bytes of this process.
inline size_t ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

inline size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Answers "/n/<i>" with a body of kNumberedBody bytes that begins with "<i>:",
// and "/stream" with kStreamed, flushed in two parts.
inline constexpr size_t kNumberedBody = 16 * 1024;
inline const std::string kStreamed = "part1," + std::string(kNumberedBody, 's');
inline std::string NumberedBody(std::string_view i) {
  std::string body = std::string(i) + ":";
  body.resize(kNumberedBody, static_cast<char>('a' + i.size() % 26));
  return body;
}
inline void Numbered(const Context&, ResponseWriter& w, const Request& r) {
  if (r.path == "/stream") {
    (void)w.Write(kStreamed.substr(0, 6));
    (void)w.Flush();
    (void)w.Write(kStreamed.substr(6));
    return;
  }
  (void)w.Write(NumberedBody(std::string_view(r.path).substr(3)));
}

// The body of the reply to GET /<n> (Patterned): n bytes, each telling its
// place, so that a reply cut, doubled or shifted anywhere shows. GET
// /stream/<n>/<first> gets the same body streamed: its Content-Length
// declared, its first `first` bytes flushed, then the rest in one part.
inline std::string PatternBody(size_t n) {
  std::string body(n, ' ');
  for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 23);
  return body;
}
inline void Patterned(const Context&, ResponseWriter& w, const Request& r) {
  if (!r.path.starts_with("/stream/")) {
    (void)w.Write(PatternBody(std::stoul(r.path.substr(1))));
    return;
  }
  const size_t slash = r.path.find('/', 8);
  const std::string body = PatternBody(std::stoul(r.path.substr(8, slash - 8)));
  const size_t first = std::stoul(r.path.substr(slash + 1));
  w.Header().Set("Content-Length", std::to_string(body.size()));
  (void)w.Write(std::string_view(body).substr(0, first));
  (void)w.Flush();
  (void)w.Write(std::string_view(body).substr(first));
}

// Clients that send many requests at once, then `last`, and never read the
// answers: `requests` each, with small receive buffers so that the answers
// soon stop fitting. The request bytes fit in the sockets, so sending never
// waits.
inline std::vector<testenv::Client> DeafClients(const std::string& addr, size_t count,
                                                size_t requests, std::string_view last = {}) {
  std::vector<testenv::Client> clients;
  std::string batch;
  for (size_t i = 0; i < requests; ++i) {
    batch += "GET /n/" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\n\r\n";
  }
  batch += last;
  for (size_t k = 0; k < count; ++k) {
    clients.emplace_back(addr, /*receive_buffer=*/16384);
    EXPECT_TRUE(clients.back().Send(batch));
  }
  return clients;
}

// True when, by the figures `st`, `writing` connections wait for their
// clients to read and none holds a thread.
inline bool AllWaitToWrite(const Server::Stats& st, size_t writing) {
  return st.parked_writing == writing && st.parked_connections == st.open_connections &&
         st.threads == st.idle_threads;
}

// The same, by the figures of `s` now.
inline bool AllWaitToWrite(ServerImpl& s, size_t writing) {
  return AllWaitToWrite(s.GetStats(), writing);
}

// Reads the answers to the requests DeafClients sent on `c`, in order.
inline void ExpectNumberedAnswers(testenv::Client& c, size_t requests) {
  for (size_t i = 0; i < requests; ++i) {
    auto r = c.Read();
    ASSERT_TRUE(r) << "answer " << i;
    ASSERT_EQ(r->status, 200);
    ASSERT_EQ(r->body, NumberedBody(std::to_string(i))) << "answer " << i;
    ASSERT_TRUE(r->keep_alive);
  }
}

}  // namespace mallsvc::platform::httpd
