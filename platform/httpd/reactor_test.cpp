// The reactor without sockets: deadlines on plain time points, readiness on
// pipes.
#include "platform/httpd/reactor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

namespace mallsvc::platform::httpd {

void PrintTo(const Reactor::Event& e, std::ostream* os) {
  *os << "{" << (e.kind == Reactor::Event::kStop ? "stop" : "ready") << " " << e.key
      << (e.peer_left ? " peer left}" : "}");
}

namespace {

using namespace std::chrono_literals;
using Keys = std::vector<uint64_t>;

const Clock::time_point kT0 = Clock::time_point{} + 1000h;

// A pipe whose ends close with it.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  int in() const { return fds[0]; }
  int out() const { return fds[1]; }
  void Write() const { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
  void CloseOut() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

using Event = Reactor::Event;

// Adds `fd` as `key` and watches it for `interest` until `deadline`.
void AddAndWatch(Reactor& r, int fd, uint64_t key, Reactor::Interest interest,
                 Clock::time_point deadline = kNever) {
  ASSERT_TRUE(r.Add(fd, key));
  ASSERT_TRUE(r.Watch(fd, key, interest, deadline));
}

// What a wait that ends at once reports.
std::vector<Event> Poll(Reactor& r) {
  std::vector<Event> events;
  EXPECT_TRUE(r.Wait(Clock::now(), events));
  return events;
}

// What a wait that ends only by a readiness, a deadline or a wake reports.
std::vector<Event> WaitLong(Reactor& r) {
  std::vector<Event> events;
  EXPECT_TRUE(r.Wait(kNever, events));
  return events;
}

// A watch reports readiness once; the caller takes it back with Unwatch,
// after which only the peer leaving is reported.
TEST(Reactor, WatchReportsReadinessOnce) {
  Reactor r;
  Pipe p;
  AddAndWatch(r, p.in(), 7, Reactor::Interest::kRead);
  EXPECT_EQ(r.counts().watched, 1u);
  EXPECT_EQ(Poll(r), std::vector<Event>{});
  p.Write();
  EXPECT_EQ(WaitLong(r), (std::vector<Event>{{.key = 7}}));
  EXPECT_EQ(Poll(r), std::vector<Event>{});  // once
  EXPECT_TRUE(r.Watches(7));
  EXPECT_TRUE(r.Unwatch(7));
  EXPECT_FALSE(r.Watches(7));
  EXPECT_FALSE(r.Unwatch(7));
  EXPECT_EQ(r.counts().watched, 0u);
  p.Write();
  EXPECT_EQ(Poll(r), std::vector<Event>{});
  p.CloseOut();
  EXPECT_EQ(WaitLong(r), (std::vector<Event>{{.key = 7, .peer_left = true}}));
}

// A watch for writing reports a descriptor that takes bytes, and is counted
// apart.
TEST(Reactor, WatchForWriting) {
  Reactor r;
  Pipe p;
  AddAndWatch(r, p.out(), 3, Reactor::Interest::kWrite);
  EXPECT_EQ(r.counts().watched_writing, 1u);
  EXPECT_EQ(WaitLong(r), (std::vector<Event>{{.key = 3}}));
  EXPECT_TRUE(r.Unwatch(3));
  EXPECT_EQ(r.counts().watched_writing, 0u);
}

// Expired watches are ended earliest first; a wait ends by the earliest
// deadline; TakeAll ends the rest, kNever among them.
TEST(Reactor, DeadlinesEndWatches) {
  Reactor r;
  Pipe a, b, c, d;
  const Clock::time_point now = Clock::now();
  struct Watch {
    const Pipe& pipe;
    uint64_t key;
    Clock::time_point deadline;
  };
  for (const Watch& w : {Watch{a, 10, now + 1h}, Watch{b, 11, now + 2h}, Watch{c, 12, now + 1h},
                         Watch{d, 13, kNever}}) {
    AddAndWatch(r, w.pipe.in(), w.key, Reactor::Interest::kRead, w.deadline);
  }
  Keys taken;
  r.TakeExpired(now + 1h, taken);
  EXPECT_EQ(taken, (Keys{10, 12}));
  EXPECT_EQ(r.counts().watched, 2u);
  EXPECT_FALSE(r.Unwatch(12));
  EXPECT_FALSE(r.Watches(10));
  EXPECT_TRUE(r.Watches(11));
  a.Write();  // no longer watched
  EXPECT_EQ(Poll(r), std::vector<Event>{});

  const Clock::time_point soon = Clock::now() + 5ms;
  ASSERT_TRUE(r.Watch(a.in(), 10, Reactor::Interest::kWrite, soon));
  EXPECT_EQ(WaitLong(r), std::vector<Event>{});  // ended by the deadline
  taken.clear();
  r.TakeExpired(soon, taken);
  EXPECT_EQ(taken, (Keys{10}));

  taken.clear();
  r.TakeAll(taken);
  EXPECT_EQ(taken, (Keys{11, 13}));
  EXPECT_EQ(r.counts().watched, 0u);
}

// WakeBy ends the wait in progress, or the next one when it comes first.
TEST(Reactor, WakeByEndsTheWait) {
  Reactor r;
  r.WakeBy(Clock::now());
  EXPECT_EQ(WaitLong(r), std::vector<Event>{});
  for (int i = 0; i < 20; ++i) {
    std::thread waker([&] { r.WakeBy(Clock::now()); });
    EXPECT_EQ(WaitLong(r), std::vector<Event>{});
    waker.join();
  }
}

// Stop is reported once and leaves the stop descriptor readable; a closed
// reactor watches nothing more.
TEST(Reactor, StopAndClose) {
  Reactor r;
  r.Stop();
  EXPECT_EQ(WaitLong(r), (std::vector<Event>{{.kind = Event::kStop}}));
  EXPECT_EQ(Poll(r), std::vector<Event>{});
  pollfd stop{r.stop_fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&stop, 1, 0), 1);

  Pipe p;
  r.Close();
  EXPECT_FALSE(r.Add(p.in(), 2));
  EXPECT_FALSE(r.Watch(p.in(), 2, Reactor::Interest::kRead, kNever));
  std::vector<Event> events;
  EXPECT_FALSE(r.Wait(Clock::now(), events));
}

}  // namespace
}  // namespace mallsvc::platform::httpd
