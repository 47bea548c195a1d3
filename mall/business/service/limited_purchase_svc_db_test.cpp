/*
 * Checks the service's database reads and its Redis caching against a real table and a real Redis
 * database, with the service's clock fixed by a fake one. The usual path is to add rows, call the
 * service, then look at Redis through a raw connection that bypasses the service's client, so the
 * stored bytes and lifetimes are seen as they are. Rows are then changed or removed behind the
 * cache to tell a cached answer from a fresh one. The fixture empties the table and the Redis
 * database before each test, so two runs sharing them at the same time would disturb each other.
 * Wrapped, memoizing and fake clients replace the plain one where a test needs failing writes,
 * held writes or exact lifetimes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mall/business/service/limited_purchase_svc.h"
#include "orm/table/db_testing.h"
#include "orm/table/json.h"
#include "testing/matchers.h"
#include "testing/redis_raw.h"
#include "testing/servers.h"
#include "util/call_scope.h"
#include "util/redis_util/client.h"
#include "util/redis_util/fake_client.h"
#include "util/redis_util/memo_client.h"
#include "util/wave.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

using testenv::IsOk;

namespace lp = limited_purchase;
using orm::quelm::Columns;
using orm::table::testing::MustExec;
using orm::table::testing::TestDb;
using testenv::HasErrorText;
using testenv::ExpectTimeToLive;
using testenv::RedisRaw;
using ::testing::HasSubstr;
using util::time_util::FakeClock;
using util::time_util::Time;
using namespace std::chrono_literals;

// A Monday at the turn of the year: 10:00 on 30 December in the UTC+8 area clock, but already week
// 1 of ISO year 2025. Counter keys built at this moment therefore pair 2025 with December, which a
// plain calendar year would get wrong.
constexpr int64_t kNow = 1735524000;  // 30 Dec 2024 02:00:00 UTC
// SetUp flushes this whole database, so no other test may keep data in it.
constexpr int kRedisDb = 11;          // this test's own database

// The real client with every SET failing.
class SetFailingClient final : public util::redis_util::IClient {
 public:
  // Borrows the client, which must outlive this wrapper.
  explicit SetFailingClient(util::redis_util::IClient& real) : real_(real) {}
  Result<std::string> Get(const Context& ctx, std::string_view key) override {
    return real_.Get(ctx, key);
  }
  // Fails without reaching Redis, so a test can tell from an empty database that no fill got
  // through. The reads still go to the real client.
  Error Set(const Context&, std::string_view, std::string_view, std::chrono::seconds) override {
    return Error::New("redis: OOM command not allowed");
  }
  Result<std::map<std::string, std::string>> HGetAll(const Context& ctx,
                                                     std::string_view key) override {
    return real_.HGetAll(ctx, key);
  }
  Error HMSet(const Context& ctx, std::string_view key,
              const std::vector<std::pair<std::string, util::redis_util::Value>>& f) override {
    return real_.HMSet(ctx, key, f);
  }
  Result<std::vector<std::optional<std::string>>> HMGet(
      const Context& ctx, std::string_view key, const std::vector<std::string>& f) override {
    return real_.HMGet(ctx, key, f);
  }
  Error HSet(const Context& ctx, std::string_view key,
             const std::vector<std::pair<std::string, util::redis_util::Value>>& f) override {
    return real_.HSet(ctx, key, f);
  }
  Error Expire(const Context& ctx, std::string_view key, std::chrono::seconds ttl) override {
    return real_.Expire(ctx, key, ttl);
  }
  Error HMSetExpire(const Context& ctx, std::string_view key,
                    const std::vector<std::pair<std::string, util::redis_util::Value>>& f,
                    std::chrono::seconds ttl) override {
    return real_.HMSetExpire(ctx, key, f, ttl);
  }
  Result<std::vector<util::redis_util::HashFields>> HGetAllMany(
      const Context& ctx, const std::vector<std::string>& keys) override {
    return real_.HGetAllMany(ctx, keys);
  }
  Result<std::vector<std::optional<std::string>>> MGet(
      const Context& ctx, const std::vector<std::string>& keys) override {
    return real_.MGet(ctx, keys);
  }
  // Does nothing, because the wrapped client belongs to the fixture and stays in use after the
  // wrapper is gone.
  Error Close() override { return {}; }

 private:
  util::redis_util::IClient& real_;
};

// gtest builds a new fixture for each test, so a test may point svc_.RedisCache at a local client
// without affecting the next one. The service holds raw pointers, so such a client must live until
// the last call that uses it.
class LimitedPurchaseDbTest : public ::testing::Test {
 protected:
  // Both stores must be emptied: a leftover cache entry would be served in place of the rows a
  // test adds, and leftover rows would show up in its lists.
  void SetUp() override {
    MustExec(db_, "TRUNCATE TABLE `zv_commodity_limit_activity`");
    RedisRaw(kRedisDb, {"FLUSHDB"});
    svc_.DBReadOnlyZorvan = &db_;
    svc_.RedisCache = redis_.get();
  }

  // An activity row; gives its id.
  int64_t Add(const std::string& area, int64_t cid, int64_t start, int64_t end,
              uint8_t disabled = 0, int64_t sales = 10) {
    lp::Activity a;
    a.ActivityName = "act";
    a.Cid = cid;
    // Stock counts per day here, while the user quota below (CyclePerType 2) counts per week, so
    // the two counters of a row use differently shaped keys.
    a.CycleType = 1;
    a.SalesNum = sales;
    a.CyclePerType = 2;
    a.SalesPerNum = 1;
    a.BigareaID = area;
    a.IsDisabled = disabled;
    a.ActivityStartTime = start;
    a.ActivityEndTime = end;
    a.CreateTime = 1;
    a.UpdateTime = 2;
    Error err = a.Insert(ctx_, db_, Columns::Infer());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that gives the id.
    EXPECT_THAT(err, IsOk());
    return a.ID;
  }

  // Sorted, so that comparisons do not depend on the order in which the database returns rows.
  // Expected ids must then be listed in ascending order, which is the order of insertion.
  static std::vector<int64_t> Ids(const lp::ActivityList& list) {
    std::vector<int64_t> ids;
    for (const auto& a : list) ids.push_back(a->ID);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The service takes no clock argument and picks this time up by itself. Real Redis still expires
  // its entries by real time, so advancing this clock does not age them.
  FakeClock clock_{Time::FromUnix(kNow)};
  Context ctx_ = Context::Background();
  orm::quelm::ContextExecutor& db_ = TestDb("zorvan");
  std::shared_ptr<util::redis_util::IClient> redis_ =
      util::redis_util::NewClient(testenv::RedisAddr(), "", kRedisDb);
  LimitedPurchaseSvc svc_;
};

TEST_F(LimitedPurchaseDbTest, ListsTheAreaWindowAndCachesItsExactJson) {
  const int64_t starts_now = Add("en", 1, kNow, 0);
  // The list keeps an activity whose end equals the current second (end >= now), although
  // IsRunning needs now < end. Such an item is listed, yet its state comes out as none.
  const int64_t ends_now = Add("en", 2, kNow - 100, kNow);
  const int64_t later_end = Add("en", 3, kNow - 100, kNow + 100);
  Add("en", 4, kNow - 100, kNow - 1);  // ended
  Add("en", 5, kNow - 100, -5);        // a negative end is not "no end" here
  Add("en", 6, kNow + 1, 0);           // not started
  Add("en", 7, kNow - 100, 0, 1);      // disabled
  Add("pt", 8, kNow - 100, 0);         // other area
  Add("en,pt", 9, kNow - 100, 0);      // areas match exactly

  // Taken before the call on the real clock, so the lifetime check can allow for the time that
  // passes between the write and the look at Redis.
  const auto before_list = std::chrono::steady_clock::now();
  Result<lp::ActivityList> list = svc_.ListAllLimitData(ctx_, "en");
  ASSERT_THAT(list, IsOk());
  EXPECT_EQ(Ids(*list), (std::vector<int64_t>{starts_now, ends_now, later_end}));

  // Spelled out instead of built with getLimitDataRedisKey, so a change to the key format fails
  // here rather than changing both sides at once.
  const std::string key = "string_commodity_limit_activity_en";
  std::optional<std::string> cached = RedisRaw(kRedisDb, {"GET", key});
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(*cached, orm::table::ToJson(*list));
  const std::string first = orm::table::ToJson(*list->front());
  // rfind with position 0 can match only at the start, so this checks that the object begins with
  // its id column.
  EXPECT_EQ(first.rfind("{\"id\":", 0), 0u) << first;
  // Pins neighbouring columns in table order with no blanks between them. The listed rows share
  // these values, so it does not matter which of them comes first.
  EXPECT_NE(cached->find(R"("cycle_type":1,"sales_num":10,"cycle_per_type":2,"sales_per_num":1,)"
                         R"("bigarea_id":"en","weight":0,"is_disabled":0,)"),
            std::string::npos)
      << *cached;
  ExpectTimeToLive(kRedisDb, key, before_list, 63s, 65s);

  // Served from the cache while it lives, even with the rows gone.
  MustExec(db_, "TRUNCATE TABLE `zv_commodity_limit_activity`");
  Result<lp::ActivityList> again = svc_.ListAllLimitData(ctx_, "en");
  ASSERT_THAT(again, IsOk());
  // With the table empty, a database read would give "[]", so equal text shows both that the entry
  // was used and that decoding and encoding it again loses nothing.
  EXPECT_EQ(orm::table::ToJson(*again), *cached);
}

TEST_F(LimitedPurchaseDbTest, EmptyAreaCachesTheMarkerAndServesIt) {
  const auto before_list = std::chrono::steady_clock::now();
  Result<lp::ActivityList> none = svc_.ListAllLimitData(ctx_, "ar");
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
  const std::string key = "string_commodity_limit_activity_ar";
  EXPECT_EQ(RedisRaw(kRedisDb, {"GET", key}), "[]");
  ExpectTimeToLive(kRedisDb, key, before_list, 3s, 5s);

  // "[]" is a hit: a row added meanwhile is not seen (the marker kept for
  // an hour, so that a busy machine does not see it expire first).
  RedisRaw(kRedisDb, {"EXPIRE", key, "3600"});
  Add("ar", 1, kNow - 10, 0);
  Result<lp::ActivityList> still = svc_.ListAllLimitData(ctx_, "ar");
  ASSERT_THAT(still, IsOk());
  EXPECT_TRUE(still->empty());

  // An unreadable entry is a miss: the database is read and the entry replaced.
  RedisRaw(kRedisDb, {"SET", key, "{not json"});
  Result<lp::ActivityList> fresh = svc_.ListAllLimitData(ctx_, "ar");
  ASSERT_THAT(fresh, IsOk());
  EXPECT_EQ(fresh->size(), 1u);
  // The new entry also replaces the hour-long lifetime case above: one unreadable value costs a
  // single database read, not a lasting failure.
  EXPECT_EQ(RedisRaw(kRedisDb, {"GET", key}), orm::table::ToJson(*fresh));
}

TEST_F(LimitedPurchaseDbTest, CacheLivesSixtyThreeToSixtyFiveSeconds) {
  // Exact lives on the fake client's clock; r is drawn for each write.
  util::redis_util::FakeClient fake;
  // The fake client expires entries by the fixture's fake clock. Nothing moves that clock between
  // a write and the look at its lifetime, so the values are exact.
  svc_.RedisCache = &fake;
  Add("en", 1, kNow - 10, 0);
  // Lifetimes seen, in milliseconds: `full` for entries with an activity, from both the list and
  // the single-commodity key, and `empty` for the "[]" marker.
  std::set<int64_t> full, empty;
  for (int i = 0; i < 60; ++i) {
    ASSERT_THAT(svc_.ListAllLimitData(ctx_, "en"), IsOk());
    ASSERT_THAT(svc_.ListAllLimitData(ctx_, "ko"), IsOk());
    ASSERT_THAT(svc_.GetLimitInfoData(ctx_, "en", 1), IsOk());
    full.insert(fake.TimeToLive("string_commodity_limit_activity_en")->count());
    empty.insert(fake.TimeToLive("string_commodity_limit_activity_ko")->count());
    full.insert(fake.TimeToLive("string_commodity_limit_activity_en_1")->count());
    clock_.Advance(std::chrono::seconds(70));  // every entry gone
    Add("en", 1, kNow - 10, 0);                // keeps the area's list non-empty
  }
  // Equality demands that each of the three values turns up as well as that no other does. If the
  // draw is even, 60 rounds miss one of three values in fewer than one run in ten billion.
  EXPECT_EQ(full, (std::set<int64_t>{63000, 64000, 65000}));
  EXPECT_EQ(empty, (std::set<int64_t>{3000, 4000, 5000}));
}

TEST_F(LimitedPurchaseDbTest, FailedGetFailsAndFailedSetDoesNot) {
  Add("en", 1, kNow - 10, 0);
  // A key of the wrong kind: the GET fails, and not as a missing key.
  RedisRaw(kRedisDb, {"HSET", "string_commodity_limit_activity_en", "f", "v"});
  RedisRaw(kRedisDb, {"HSET", "string_commodity_limit_activity_en_1", "f", "v"});
  EXPECT_THAT(svc_.ListAllLimitData(ctx_, "en"), HasErrorText(HasSubstr("WRONGTYPE")));
  Result<std::optional<lp::Activity>> one = svc_.GetLimitInfoData(ctx_, "en", 1);
  ASSERT_THAT(one, HasErrorText(HasSubstr("WRONGTYPE")));
  // Compares the whole text with that of the direct read, so a prefix added on the way up would
  // fail: the "append limited err" wording belongs to the log, not to the returned error.
  EXPECT_THAT(svc_.AppendLimitedBuyInfo(ctx_, "en", 5, 1), HasErrorText(one.error().Text()));

  // Removes the hashes as well; otherwise the GETs would go on failing and the failing SET would
  // not be reached.
  RedisRaw(kRedisDb, {"FLUSHDB"});
  SetFailingClient failing(*redis_);
  svc_.RedisCache = &failing;
  Result<lp::ActivityList> listed = svc_.ListAllLimitData(ctx_, "en");
  ASSERT_THAT(listed, IsOk());
  EXPECT_EQ(listed->size(), 1u);
  Result<std::optional<lp::Activity>> found = svc_.GetLimitInfoData(ctx_, "en", 1);
  ASSERT_THAT(found, IsOk());
  EXPECT_TRUE(found->has_value());
  // Confirms that both results above came from the database with their fills lost, not from a
  // cache entry.
  EXPECT_EQ(RedisRaw(kRedisDb, {"DBSIZE"}), "0");
}

TEST_F(LimitedPurchaseDbTest, OneCommodityWhateverItsWindow) {
  // Stock -1 means unlimited but still counted, and the end of -5 is one that the area list leaves
  // out. The single-commodity read ignores the window, so it finds the row.
  const int64_t id = Add("en", 42, kNow - 100, -5, 0, -1);
  Add("en", 43, kNow - 100, 0, 1);  // disabled
  // Five units sold in today's stock cycle. The start second is 1735523900, and the year is the
  // ISO one, 2025, although the date is 30 December 2024.
  RedisRaw(
      kRedisDb,
      {"SET", "string_commodity_limit_en_" + std::to_string(kNow - 100) + "_42_2025_December_30",
       "5"});

  const auto before_get = std::chrono::steady_clock::now();
  Result<std::optional<lp::Activity>> got = svc_.GetLimitInfoData(ctx_, "en", 42);
  ASSERT_THAT(got, IsOk());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->ID, id);
  const std::string key = "string_commodity_limit_activity_en_42";
  // The entry is the object itself, not an array of one as in the area list.
  EXPECT_EQ(RedisRaw(kRedisDb, {"GET", key}), orm::table::ToJson(**got));
  ExpectTimeToLive(kRedisDb, key, before_get, 63s, 65s);

  // A negative end counts as no end: running, -1 with 5 sold leaves -6.
  std::optional<LimitPurchaseInfo> state = svc_.BuildLimitedInfo(ctx_, 0, &**got);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->timeend(), -1);
  EXPECT_EQ(state->datatype(), LimitNumList);
  EXPECT_EQ(state->leftnum(), -6);

  Result<std::optional<LimitPurchaseBuyInfo>> buy = svc_.AppendLimitedBuyInfo(ctx_, "en", 9, 42);
  ASSERT_THAT(buy, IsOk());
  ASSERT_TRUE(buy->has_value());
  EXPECT_EQ((*buy)->stockleftnum(), -6);
  EXPECT_EQ((*buy)->purchaselimittype(), Daily);
  // 30 December 23:59:59 UTC, that is kNow plus 22 hours less one second: 1735524000 + 79199. The
  // daily refresh takes the date from the UTC+8 clock but the end of day in UTC.
  EXPECT_EQ((*buy)->refreshtime(), 1735603199);

  // Without an activity: "[]" for a few seconds, but never served from it.
  const auto before_none = std::chrono::steady_clock::now();
  Result<std::optional<lp::Activity>> none = svc_.GetLimitInfoData(ctx_, "en", 43);
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->has_value());
  const std::string none_key = "string_commodity_limit_activity_en_43";
  EXPECT_EQ(RedisRaw(kRedisDb, {"GET", none_key}), "[]");
  ExpectTimeToLive(kRedisDb, none_key, before_none, 3s, 5s);
  // Enabled behind the cache while "[]" may still be stored. If the marker counted as a hit here,
  // as it does for the list, the next read would find no activity.
  MustExec(db_, "UPDATE `zv_commodity_limit_activity` SET `is_disabled`=0 WHERE `cid`=43");
  Result<std::optional<lp::Activity>> now_there = svc_.GetLimitInfoData(ctx_, "en", 43);
  ASSERT_THAT(now_there, IsOk());
  EXPECT_TRUE(now_there->has_value());
  Result<std::optional<LimitPurchaseBuyInfo>> no_buy = svc_.AppendLimitedBuyInfo(ctx_, "ko", 9, 42);
  // No activity is a successful empty result, so callers must check has_value() apart from the
  // error.
  ASSERT_THAT(no_buy, IsOk());
  EXPECT_FALSE(no_buy->has_value());

  // A cached object is served with the rows gone.
  MustExec(db_, "TRUNCATE TABLE `zv_commodity_limit_activity`");
  Result<std::optional<lp::Activity>> cached = svc_.GetLimitInfoData(ctx_, "en", 42);
  ASSERT_THAT(cached, IsOk());
  ASSERT_TRUE(cached->has_value());
  EXPECT_EQ(orm::table::ToJson(**cached), orm::table::ToJson(**got));
}

// Under a hold of the call, the cache fills wait for the call's next Redis
// read and go out in its pipeline, or when the hold ends: each is written as
// a fill sent at once would be. A fill that fails fails nothing.
TEST_F(LimitedPurchaseDbTest, HeldFillsGoOutWithTheNextReadOrWhenTheHoldEnds) {
  Add("en", 42, kNow - 100, 0);  // running, with both counters
  const std::string with = lp::getLimitDataInfoRedisKey("en", 42);
  const std::string none_a = lp::getLimitDataInfoRedisKey("en", 43);
  const std::string none_b = lp::getLimitDataInfoRedisKey("en", 44);
  // Asks Redis directly. This is not a read by the service's client, so looking does not push held
  // fills out.
  auto exists = [](const std::string& key) { return RedisRaw(kRedisDb, {"EXISTS", key}); };
  util::redis_util::MemoClient memo(redis_);
  svc_.RedisCache = &memo;
  using Read = Result<std::optional<LimitPurchaseBuyInfo>>;
  const Context call = util::WithCallScope(ctx_);
  {
    // Tied to `call`, so only work done under that context is held. The inner block sets the
    // moment at which the hold ends.
    util::WriteHold hold(call);
    // Two options without an activity, read together: both fills are held.
    const auto before = std::chrono::steady_clock::now();
    // Placeholders that the two tasks overwrite; Together must have returned before either is
    // looked at.
    Read a = util::NotRead();
    Read b = util::NotRead();
    util::Together([&] { a = svc_.ReadLimitedBuyInfo(call, "en", 9, 43); },
                   [&] { b = svc_.ReadLimitedBuyInfo(call, "en", 9, 44); });
    ASSERT_THAT(a, IsOk());
    ASSERT_THAT(b, IsOk());
    EXPECT_FALSE(a->has_value());
    EXPECT_FALSE(b->has_value());
    EXPECT_EQ(exists(none_a), "0");
    EXPECT_EQ(exists(none_b), "0");
    // The next option's reads carry them, and its own fill goes out with its
    // counters.
    Read c = svc_.ReadLimitedBuyInfo(call, "en", 9, 42);
    ASSERT_THAT(c, IsOk());
    ASSERT_TRUE(c->has_value());
    // Ten in stock and one per user, both whole, because neither counter exists and a missing
    // counter reads as 0 sold.
    EXPECT_EQ((*c)->stockleftnum(), 10);
    EXPECT_EQ((*c)->purchaseleftnum(), 1);
    EXPECT_EQ(RedisRaw(kRedisDb, {"GET", none_a}), "[]");
    EXPECT_EQ(RedisRaw(kRedisDb, {"GET", none_b}), "[]");
    ExpectTimeToLive(kRedisDb, none_b, before, 3s, 5s);
    Result<std::optional<lp::Activity>> row = svc_.GetLimitInfoData(ctx_, "en", 42);
    ASSERT_THAT(row, IsOk());
    EXPECT_EQ(RedisRaw(kRedisDb, {"GET", with}), orm::table::ToJson(**row));
    // "[]" is read again, and its fill, last of the call, waits for the hold's end.
    RedisRaw(kRedisDb, {"DEL", none_a});
    ASSERT_THAT(svc_.GetLimitInfoData(call, "en", 43), IsOk());
    EXPECT_EQ(exists(none_a), "0");
  }
  EXPECT_EQ(RedisRaw(kRedisDb, {"GET", none_a}), "[]");

  RedisRaw(kRedisDb, {"FLUSHDB"});
  SetFailingClient failing(*redis_);
  // Aliasing an empty shared_ptr gives a pointer that owns nothing, so the memo client does not
  // try to delete the local `failing`. It is declared first and so outlives its user.
  util::redis_util::MemoClient failing_memo(
      std::shared_ptr<util::redis_util::IClient>(std::shared_ptr<void>(), &failing));
  svc_.RedisCache = &failing_memo;
  const Context next = util::WithCallScope(ctx_);
  {
    util::WriteHold hold(next);
    // This fill falls due with the reads of the next option, so its failure happens in the middle
    // of that option's work and must not change the result.
    Read none = svc_.ReadLimitedBuyInfo(next, "en", 9, 43);
    Read got = svc_.ReadLimitedBuyInfo(next, "en", 9, 42);
    ASSERT_THAT(none, IsOk());
    EXPECT_FALSE(none->has_value());
    ASSERT_THAT(got, IsOk());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->stockleftnum(), 10);
  }
  // Checked after the hold has ended, so fills sent at that point are covered too.
  EXPECT_EQ(RedisRaw(kRedisDb, {"DBSIZE"}), "0");
}

TEST_F(LimitedPurchaseDbTest, AsyncListGivesTheSameList) {
  Add("en", 1, kNow - 10, 0);
  Add("en", 2, kNow - 10, 0);
  auto future = svc_.AsyncListLimitData(ctx_, "en");
  // get() waits for the task, which keeps the service alive for as long as the task uses it.
  Result<lp::ActivityList> list = future.get();
  ASSERT_THAT(list, IsOk());
  EXPECT_EQ(list->size(), 2u);

  RedisRaw(kRedisDb, {"HSET", "string_commodity_limit_activity_id", "f", "v"});
  // The failure arrives as a Result inside the future, the same error as from a direct call, not
  // as an exception thrown by get().
  EXPECT_THAT(svc_.AsyncListLimitData(ctx_, "id").get(), HasErrorText(HasSubstr("WRONGTYPE")));
}

}  // namespace
}  // namespace mallsvc::business::service
