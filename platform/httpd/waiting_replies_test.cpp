// Which parked replies give their room up, on given times.
#include "platform/httpd/waiting_replies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;

// The reply rule's choice (reply_room.h): only replies whose clients
// have stalled give their room up, the longest stalled first, as few as make
// the room, and none when all of them would not make it or the free bytes
// suffice; a reply no longer parked is passed over and forgotten.
TEST(WaitingReplies, EndsTheLongestStalledThatMakeTheRoom) {
  constexpr std::chrono::milliseconds kStall = 5s;
  const Clock::time_point now = Clock::time_point{} + 1000h;
  struct Reply {
    uint64_t key;
    Clock::duration stalled;  // since its client last took a byte
    size_t bytes;
    bool parked = true;
  };
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    uint64_t need;
    uint64_t free;
    std::vector<uint64_t> ended;
    size_t left;  // replies still known after
  };
  const Case cases[] = {
      {"none stalled", {{1, 4s, 100}, {2, 1s, 100}}, 150, 0, {}, 2},
      {"the longest stalled first, as few as make the room",
       {{1, 6s, 100}, {2, 9s, 100}, {3, 7s, 100}, {4, 8s, 100}},
       150,
       0,
       {2, 4},
       2},
      {"the free bytes count", {{1, 6s, 100}, {2, 9s, 100}}, 150, 60, {2}, 1},
      {"the stall time itself is a stall", {{1, 5s, 100}, {2, 4999ms, 100}}, 100, 0, {1}, 1},
      {"the stalled cannot make the room: none ends",
       {{1, 9s, 100}, {2, 8s, 100}, {3, 1s, 500}},
       300,
       0,
       {},
       3},
      {"the free bytes suffice: none ends", {{1, 9s, 100}}, 50, 60, {}, 1},
      {"one no longer parked is passed over and forgotten",
       {{1, 9s, 100, false}, {2, 8s, 100}},
       100,
       0,
       {2},
       0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    WaitingReplies replies(kStall);
    std::set<uint64_t> gone;
    for (const Reply& r : tc.replies) {
      replies.Set(r.key, now - r.stalled, r.bytes);
      if (!r.parked) gone.insert(r.key);
    }
    const std::vector<uint64_t> ended =
        replies.TakeStalled(now, tc.need, tc.free, [&](uint64_t key) -> std::optional<size_t> {
          if (gone.contains(key)) return std::nullopt;
          for (const Reply& r : tc.replies) {
            if (r.key == key) return r.bytes;
          }
          return std::nullopt;
        });
    EXPECT_EQ(ended, tc.ended);
    EXPECT_EQ(replies.size(), tc.left);
  }
}

// A reply set again is timed from its new time point; an erased one is gone.
TEST(WaitingReplies, AReplySetAgainMoves) {
  const Clock::time_point now = Clock::time_point{} + 1000h;
  const auto all = [](uint64_t) -> std::optional<size_t> { return 100; };
  WaitingReplies replies(5s);
  replies.Set(1, now - 9s, 100);
  replies.Set(2, now - 8s, 100);
  replies.Set(3, now - 7s, 100);
  replies.Set(1, now - 1s, 100);  // its client took a byte
  replies.Erase(2);
  EXPECT_EQ(replies.TakeStalled(now, 300, 0, all), std::vector<uint64_t>{});
  EXPECT_EQ(replies.TakeStalled(now, 100, 0, all), std::vector<uint64_t>{3});
  EXPECT_EQ(replies.TakeStalled(now + 4s, 100, 0, all), std::vector<uint64_t>{1});
}

// A stalled reply whose client took bytes that its socket hid is timed from
// then: when that is no stall it is passed over, others ending in its place
// (or none when they cannot make the room); else it ends as before.
TEST(WaitingReplies, AReplyWhoseClientTookHiddenBytesIsTimedFromThen) {
  const Clock::time_point now = Clock::time_point{} + 1000h;
  const auto held = [](uint64_t) -> std::optional<size_t> { return 100; };
  // Client 1 took bytes 1 s ago, client 2 long ago, client 3 none it hid.
  const auto took = [&](uint64_t key) -> std::optional<Clock::time_point> {
    if (key == 1) return now - 1s;
    if (key == 2) return now - 6s;
    return std::nullopt;
  };
  WaitingReplies replies(5s);
  replies.Set(1, now - 9s, 100);
  replies.Set(2, now - 8s, 100);
  replies.Set(3, now - 7s, 100);
  EXPECT_EQ(replies.TakeStalled(now, 400, 0, held, took), std::vector<uint64_t>{});
  EXPECT_EQ(replies.TakeStalled(now, 100, 0, held, took), std::vector<uint64_t>{2});
  EXPECT_EQ(replies.TakeStalled(now + 3s, 200, 0, held), std::vector<uint64_t>{});
  EXPECT_EQ(replies.TakeStalled(now + 4s, 200, 0, held), (std::vector<uint64_t>{3, 1}));
}

// The bytes of the stalled replies are counted as they stall, move and go:
// each call ends those that make the room the moment they can.
TEST(WaitingReplies, CountsTheStalledAsTheyStallMoveAndGo) {
  const Clock::time_point now = Clock::time_point{} + 1000h;
  const auto held = [](uint64_t key) -> std::optional<size_t> { return key * 100; };
  WaitingReplies replies(5s);
  replies.Set(1, now - 9s, 100);
  EXPECT_EQ(replies.TakeStalled(now, 300, 0, held), std::vector<uint64_t>{});
  replies.Set(2, now - 1s, 200);
  EXPECT_EQ(replies.TakeStalled(now, 300, 0, held), std::vector<uint64_t>{});
  replies.Set(3, now - 9s, 300);  // set stalled already
  replies.Erase(3);
  EXPECT_EQ(replies.TakeStalled(now + 3s, 300, 0, held), std::vector<uint64_t>{});
  replies.Set(1, now + 3s, 100);  // its client took a byte
  EXPECT_EQ(replies.TakeStalled(now + 4s, 300, 0, held), std::vector<uint64_t>{});
  EXPECT_EQ(replies.TakeStalled(now + 4s, 200, 0, held), std::vector<uint64_t>{2});
  replies.Set(3, now, 300);
  EXPECT_EQ(replies.TakeStalled(now + 8s, 400, 0, held), (std::vector<uint64_t>{3, 1}));
  EXPECT_EQ(replies.size(), 0U);
}

}  // namespace
}  // namespace mallsvc::platform::httpd
