// The reply rule's table (reply_room.h): who gets room, who waits and who is
// refused, on a budget of its own, fake sockets and a clock the test moves.
#include "platform/httpd/reply_room.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/httpd/fake_socket_testing.h"

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;
using Verdict = ReplyRoom::Verdict;
using Waits = ReplyRoom::Waits;

constexpr size_t kKiB = 1024;
constexpr size_t kBudget = 1024 * kKiB;
constexpr std::chrono::milliseconds kStall = 6s;

std::string_view Name(Verdict v) {
  constexpr std::string_view kNames[] = {"yes", "wait", "refuse"};
  return kNames[static_cast<size_t>(v)];
}

// One rule over a budget, with holders by name and parked replies on fake
// sockets.
class Rule {
 public:
  explicit Rule(size_t budget = kBudget, size_t thread_waits = 2, size_t parked_waits = 8,
                size_t places = 0)
      : budget_(budget), room_(budget_, kStall, thread_waits, parked_waits, places) {
    room_.OnPlacesFreed([this] { ++freed_; });
  }

  Verdict Ask(const std::string& who, size_t want, Waits waits = Waits::kParked,
              bool part = false) {
    ReplyRoom::Holder& h = holders_[who];
    auto [since, _] = since_.try_emplace(who, now_);
    return room_
        .Room(h, {.want = want,
                  .now = now_,
                  .until = since->second + kStall,
                  .waits = waits,
                  .part = part})
        .verdict;
  }
  // `who` holds `bytes` of a reply parked on socket `fd`, its socket last
  // sending now, its client last taking a byte (or beginning to wait) at
  // `taken_at` (now when not given).
  void Park(const std::string& who, int fd, std::optional<Clock::time_point> taken_at = {}) {
    sock_.peers[fd].sent_at = now_;
    room_.Parked(Id(who), Socket(sock_, fd), taken_at.value_or(now_), holders_[who].charged);
  }
  void Give(const std::string& who, size_t to) { (void)room_.Retake(holders_[who], to); }
  void Leave(const std::string& who) { room_.Leave(holders_[who]); }
  std::vector<std::string> Ending() {
    std::vector<uint64_t> ids;
    room_.TakeEnding(ids);
    std::vector<std::string> names;
    for (uint64_t id : ids) {
      for (const auto& [name, k] : ids_) {
        if (k == id) {
          names.push_back(name);
          Give(name, 0);  // the reactor ends it: its room comes back
        }
      }
    }
    return names;
  }
  void Pass(Clock::duration d) { now_ += d; }
  size_t charged(const std::string& who) { return holders_[who].charged; }
  Peer& peer(int fd) { return sock_.peers[fd]; }
  uint64_t free() const { return budget_.free(); }
  Clock::time_point now() const { return now_; }
  size_t places() const { return room_.places(); }
  // Times the room told that fewer places are held, since asked last.
  size_t freed() { return std::exchange(freed_, 0); }

 private:
  uint64_t Id(const std::string& who) {
    return ids_.try_emplace(who, ids_.size() + 1).first->second;
  }

  FakeSocket sock_;
  SharedBudget budget_;
  ReplyRoom room_;
  Clock::time_point now_ = Clock::now();
  std::map<std::string, ReplyRoom::Holder> holders_;
  std::map<std::string, Clock::time_point> since_;
  std::map<std::string, uint64_t> ids_;
  size_t freed_ = 0;
};

// A reply that the budget can give room now gets it, whatever waits; room
// that frees goes to those that wait, in order, and not to newcomers.
TEST(ReplyRoom, WhatFitsGoesAndWaitersGetFreedRoomInOrder) {
  Rule r;
  // Two clients that never read park 380 KiB each: 264 KiB stay free.
  ASSERT_EQ(r.Ask("deaf1", 380 * kKiB), Verdict::kYes);
  ASSERT_EQ(r.Ask("deaf2", 380 * kKiB), Verdict::kYes);
  r.Park("deaf1", 1);
  r.Park("deaf2", 2);
  // Two more ask 512 KiB: they wait.
  EXPECT_EQ(Name(r.Ask("w1", 512 * kKiB)), "wait");
  EXPECT_EQ(Name(r.Ask("w2", 512 * kKiB)), "wait");
  // A full-speed reader's replies fit the free room: each goes at once, and
  // what its socket takes comes back open.
  for (size_t bytes : {48 * kKiB, 64 * kKiB, 128 * kKiB, 200 * kKiB}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(Name(r.Ask("reader", bytes)), "yes");
    r.Give("reader", 0);
  }
  // The first deaf client's reply is sent after all: its room is promised to
  // the first that waits, not to a newcomer that would fit in it.
  r.Give("deaf1", 0);
  EXPECT_EQ(Name(r.Ask("reader", 300 * kKiB)), "wait");
  EXPECT_EQ(Name(r.Ask("w2", 512 * kKiB)), "wait");
  EXPECT_EQ(Name(r.Ask("w1", 512 * kKiB)), "yes");
  // The second's room goes to the next in order.
  r.Give("deaf2", 0);
  EXPECT_EQ(Name(r.Ask("reader", 300 * kKiB)), "wait");
  EXPECT_EQ(Name(r.Ask("w2", 512 * kKiB)), "yes");
  EXPECT_EQ(Name(r.Ask("reader", 300 * kKiB)), "wait");
  r.Give("w1", 0);
  EXPECT_EQ(Name(r.Ask("reader", 300 * kKiB)), "yes");
}

// A waiter that leaves passes its promise on; one that got room beyond its
// need passes the rest on.
TEST(ReplyRoom, PromisesGoOnWhenAWaiterLeaves) {
  Rule r(512 * kKiB);
  ASSERT_EQ(r.Ask("old", 512 * kKiB), Verdict::kYes);
  EXPECT_EQ(Name(r.Ask("w1", 300 * kKiB)), "wait");
  EXPECT_EQ(Name(r.Ask("w2", 200 * kKiB)), "wait");
  r.Give("old", 312 * kKiB);  // 200 KiB back, promised to w1
  EXPECT_EQ(Name(r.Ask("w2", 200 * kKiB)), "wait");
  r.Leave("w1");  // its client left: w2 has it
  EXPECT_EQ(Name(r.Ask("w2", 200 * kKiB)), "yes");
  EXPECT_EQ(r.free(), 0u);
}

// What is refused: a reply larger than the budget at once, one that found no
// room by its wait's end, one that finds no place to wait; a streamed part
// only at its wait's end, whatever its size.
TEST(ReplyRoom, RefusedOnlyWhenTheBudgetCannotHoldItWithinTheWait) {
  struct Case {
    const char* name;
    size_t want;
    Waits waits;
    bool part;
    Clock::duration waited;
    std::string_view verdict;
  };
  const Case cases[] = {
      {"larger than the budget", kBudget + 1, Waits::kParked, false, {}, "refuse"},
      {"a part larger than the budget waits", kBudget + 1, Waits::kThread, true, {}, "wait"},
      {"no room yet", 600 * kKiB, Waits::kParked, false, kStall - 1ms, "wait"},
      {"no room by its wait's end", 600 * kKiB, Waits::kParked, false, kStall, "refuse"},
      {"a part at its wait's end", kBudget + 1, Waits::kThread, true, kStall, "refuse"},
      {"the unserved reply takes it whatever the budget holds",
       600 * kKiB,
       Waits::kNever,
       false,
       {},
       "yes"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Rule r;
    ASSERT_EQ(r.Ask("held", 512 * kKiB), Verdict::kYes);
    Verdict v = r.Ask("asker", tc.want, tc.waits, tc.part);
    if (tc.waited > Clock::duration{}) {
      r.Pass(tc.waited);
      v = r.Ask("asker", tc.want, tc.waits, tc.part);
    }
    EXPECT_EQ(Name(v), tc.verdict);
  }
  // Threads that may wait: two here; a third is refused, a parked reply not.
  Rule r;
  ASSERT_EQ(r.Ask("held", kBudget), Verdict::kYes);
  EXPECT_EQ(Name(r.Ask("t1", 100 * kKiB, Waits::kThread)), "wait");
  EXPECT_EQ(Name(r.Ask("t2", 100 * kKiB, Waits::kThread)), "wait");
  EXPECT_EQ(Name(r.Ask("t3", 100 * kKiB, Waits::kThread)), "refuse");
  EXPECT_EQ(Name(r.Ask("p1", 100 * kKiB, Waits::kParked)), "wait");
}

// A place to wait parked: as many as requests may run (8 here) whatever their
// bytes; beyond them, up to four times as many, while the waiting replies'
// bytes stay within the budget.
TEST(ReplyRoom, ParkedRepliesWaitWhileTheirBytesFitTheBudget) {
  struct Case {
    const char* name;
    std::vector<size_t> waiting;  // the bytes of those that wait already
    size_t want;
    std::string_view verdict;
  };
  const std::vector<size_t> eight_large(8, 600 * kKiB);
  const std::vector<size_t> eight_small(8, 100 * kKiB);
  std::vector<size_t> nine_small = eight_small;
  nine_small.push_back(100 * kKiB);
  const std::vector<size_t> thirty_two_tiny(32, kKiB);
  const Case cases[] = {
      {"within as many as requests may run, whatever its bytes", {700 * kKiB}, 900 * kKiB, "wait"},
      {"the ninth, the bytes within the budget", eight_small, 100 * kKiB, "wait"},
      {"the tenth, 1,000 KiB in all", nine_small, 100 * kKiB, "wait"},
      {"the tenth, beyond the budget in all", nine_small, 125 * kKiB, "refuse"},
      {"the ninth beside eight large ones", eight_large, kKiB, "refuse"},
      {"beyond four times as many, however small", thirty_two_tiny, kKiB, "refuse"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Rule r;
    ASSERT_EQ(r.Ask("held", kBudget), Verdict::kYes);
    for (size_t i = 0; i < tc.waiting.size(); ++i) {
      ASSERT_EQ(Name(r.Ask("w" + std::to_string(i), tc.waiting[i])), "wait");
    }
    EXPECT_EQ(Name(r.Ask("asker", tc.want)), tc.verdict);
  }
  // One that leaves makes its place and bytes free; a thread's wait is
  // bounded apart.
  Rule r;
  ASSERT_EQ(r.Ask("held", kBudget), Verdict::kYes);
  for (size_t i = 0; i < 10; ++i) ASSERT_EQ(Name(r.Ask("w" + std::to_string(i), 100 * kKiB)), "wait");
  EXPECT_EQ(Name(r.Ask("late", 100 * kKiB)), "refuse");
  r.Leave("w0");
  EXPECT_EQ(Name(r.Ask("late", 100 * kKiB)), "wait");
  EXPECT_EQ(Name(r.Ask("thread", 100 * kKiB, Waits::kThread)), "wait");
}

// Parked replies whose clients stalled give their room up to a waiter, the
// longest stalled first and as few as make it; a client that took bytes is
// not stalled, and a send time that moves by a clock tick is no taking.
TEST(ReplyRoom, StalledRepliesGiveTheirRoomUpByBytesTaken) {
  struct Case {
    const char* name;
    // What the client that parked first does meanwhile: its side
    // acknowledges more bytes, and its socket last sent it bytes this much
    // after it parked.
    uint64_t acked;
    Clock::duration sent_after;
    std::vector<std::string> ending;
  };
  const Case cases[] = {
      {"both stalled: the longest first, as few as make the room", 0, 0s, {"deaf2"}},
      {"a send time that moves by a tick, nothing acknowledged: stalled", 0, 4ms, {"deaf2"}},
      {"bytes acknowledged, sent before it parked: stalled", 4096, -1s, {"deaf2"}},
      {"bytes acknowledged, sent since: it took them", 4096, 3s, {"deaf1"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Rule r;
    ASSERT_EQ(r.Ask("deaf2", 400 * kKiB), Verdict::kYes);
    r.Park("deaf2", 2);
    r.Pass(1s);
    ASSERT_EQ(r.Ask("deaf1", 400 * kKiB), Verdict::kYes);
    r.Park("deaf1", 1);
    Peer& p = r.peer(2);
    p.acked += tc.acked;
    p.sent_at = *p.sent_at + tc.sent_after;
    r.Pass(kStall - 1s - 1ms);
    EXPECT_EQ(Name(r.Ask("asker", 300 * kKiB)), "wait");
    EXPECT_TRUE(r.Ending().empty()) << "none has stalled yet";
    r.Pass(1s + 1ms);
    EXPECT_EQ(Name(r.Ask("asker", 300 * kKiB)), "wait");
    EXPECT_EQ(r.Ending(), tc.ending);
    EXPECT_EQ(Name(r.Ask("asker", 300 * kKiB)), "yes");
  }
  // None is ended when ending all of the stalled would not make the room.
  Rule r;
  ASSERT_EQ(r.Ask("deaf", 400 * kKiB), Verdict::kYes);
  r.Park("deaf", 1);
  ASSERT_EQ(r.Ask("reader", 400 * kKiB), Verdict::kYes);
  r.Pass(kStall);
  EXPECT_EQ(Name(r.Ask("asker", 900 * kKiB)), "wait");
  EXPECT_TRUE(r.Ending().empty());
}

// A reply that waited for room before its head is counted stalled from when
// it began to wait. Its side's buffer taking the head's bytes, acknowledged
// once it parked (as a client that never reads does), is no taking; bytes
// the socket could send only because its client read are.
TEST(ReplyRoom, TheFirstBytesASideTakesAreNoTaking) {
  struct Case {
    const char* name;
    uint64_t sent_later;  // bytes its socket sent after it parked
    std::vector<std::string> ending;
  };
  const Case cases[] = {
      {"its side took the head's bytes, nothing since: stalled from its wait", 0, {"waited"}},
      {"its client read, so its socket sent more: not stalled", 4096, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Rule r;
    ASSERT_EQ(r.Ask("waited", 600 * kKiB), Verdict::kYes);
    // It began to wait 5 s ago; its head went now, 4 KiB of it into its
    // side's buffer, acknowledged a moment after it parked.
    Peer& p = r.peer(1);
    p.sent = 4096;
    r.Park("waited", 1, r.now() - 5s);
    r.Pass(10ms);
    p.acked = 4096 + tc.sent_later;
    p.sent += tc.sent_later;
    if (tc.sent_later > 0) p.sent_at = r.now();
    r.Pass(1s);
    EXPECT_EQ(Name(r.Ask("asker", 600 * kKiB)), "wait");
    EXPECT_EQ(r.Ending(), tc.ending);
  }
}

// Parked replies hold places of running requests only while their room is
// coming: what is open and what the budget was given back lately, at that
// rate until each one's wait ends, covers its lack with those before it.
// Replies whose clients take nothing, or 4 KiB in seconds, hold none.
TEST(ReplyRoom, ParkedRepliesHoldPlacesWhileTheirRoomIsComing) {
  struct Case {
    const char* name;
    size_t give;   // bytes the replies being sent give back ...
    size_t every;  // ... every this many 25 ms steps (0: never)
    std::vector<size_t> asks;  // the parked replies, in order
    size_t places;
  };
  const Case cases[] = {
      {"drained fast: room comes for both", 16 * kKiB, 1, {512 * kKiB, 512 * kKiB}, 2},
      {"drained, but not enough for the second within its wait",
       4 * kKiB,
       1,
       {512 * kKiB, 512 * kKiB},
       1},
      {"a stalled reader's: nothing drains", 0, 0, {512 * kKiB}, 0},
      {"4 KiB now and then", 4 * kKiB, 200, {512 * kKiB}, 0},
      {"no more than the places they may hold",
       8 * kKiB,
       1,
       {300 * kKiB, 300 * kKiB, 300 * kKiB},
       2},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Rule r(kBudget, 2, 8, /*places=*/2);
    ASSERT_EQ(r.Ask("sending", kBudget), Verdict::kYes);
    for (size_t i = 0; i < tc.asks.size(); ++i) {
      ASSERT_EQ(Name(r.Ask("w" + std::to_string(i), tc.asks[i])), "wait");
    }
    EXPECT_EQ(r.places(), 0u) << "no rate yet";
    for (size_t step = 0; step < 12; ++step) {
      if (tc.every > 0 && step % tc.every == 0) r.Give("sending", r.charged("sending") - tc.give);
      r.Pass(25ms);
      for (size_t i = 0; i < tc.asks.size(); ++i) {
        ASSERT_EQ(Name(r.Ask("w" + std::to_string(i), tc.asks[i])), "wait");
      }
    }
    EXPECT_EQ(r.places(), tc.places);
  }
  // What ends a place: the drain stopping (its client stalled), the reply
  // getting its room, the wait given up at a stop. Each is told.
  Rule r(kBudget, 2, 8, /*places=*/2);
  ASSERT_EQ(r.Ask("sending", kBudget), Verdict::kYes);
  ASSERT_EQ(Name(r.Ask("w1", 256 * kKiB)), "wait");
  ASSERT_EQ(Name(r.Ask("w2", 256 * kKiB)), "wait");
  // Bytes given back each 25 ms, while the waiters named ask again.
  const auto drain = [&r](size_t steps, size_t give, std::vector<std::string> waiting) {
    for (size_t step = 0; step < steps; ++step) {
      if (give > 0) r.Give("sending", r.charged("sending") - give);
      r.Pass(25ms);
      for (const std::string& w : waiting) (void)r.Ask(w, 256 * kKiB);
    }
  };
  drain(12, 8 * kKiB, {"w1", "w2"});
  ASSERT_EQ(r.places(), 2u);
  (void)r.freed();
  drain(48, 0, {"w1", "w2"});  // no byte taken for over a second
  EXPECT_EQ(r.places(), 0u);
  EXPECT_GT(r.freed(), 0u);
  drain(16, 8 * kKiB, {"w1", "w2"});
  ASSERT_EQ(r.places(), 2u);
  r.Give("sending", 512 * kKiB);  // room for both
  EXPECT_EQ(Name(r.Ask("w1", 256 * kKiB)), "yes");
  EXPECT_EQ(r.places(), 1u);
  EXPECT_EQ(r.freed(), 1u);
  r.Leave("w2");  // the server stops
  EXPECT_EQ(r.places(), 0u);
  EXPECT_EQ(r.freed(), 1u);
  // A thread's wait holds its thread, no place more.
  ASSERT_EQ(r.Ask("big", 200 * kKiB), Verdict::kYes);
  EXPECT_EQ(Name(r.Ask("t", 400 * kKiB, Waits::kThread)), "wait");
  drain(12, 16 * kKiB, {});
  EXPECT_EQ(r.places(), 0u);
}

}  // namespace
}  // namespace mallsvc::platform::httpd
