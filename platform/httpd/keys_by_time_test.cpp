// Keys by time on plain time points.
#include "platform/httpd/keys_by_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

namespace mallsvc::platform::httpd {
namespace {

using namespace std::chrono_literals;
using Keys = std::vector<uint64_t>;

const Clock::time_point kT0 = Clock::time_point{} + 1000h;

Keys TakeExpired(KeysByTime& set, Clock::time_point now) {
  Keys out;
  set.TakeExpired(now, out);
  return out;
}

// Expired keys come earliest first; keys due at one time point in the order
// they were set; a deadline is expired at its own time point.
TEST(KeysByTime, ExpiresEarliestFirst) {
  KeysByTime set;
  EXPECT_EQ(set.Earliest(), kNever);
  set.Set(5, kT0 + 3s);
  set.Set(2, kT0 + 1s);
  set.Set(9, kT0 + 2s);
  set.Set(4, kT0 + 2s);
  set.Set(7, kT0 + 2s);
  set.Set(3, kNever);
  EXPECT_EQ(set.Earliest(), kT0 + 1s);
  EXPECT_EQ(set.size(), 6u);

  struct Step {
    Clock::time_point now;
    Keys expired;
    Clock::time_point earliest_after;
  };
  for (const Step& step : {
           Step{kT0, {}, kT0 + 1s},
           Step{kT0 + 1s, {2}, kT0 + 2s},
           Step{kT0 + 2500ms, {9, 4, 7}, kT0 + 3s},
           Step{kT0 + 1h, {5}, kNever},
           Step{kNever, {3}, kNever},
       }) {
    EXPECT_EQ(TakeExpired(set, step.now), step.expired);
    EXPECT_EQ(set.Earliest(), step.earliest_after);
  }
  EXPECT_TRUE(set.empty());
}

// Setting a key again moves its deadline (behind those already set for the
// new time point); an erased key is gone once.
TEST(KeysByTime, MovesAndErases) {
  KeysByTime set;
  set.Set(1, kT0 + 1s);
  set.Set(2, kT0 + 2s);
  set.Set(3, kT0 + 2s);
  set.Set(1, kT0 + 2s);
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(set.Earliest(), kT0 + 2s);
  EXPECT_TRUE(set.Contains(3));
  EXPECT_TRUE(set.Erase(3));
  EXPECT_FALSE(set.Erase(3));
  EXPECT_FALSE(set.Contains(3));
  set.Set(2, kT0 + 1s);
  EXPECT_EQ(TakeExpired(set, kT0 + 2s), (Keys{2, 1}));
  EXPECT_FALSE(set.Erase(1));
}

// The keys are listed earliest first, those of one time point in the order
// they were set.
TEST(KeysByTime, ListsKeysEarliestFirst) {
  KeysByTime set;
  EXPECT_EQ(set.begin(), set.end());
  set.Set(4, kT0 + 2s);
  set.Set(8, kT0 + 1s);
  set.Set(6, kT0 + 2s);
  set.Set(8, kT0 + 3s);
  std::vector<std::pair<Clock::time_point, uint64_t>> listed(set.begin(), set.end());
  EXPECT_EQ(listed, (std::vector<std::pair<Clock::time_point, uint64_t>>{
                        {kT0 + 2s, 4}, {kT0 + 2s, 6}, {kT0 + 3s, 8}}));
}

}  // namespace
}  // namespace mallsvc::platform::httpd
