// The reply rule (reply_room.h) on a real server over loopback: clients
// that read get their replies whole or a 503 before the first byte, never
// cut, while the budget is held by other replies, request bodies or clients
// that never read.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/httpd/server.h"
#include "platform/httpd/server_state.h"
#include "platform/httpd/server_testing.h"
#include "testing/http_client.h"

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// How a client reads its reply: up to `bytes` each `every`, from `after` on;
// never when `bytes` is 0.
struct Pace {
  size_t bytes = 0;
  milliseconds every{10};
  milliseconds after{};
  int receive_buffer = 16384;
};

// A client on a connection with the receive buffer of its pace that asks
// GET /<reply> and reads the reply at its pace on a thread of its own.
class PacedClient {
 public:
  PacedClient(const std::string& addr, size_t reply, Pace pace)
      : client_(addr, pace.receive_buffer), expected_(PatternBody(reply)) {
    EXPECT_TRUE(client_.Send("GET /" + std::to_string(reply) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    if (pace.bytes > 0) reading_ = std::thread([this, pace] { Read(pace); });
  }
  ~PacedClient() {
    if (reading_.joinable()) reading_.join();
  }
  PacedClient(const PacedClient&) = delete;
  PacedClient& operator=(const PacedClient&) = delete;

  // Waits until it has read to the end of its reply, or of its connection;
  // true when the reply came whole (200), byte for byte.
  bool Whole() {
    if (reading_.joinable()) reading_.join();
    const size_t end = received_.find("\r\n\r\n");
    return end != std::string::npos && received_.starts_with("HTTP/1.1 200") &&
           received_.compare(end + 4, std::string::npos, expected_) == 0;
  }
  // The same; true when a 503 that closes the connection came in its place.
  bool Refused() {
    if (reading_.joinable()) reading_.join();
    const size_t end = received_.find("\r\n\r\n");
    return end != std::string::npos && received_.starts_with("HTTP/1.1 503") &&
           received_.find("\r\nConnection: close\r\n") < end &&
           received_.compare(end + 4, std::string::npos, "503 Service Unavailable\n") == 0;
  }
  size_t received() const { return received_.size(); }

 private:
  bool Done() const {
    const size_t end = received_.find("\r\n\r\n");
    return end != std::string::npos && received_.size() >= end + 4 + expected_.size();
  }
  void Read(Pace pace) {
    std::this_thread::sleep_for(pace.after);
    std::string buf(pace.bytes, '\0');
    const SteadyClock::time_point give_up = SteadyClock::now() + 60s;
    while (!Done() && SteadyClock::now() < give_up) {
      for (size_t want = pace.bytes; want > 0 && !Done();) {
        const ssize_t n = ::recv(client_.fd(), buf.data(), want, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;  // cut
        if (n < 0) break;
        received_.append(buf.data(), static_cast<size_t>(n));
        want -= static_cast<size_t>(n);
      }
      std::this_thread::sleep_for(pace.every);
    }
  }

  testenv::Client client_;
  const std::string expected_;
  std::string received_;
  std::thread reading_;
};

// What a reader must get: its whole reply, a 503 in its place (before any
// byte of it), or either, as the server's timing decides.
enum class Want : uint8_t { kWhole, kRefused, kEither };

// A client that comes `before` after the one before it: a reader (`pace`),
// one that never reads (no pace), or one that declares a body of `body`
// bytes and sends 1000 of them.
struct Arrival {
  milliseconds before{};
  size_t reply = 0;
  Pace pace{};
  size_t body = 0;
  Want want = Want::kWhole;  // a reader's
};

// The clients of the probes that cut readers before: every reader gets its
// whole reply or a 503 before any byte of it. The stall time, which bounds a
// wait for room, is made long where a reader must find room (a generous
// multiple of what the readers before it take to drain). A 1 MiB budget and
// 16 KiB receive buffers unless a case says otherwise.
TEST(Server, ClientsThatReadGetWholeRepliesOrARefusal) {
  constexpr size_t kKiB = 1024;
  constexpr Pace kFast{.bytes = 16 * kKiB, .every = 10ms};
  constexpr Pace kSlow{.bytes = 4 * kKiB, .every = 20ms};
  constexpr Pace kDeaf{};
  constexpr Want kRefused = Want::kRefused;
  constexpr Want kEither = Want::kEither;
  struct Case {
    const char* name;
    size_t threads;
    std::vector<Arrival> arrivals;
    milliseconds stall = ServerConfig{}.reply_stall;
    size_t budget = 1 << 20;
  };
  const Case cases[] = {
      {"6 readers of 512 KiB replies",
       16,
       {{0ms, 512 * kKiB, kFast},
        {0ms, 512 * kKiB, kFast},
        {0ms, 512 * kKiB, kFast},
        {0ms, 512 * kKiB, kFast},
        {0ms, 512 * kKiB, kFast},
        {0ms, 512 * kKiB, kFast}},
       30s},
      {"2 parked readers of 400 KiB, then a 2 MiB reply, larger than the budget",
       16,
       {{0ms, 400 * kKiB, kSlow},
        {0ms, 400 * kKiB, kSlow},
        {300ms, 2048 * kKiB, kFast, 0, kRefused}}},
      {"a 600,000-byte body held unfinished, a parked reader, then a 400 KiB reply",
       16,
       {{0ms, 0, kDeaf, 600000}, {0ms, 400 * kKiB, kSlow}, {300ms, 400 * kKiB, kFast}},
       30s},
      {"the budget held by an unfinished body, 4 readers of 256 KiB",
       8,
       {{0ms, 0, kDeaf, 600000},
        {0ms, 256 * kKiB, kFast},
        {0ms, 256 * kKiB, kFast},
        {0ms, 256 * kKiB, kFast},
        {0ms, 256 * kKiB, kFast}},
       30s},
      {"a reader that starts 3 s late, then 4 clients that never read, 0.2 s apart",
       4,
       {{0ms, 400 * kKiB, {.bytes = 16 * kKiB, .every = 10ms, .after = 3s}},
        {200ms, 400 * kKiB, kDeaf},
        {200ms, 400 * kKiB, kDeaf},
        {200ms, 400 * kKiB, kDeaf},
        {200ms, 400 * kKiB, kDeaf}}},
      {"a steady reader and one that pauses beside clients that stall (2 s)",
       16,
       {{0ms, 300 * kKiB, kDeaf},
        {0ms, 768 * kKiB, {.bytes = 16 * kKiB, .every = 100ms}, 0, kEither},
        {0ms, 400 * kKiB, {.bytes = 32 * kKiB, .every = 500ms}, 0, kEither},
        {500ms, 300 * kKiB, kDeaf},
        {500ms, 300 * kKiB, kDeaf},
        {500ms, 300 * kKiB, kDeaf},
        {500ms, 300 * kKiB, kDeaf},
        {500ms, 300 * kKiB, kDeaf},
        {500ms, 300 * kKiB, kDeaf},
        {500ms, 300 * kKiB, kDeaf},
        {500ms, 300 * kKiB, kDeaf}},
       2s},
      {"64 KiB budget: a reader pauses past the stall time (2 s), then takes 4 KiB each 0.5 s "
       "through a 4 KiB receive buffer, which only its socket sees at first; a reply needs its "
       "room then",
       16,
       {{0ms,
         64 * kKiB,
         {.bytes = 4 * kKiB, .every = 500ms, .after = 3000ms, .receive_buffer = 4096}},
        {3700ms, 72 * kKiB, kDeaf}},
       2000ms,
       64 * kKiB},
      {"8 threads: 4 clients that never read park 256 KiB, 2 more ask 512 KiB, then a reader",
       8,
       {{0ms, 256 * kKiB, kDeaf},
        {0ms, 256 * kKiB, kDeaf},
        {0ms, 256 * kKiB, kDeaf},
        {0ms, 256 * kKiB, kDeaf},
        {100ms, 512 * kKiB, kDeaf},
        {0ms, 512 * kKiB, kDeaf},
        {100ms, 512 * kKiB, {.bytes = 64 * kKiB, .every = 1ms}, 0, kEither}}},
      {"8 threads: two clients that never read wait for 512 KiB each; full-speed readers of 48, "
       "64 and 128 KiB beside them find the room free and get their replies at once",
       8,
       {{0ms, 380 * kKiB, kDeaf},
        {0ms, 380 * kKiB, kDeaf},
        {100ms, 512 * kKiB, kDeaf},
        {0ms, 512 * kKiB, kDeaf},
        {100ms, 48 * kKiB, {.bytes = 64 * kKiB, .every = 1ms}},
        {0ms, 64 * kKiB, {.bytes = 64 * kKiB, .every = 1ms}},
        {0ms, 128 * kKiB, {.bytes = 64 * kKiB, .every = 1ms}}}},
      {"8 threads: the budget held by a 1,000,000-byte body, 4 readers of 256 KiB (4 KiB each "
       "20 ms)",
       8,
       {{0ms, 0, kDeaf, 1000000},
        {0ms, 256 * kKiB, kSlow, 0, kRefused},
        {0ms, 256 * kKiB, kSlow, 0, kRefused},
        {0ms, 256 * kKiB, kSlow, 0, kRefused},
        {0ms, 256 * kKiB, kSlow, 0, kRefused}},
       1s},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ServerConfig config;
    config.max_request_memory = tc.budget;
    config.max_running_requests = tc.threads;
    config.reply_stall = tc.stall;
    Running s(Patterned, config);
    std::vector<std::unique_ptr<PacedClient>> clients;
    std::vector<testenv::Client> bodies;
    for (const Arrival& a : tc.arrivals) {
      std::this_thread::sleep_for(a.before);
      if (a.body == 0) {
        clients.push_back(std::make_unique<PacedClient>(s.addr(), a.reply, a.pace));
        continue;
      }
      bodies.emplace_back(s.addr());
      ASSERT_TRUE(bodies.back().Send("POST /0 HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                                     std::to_string(a.body) + "\r\n\r\n" + std::string(1000, 'b')));
      ASSERT_TRUE(
          WaitFor([&] { return s.server().GetStats().request_memory >= a.body - kFreeBytes; }));
    }
    // Every reader gets its whole reply, or a 503 before any byte of it.
    size_t k = 0;
    for (const Arrival& a : tc.arrivals) {
      if (a.body > 0) continue;
      PacedClient& c = *clients[k++];
      if (a.pace.bytes == 0) continue;
      const bool whole = c.Whole();
      const bool refused = c.Refused();
      switch (a.want) {
        case Want::kWhole:
          EXPECT_TRUE(whole) << "reader " << k - 1 << " read " << c.received();
          break;
        case Want::kRefused:
          EXPECT_TRUE(refused) << "reader " << k - 1 << " read " << c.received();
          break;
        case Want::kEither:
          EXPECT_TRUE(whole || refused) << "reader " << k - 1 << " read " << c.received();
          break;
      }
    }
    EXPECT_LE(s.server().GetStats().request_memory, config.max_request_memory);
  }
}

}  // namespace
}  // namespace mallsvc::platform::httpd
