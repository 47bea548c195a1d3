#include "util/redis_util/memo_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/matchers.h"
#include "util/call_scope.h"
#include "util/redis_util/fake_client.h"

namespace mallsvc::util::redis_util {
namespace {

using std::chrono::seconds;
using testenv::HasErrorText;
using testenv::IsError;
using testenv::IsOk;

// The server's answer to a command on a key of the other kind.
const char kWrongType[] = "WRONGTYPE Operation against a key holding the wrong kind of value";

class MemoClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Context bg = Context::Background();
    ASSERT_THAT(fake_->Set(bg, "s", "v", seconds(0)), IsOk());
    ASSERT_THAT(fake_->HMSet(bg, "h", {{"b", "2"}, {"a", "1"}}), IsOk());
    ASSERT_THAT(fake_->HMSet(bg, "other", {{"x", "9"}}), IsOk());
    fake_->ClearCalls();
  }

  std::shared_ptr<FakeClient> fake_ = std::make_shared<FakeClient>();
  MemoClient redis_{fake_};
  Context call_ = WithCallScope(Context::Background());
};

// Each read of the client, made twice in one call, is sent once.
TEST_F(MemoClientTest, ARepeatedReadIsNotSent) {
  struct Case {
    const char* name;
    std::function<std::string()> read;  // the answer, as text
  };
  auto join = [](const auto& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) out += k + "=" + v + ";";
    return out;
  };
  const std::vector<Case> cases = {
      {"GET", [&] { return *redis_.Get(call_, "s"); }},
      {"GET of a missing key",
       [&] { return redis_.Get(call_, "none").error() == ErrNil() ? "nil" : "?"; }},
      {"HGETALL", [&] { return join(*redis_.HGetAll(call_, "h")); }},
      {"HGETALL as fields", [&] { return join(*redis_.HGetAllFields(call_, "other")); }},
      {"HMGET", [&] {
         auto v = *redis_.HMGet(call_, "h", {"a", "zz"});
         return *v[0] + "," + (v[1] ? *v[1] : "nil");
       }}};
  for (const Case& c : cases) {
    fake_->ClearCalls();
    const std::string first = c.read();
    EXPECT_EQ(c.read(), first) << c.name;
    EXPECT_EQ(fake_->calls().size(), 1u) << c.name;
  }
  // A different field list is another read; HGETALL of a key answers both forms.
  fake_->ClearCalls();
  ASSERT_THAT(redis_.HMGet(call_, "h", {"zz", "a"}), IsOk());
  EXPECT_EQ(join(*redis_.HGetAll(call_, "other")), "x=9;");
  EXPECT_EQ(fake_->calls(), (std::vector<FakeClient::Command>{{"HMGET", "h", "zz", "a"}}));
}

TEST_F(MemoClientTest, AWriteForgetsTheReadsOfItsKeyOnly) {
  const std::vector<std::pair<const char*, std::function<Error()>>> writes = {
      {"HMSET",
       [&] {
         return redis_.HMSet(call_, "h2", {{"a", "3"}});
       }},
      {"HSET",
       [&] {
         return redis_.HSet(call_, "h2", {{"a", "4"}});
       }},
      {"EXPIRE", [&] { return redis_.Expire(call_, "h2", seconds(100)); }},
      {"HMSET+EXPIRE",
       [&] {
         return redis_.HMSetExpire(call_, "h2", {{"a", "5"}}, seconds(100));
       }},
      // Last: it turns the hash into a string.
      {"SET", [&] { return redis_.Set(call_, "h2", "w", seconds(0)); }}};
  for (const auto& [name, write] : writes) {
    ASSERT_THAT(redis_.HSet(call_, "h2", {{"a", "1"}}), IsOk()) << name;
    ASSERT_THAT(redis_.HGetAll(call_, "h2"), IsOk()) << name;
    ASSERT_THAT(redis_.Get(call_, "s"), IsOk()) << name;
    fake_->ClearCalls();
    ASSERT_THAT(write(), IsOk()) << name;
    (void)redis_.HGetAll(call_, "h2");
    ASSERT_THAT(redis_.Get(call_, "s"), IsOk()) << name;  // another key: still kept
    // The write (one command, or a transaction of several), then the read again.
    const std::vector<FakeClient::Command> calls = fake_->calls();
    ASSERT_GE(calls.size(), 2u) << name;
    EXPECT_EQ(calls.back()[0], "HGETALL") << name;
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const FakeClient::Command& c) { return c[0] == "HGETALL"; }),
              1)
        << name;
  }
  // The read after a write sees what was written.
  ASSERT_THAT(redis_.Set(call_, "s", "new", seconds(0)), IsOk());
  EXPECT_EQ(*redis_.Get(call_, "s"), "new");
}

// The reads of many keys are answered key by key: the kept keys from the
// memo, the others sent once, together, and kept for the next reads.
TEST_F(MemoClientTest, ManyKeysAreAnsweredKeyByKey) {
  using Fields = std::vector<HashFields>;
  using Values = std::vector<std::optional<std::string>>;
  ASSERT_THAT(redis_.HGetAllFields(call_, "h"), IsOk());
  ASSERT_THAT(redis_.Get(call_, "s"), IsOk());
  fake_->ClearCalls();
  const Fields hashes = {{{"a", "1"}, {"b", "2"}}, {{"x", "9"}}, {}, {{"x", "9"}}};
  EXPECT_EQ(*redis_.HGetAllMany(call_, {"h", "other", "none", "other"}), hashes);
  EXPECT_EQ(*redis_.HGetAllMany(call_, {"h", "other", "none", "other"}), hashes);
  EXPECT_EQ(*redis_.HGetAllFields(call_, "other"), hashes[1]);
  // A GET's answer serves MGET; MGET's nil of a hash does not serve GET.
  const Values values = {"v", std::nullopt, std::nullopt};
  EXPECT_EQ(*redis_.MGet(call_, {"s", "h", "none"}), values);
  EXPECT_EQ(*redis_.MGet(call_, {"none", "h"}), (Values{std::nullopt, std::nullopt}));
  EXPECT_THAT(redis_.Get(call_, "h"), HasErrorText(kWrongType));
  EXPECT_EQ(fake_->calls(),
            (std::vector<FakeClient::Command>{
                {"HGETALL", "other"}, {"HGETALL", "none"}, {"MGET", "h", "none"}, {"GET", "h"}}));
  EXPECT_EQ(fake_->round_trips(), 3u);

  // A write forgets its key; a failure keeps nothing.
  ASSERT_THAT(redis_.Set(call_, "none", "now", seconds(0)), IsOk());
  ASSERT_THAT(redis_.HMSet(call_, "other", {{"y", "8"}}), IsOk());
  fake_->ClearCalls();
  fake_->FailNext(Error::New("redis: i/o timeout"));
  EXPECT_EQ(redis_.HGetAllMany(call_, {"h", "other"}).error().Text(), "redis: i/o timeout");
  EXPECT_EQ(redis_.HGetAllMany(call_, {"h", "other"})->at(1), (HashFields{{"x", "9"}, {"y", "8"}}));
  EXPECT_EQ(*redis_.MGet(call_, {"s", "none"}), (Values{"v", "now"}));
  EXPECT_EQ(fake_->calls(), (std::vector<FakeClient::Command>{
                                {"HGETALL", "other"}, {"HGETALL", "other"}, {"MGET", "none"}}));
  // Without a call memo everything is sent as asked.
  fake_->ClearCalls();
  EXPECT_EQ(redis_.MGet(Context::Background(), {"s", "s"})->size(), 2u);
  EXPECT_EQ(fake_->calls(), (std::vector<FakeClient::Command>{{"MGET", "s", "s"}}));
}

// Every form of HGETALL answers the others: the answer is kept as its pairs.
TEST_F(MemoClientTest, OneHashReadServesEveryFormOfIt) {
  const std::map<std::string, std::string> map = {{"a", "1"}, {"b", "2"}};
  EXPECT_EQ(*redis_.HGetAll(call_, "h"), map);
  EXPECT_EQ(*redis_.HGetAllFields(call_, "h"), (HashFields{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(redis_.HGetAllMany(call_, {"h"})->size(), 1u);
  EXPECT_EQ(*redis_.HGetAll(call_, "h"), map);
  EXPECT_EQ(fake_->calls(), (std::vector<FakeClient::Command>{{"HGETALL", "h"}}));
}

TEST_F(MemoClientTest, ErrorsAreNotRemembered) {
  const Error timeout = Error::New("redis: i/o timeout");
  fake_->FailNext(timeout);
  EXPECT_THAT(redis_.Get(call_, "s"), IsError(timeout));
  EXPECT_EQ(*redis_.Get(call_, "s"), "v");
  fake_->FailNext(timeout);
  EXPECT_THAT(redis_.HGetAll(call_, "h"), IsError(timeout));
  EXPECT_EQ(redis_.HGetAll(call_, "h")->size(), 2u);
  EXPECT_EQ(fake_->calls().size(), 4u);
  // A wrong type is the server's error, sent again each time.
  EXPECT_THAT(redis_.Get(call_, "h"), HasErrorText(kWrongType));
  EXPECT_THAT(redis_.Get(call_, "h"), HasErrorText(kWrongType));
  EXPECT_EQ(fake_->calls().size(), 6u);
}

TEST_F(MemoClientTest, NothingOutlivesTheCallAndTheBudgetHolds) {
  ASSERT_THAT(redis_.Get(call_, "s"), IsOk());
  ASSERT_THAT(redis_.Get(WithCallScope(Context::Background()), "s"), IsOk());  // the next call
  ASSERT_THAT(redis_.Get(Context::Background(), "s"), IsOk());                 // no call memo
  ASSERT_THAT(redis_.Get(Context::Background(), "s"), IsOk());
  EXPECT_EQ(fake_->calls().size(), 4u);

  ASSERT_THAT(fake_->Set(Context::Background(), "big", std::string(20000, 'x'), seconds(0)),
              IsOk());
  const Context small = WithCallScope(Context::Background(), {.memo_budget = 16 << 10});
  ASSERT_THAT(redis_.Get(small, "big"), IsOk());
  ASSERT_THAT(redis_.Get(small, "big"), IsOk());
  ASSERT_THAT(redis_.Get(small, "s"), IsOk());
  ASSERT_THAT(redis_.Get(small, "s"), IsOk());
  EXPECT_EQ(fake_->calls().size(), 4u + 1 + 3);
  EXPECT_LE(CallMemoOf(small)->held(), 16u << 10);
}

TEST_F(MemoClientTest, TasksOfOneCallShareTheMemoFromSeveralThreads) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "k" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        if (*redis_.Get(call_, "s") != "v") ++wrong[t];
        if (redis_.HMGet(call_, "h", {"a"})->at(0) != "1") ++wrong[t];
        // Each thread writes its own key and must read back what it wrote.
        if (redis_.Set(call_, own, std::to_string(i), seconds(0))) ++wrong[t];
        if (*redis_.Get(call_, own) != std::to_string(i)) ++wrong[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

// A cache fill under a hold waits for the call's next read that is sent and
// goes out first, beside it; without a hold it goes out at once.
TEST_F(MemoClientTest, AHeldFillGoesOutBesideTheNextReadSent) {
  using Commands = std::vector<FakeClient::Command>;
  const Commands fill = {{"SET", "f", "[]", "EX", "5"}};
  struct Case {
    const char* name;
    std::function<void(const Context&)> read;  // what the call reads after the fill
    Commands sent;                             // what goes out before the hold ends
  };
  const std::vector<Case> cases = {
      {"GET of the filled key", [&](const Context& c) { EXPECT_EQ(*redis_.Get(c, "f"), "[]"); },
       {fill[0], {"GET", "f"}}},
      {"MGET", [&](const Context& c) { EXPECT_EQ(redis_.MGet(c, {"s", "f"})->at(1), "[]"); },
       {fill[0], {"MGET", "f"}}},  // "s" is kept
      {"HGETALL", [&](const Context& c) { (void)redis_.HGetAll(c, "h"); },
       {fill[0], {"HGETALL", "h"}}},
      {"HGETALL of many keys", [&](const Context& c) { (void)redis_.HGetAllMany(c, {"h"}); },
       {fill[0], {"HGETALL", "h"}}},
      {"HMGET", [&](const Context& c) { (void)redis_.HMGet(c, "h", {"a"}); },
       {fill[0], {"HMGET", "h", "a"}}},
      {"a read the memo answers sends nothing",
       [&](const Context& c) { EXPECT_EQ(*redis_.Get(c, "s"), "v"); }, {}},
      {"no read", [](const Context&) {}, {}},
  };
  for (const Case& c : cases) {
    const Context call = WithCallScope(Context::Background());
    ASSERT_THAT(redis_.Get(call, "s"), IsOk()) << c.name;  // kept
    ASSERT_THAT(redis_.Get(call, "f"), IsError(ErrNil())) << c.name;
    fake_->ClearCalls();
    {
      WriteHold hold(call);
      FillCache(call, redis_, "f", "[]", seconds(5));
      c.read(call);
      EXPECT_EQ(fake_->calls(), c.sent) << c.name;
    }
    // What was held goes out when the hold ends.
    EXPECT_EQ(fake_->calls().size(), 1u + (c.sent.empty() ? 0 : 1)) << c.name;
    EXPECT_EQ(fake_->calls().front(), fill[0]) << c.name;
    EXPECT_EQ(*fake_->Get(Context::Background(), "f"), "[]") << c.name;
    ASSERT_THAT(fake_->Expire(Context::Background(), "f", seconds(0)), IsOk());
    fake_->ClearCalls();
  }

  // No hold (none open, or no call, or another client): sent at once. A
  // write that is not a fill is never held.
  const Context call = WithCallScope(Context::Background());
  { WriteHold hold(call); }
  FillCache(call, redis_, "f", "[]", seconds(5));
  FillCache(Context::Background(), redis_, "f", "[]", seconds(5));
  {
    WriteHold hold(call);
    FillCache(call, *fake_, "f", "[]", seconds(5));
    ASSERT_THAT(redis_.Set(call, "g", "1", seconds(5)), IsOk());
    EXPECT_EQ(fake_->calls(), (Commands{fill[0], fill[0], fill[0], {"SET", "g", "1", "EX", "5"}}));
  }
  EXPECT_EQ(fake_->calls().size(), 4u);
}

// Holds nest: only the outermost sends what is left. Several fills share the
// read they go out with; a failing fill fails nothing, and the read's answer
// is its own.
TEST_F(MemoClientTest, HeldFillsGoTogetherAndTheirFailuresFailNothing) {
  using Commands = std::vector<FakeClient::Command>;
  const Context call = WithCallScope(Context::Background());
  {
    WriteHold outer(call);
    {
      WriteHold inner(call);
      FillCache(call, redis_, "a", "[]", seconds(3));
      FillCache(call, redis_, "b", "{}", seconds(63));
    }
    EXPECT_TRUE(fake_->calls().empty());
    fake_->FailNext(Error::New("redis: i/o timeout"));  // the first fill
    EXPECT_EQ(*redis_.Get(call, "s"), "v");
    EXPECT_EQ(fake_->calls(), (Commands{{"SET", "a", "[]", "EX", "3"},
                                        {"SET", "b", "{}", "EX", "63"},
                                        {"GET", "s"}}));
    FillCache(call, redis_, "c", "[]", seconds(3));
    fake_->ClearCalls();
  }
  EXPECT_EQ(fake_->calls(), (Commands{{"SET", "c", "[]", "EX", "3"}}));
  EXPECT_THAT(fake_->Get(Context::Background(), "a"), IsError(ErrNil()));
  EXPECT_EQ(*fake_->Get(Context::Background(), "b"), "{}");
}

}  // namespace
}  // namespace mallsvc::util::redis_util
