/*
 * Tests the in-memory client by itself, without a server: expiry, the command log, queued
 * failures, the transaction and the error replies. Every test makes its own client and so starts
 * with no data, log or failures, while the steps inside a test build on one another. Where exact
 * times are checked, a FakeClock is set up first and moved by hand, which makes expiry exact to
 * the millisecond.
 */
#include "util/redis_util/fake_client.h"

#include <gtest/gtest.h>

#include "testing/matchers.h"
#include "util/time_util/clock.h"

namespace mallsvc::util::redis_util {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testenv::IsError;
using testenv::IsOk;
using time_util::FakeClock;
using time_util::Time;

const Context& Bg() {
  static const Context ctx = Context::Background();
  return ctx;
}

// From the start, "s" has 60 s and "h" has 10 s to live. The clock is then put on the last
// millisecond of "h" and one past it.
TEST(FakeClient, KeysExpireOnTheProcessClockAfterTheirLastMillisecond) {
  FakeClock clock(Time::FromUnix(1'700'000'000));
  FakeClient redis;
  ASSERT_THAT(redis.Set(Bg(), "s", "v", seconds(60)), IsOk());
  ASSERT_THAT(redis.HMSet(Bg(), "h", {{"a", int64_t{1}}}), IsOk());
  ASSERT_THAT(redis.Expire(Bg(), "h", seconds(10)), IsOk());
  EXPECT_EQ(redis.TimeToLive("s"), milliseconds(60'000));
  EXPECT_EQ(redis.TimeToLive("missing"), std::nullopt);

  clock.Advance(seconds(10));
  EXPECT_EQ(redis.HGetAll(Bg(), "h")->size(), 1u);  // the last millisecond still counts
  clock.Advance(milliseconds(1));
  // An expired hash reads as empty, not as an error, so the result can be dereferenced.
  EXPECT_TRUE(redis.HGetAll(Bg(), "h")->empty());
  EXPECT_EQ(*redis.Get(Bg(), "s"), "v");
  // 60,000 ms less the 10,000 and the 1 that have passed.
  EXPECT_EQ(redis.TimeToLive("s"), milliseconds(49'999));

  // A hash write keeps the expiry, SET drops it.
  ASSERT_THAT(redis.HSet(Bg(), "h2", {{"a", int64_t{1}}}), IsOk());
  ASSERT_THAT(redis.Expire(Bg(), "h2", seconds(5)), IsOk());
  ASSERT_THAT(redis.HSet(Bg(), "h2", {{"b", int64_t{2}}}), IsOk());
  // The clock has not moved since the Expire, so the full 5,000 ms must remain; a write that
  // dropped the expiry would give milliseconds::max().
  EXPECT_EQ(redis.TimeToLive("h2"), milliseconds(5'000));
  ASSERT_THAT(redis.Set(Bg(), "s", "w", seconds(0)), IsOk());
  EXPECT_EQ(redis.TimeToLive("s"), milliseconds::max());

  // Far past the 60 s that "s" was first given, so reading it shows that the old expiry is really
  // gone.
  clock.Advance(seconds(3600));
  EXPECT_EQ(*redis.Get(Bg(), "s"), "w");
  // The key held a hash, but nil is right and not WRONGTYPE: an expired entry is removed before
  // its kind is looked at.
  EXPECT_THAT(redis.Get(Bg(), "h2"), testenv::IsError(ErrNil()));
}

TEST(FakeClient, LogsEachCommandAsTheRealClientSendsIt) {
  FakeClient redis;
  (void)redis.Set(Bg(), "k", "v", seconds(60));
  (void)redis.Set(Bg(), "k", "v", seconds(0));
  (void)redis.Get(Bg(), "k");
  (void)redis.HMSet(Bg(), "h", {{"price", 2.5}, {"on", true}, {"none", std::monostate{}}});
  (void)redis.HSet(Bg(), "h", {{"n", uint64_t{7}}});
  (void)redis.HMGet(Bg(), "h", {"price", "x"});
  (void)redis.HGetAll(Bg(), "h");
  (void)redis.Expire(Bg(), "h", seconds(30));
  auto [cancelled, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  EXPECT_THAT(redis.Get(cancelled, "k"), IsError(Context::ErrCanceled()));  // not sent, not logged
  // The second SET has no EX because its time is 0. Values are logged as text: true as "1", the
  // empty alternative as an empty string.
  const std::vector<FakeClient::Command> want = {
      {"SET", "k", "v", "EX", "60"},
      {"SET", "k", "v"},
      {"GET", "k"},
      {"HMSET", "h", "price", "2.5", "on", "1", "none", ""},
      {"HSET", "h", "n", "7"},
      {"HMGET", "h", "price", "x"},
      {"HGETALL", "h"},
      {"EXPIRE", "h", "30"},
  };
  EXPECT_EQ(redis.calls(), want);
  redis.ClearCalls();
  EXPECT_TRUE(redis.calls().empty());
}

TEST(FakeClient, FailNextFailsOneCommandEachAndChangesNothing) {
  FakeClient redis;
  ASSERT_THAT(redis.Set(Bg(), "k", "old", seconds(0)), IsOk());
  redis.FailNext(Error::New("redis: i/o timeout"));
  // Two failures wait at once; the SET must get the first and the GET the second.
  redis.FailNext(Error::New("second"));
  EXPECT_THAT(redis.Set(Bg(), "k", "new", seconds(0)), testenv::HasErrorText("redis: i/o timeout"));
  EXPECT_THAT(redis.Get(Bg(), "k"), testenv::HasErrorText("second"));
  // The queue is empty again, so this read succeeds, and it finds the value from before the failed
  // SET.
  EXPECT_EQ(*redis.Get(Bg(), "k"), "old");
  // Two SETs and two GETs, of which one each failed.
  EXPECT_EQ(redis.calls().size(), 4u);  // failed commands are logged too
  // A null error is refused by throwing, not queued.
  EXPECT_THROW(redis.FailNext(Error()), Panic);
}

// Covers the order of the logged commands and then the ways the call can go wrong: cancelled,
// failed by the queue, without fields, and on a string.
TEST(FakeClient, HashWithExpiryIsOneTransaction) {
  FakeClock clock(Time::FromUnix(1'700'000'000));
  FakeClient redis;
  ASSERT_THAT(redis.HMSetExpire(Bg(), "h", {{"a", int64_t{1}}, {"b", 2.5}}, seconds(60)), IsOk());
  const std::vector<FakeClient::Command> want = {
      {"MULTI"},
      {"HMSET", "h", "a", "1", "b", "2.5"},
      {"EXPIRE", "h", "60"},
      {"EXEC"},
  };
  EXPECT_EQ(redis.calls(), want);
  EXPECT_EQ(redis.TimeToLive("h"), milliseconds(60'000));
  EXPECT_EQ(redis.HGetAll(Bg(), "h")->size(), 2u);

  // Not begun: nothing sent, nothing changed.
  redis.ClearCalls();
  // Cancelled before the failure is queued, so the four log entries counted below can only come
  // from the second call.
  auto [cancelled, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  EXPECT_THAT(redis.HMSetExpire(cancelled, "c", {{"a", int64_t{1}}}, seconds(60)),
              testenv::IsError(Context::ErrCanceled()));
  redis.FailNext(Error::New("redis: i/o timeout"));
  EXPECT_THAT(redis.HMSetExpire(Bg(), "c", {{"a", int64_t{1}}}, seconds(60)),
              testenv::HasErrorText("redis: i/o timeout"));
  EXPECT_EQ(redis.calls().size(), 4u);  // one failure fails the whole transaction
  // Neither the cancelled nor the failed call may have created the key.
  EXPECT_EQ(redis.TimeToLive("c"), std::nullopt);

  // No fields: nothing runs. A string: the HMSET fails, the expiry applies.
  EXPECT_THAT(redis.HMSetExpire(Bg(), "h", {}, seconds(5)),
              testenv::HasErrorText("ERR wrong number of arguments for 'hmset' command"));
  // Still the 60,000 ms from the first call. A value of 5,000 would mean the EXPIRE ran although
  // the HMSET was refused.
  EXPECT_EQ(redis.TimeToLive("h"), milliseconds(60'000));
  ASSERT_THAT(redis.Set(Bg(), "s", "v", seconds(0)), IsOk());
  EXPECT_THAT(
      redis.HMSetExpire(Bg(), "s", {{"a", int64_t{1}}}, seconds(5)),
      testenv::HasErrorText("WRONGTYPE Operation against a key holding the wrong kind of value"));
  // The key had no expiry before, so these 5,000 ms come from the transaction whose HMSET failed.
  EXPECT_EQ(redis.TimeToLive("s"), milliseconds(5'000));
}

TEST(FakeClient, WrongKindAndMissingFieldsGiveTheServersErrors) {
  FakeClient redis;
  ASSERT_THAT(redis.Set(Bg(), "s", "v", seconds(0)), IsOk());
  ASSERT_THAT(redis.HSet(Bg(), "h", {{"a", int64_t{1}}}), IsOk());
  const std::string wrong = "WRONGTYPE Operation against a key holding the wrong kind of value";
  // Each command meets a key of the other kind, and all must give the same text, whether they read
  // or write.
  EXPECT_EQ(redis.Get(Bg(), "h").error().Text(), wrong);
  EXPECT_EQ(redis.HGetAll(Bg(), "s").error().Text(), wrong);
  EXPECT_EQ(redis.HMGet(Bg(), "s", {"a"}).error().Text(), wrong);
  EXPECT_EQ(redis.HSet(Bg(), "s", {{"a", int64_t{1}}}).Text(), wrong);
  // The server's message names the command in lower case, although it is logged in upper case.
  EXPECT_EQ(redis.HSet(Bg(), "h", {}).Text(), "ERR wrong number of arguments for 'hset' command");
  EXPECT_EQ(redis.HMSet(Bg(), "h", {}).Text(), "ERR wrong number of arguments for 'hmset' command");
  EXPECT_EQ(redis.HMGet(Bg(), "h", {}).error().Text(),
            "ERR wrong number of arguments for 'hmget' command");
  // SET replaces a key of either kind.
  ASSERT_THAT(redis.Set(Bg(), "h", "now a string", seconds(0)), IsOk());
  // The key held a hash until the SET, so a plain read shows that the kind was replaced along with
  // the value.
  EXPECT_EQ(*redis.Get(Bg(), "h"), "now a string");
}

}  // namespace
}  // namespace mallsvc::util::redis_util
