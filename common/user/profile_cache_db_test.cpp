/*
 * Runs the profile cache against a real database and a real Redis, checking what a fill writes,
 * what a hit reads and which failures reach the caller. The fixture empties the three tables and
 * the hashes of its users before each test, and tests then add only the rows they need. Failure
 * cases put a TCP forwarder between client and Redis, so the connection can be refused or held at
 * a chosen moment. The tests share tables and keys, so they must not run at the same time against
 * the same servers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "common/user/lang/lang.h"
#include "common/user/user_profile.h"
#include "orm/quelm/error.h"
#include "orm/table/db_testing.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "testing/redis_raw.h"
#include "testing/servers.h"
#include "testing/tcp_forwarder.h"
#include "util/redis_util/client.h"
#include "util/time_util/clock.h"

namespace mallsvc::common::user {
namespace {

using orm::table::testing::MustExec;
using orm::table::testing::TestDb;
using testenv::HasErrorText;
using testenv::IsError;
using testenv::IsOk;
using ::testing::StartsWith;
using util::time_util::FakeClock;
using util::time_util::Time;
using util::time_util::UTC;

class ProfileCacheTest : public ::testing::Test {
 protected:
  // Leftovers in either store would change the outcome: an old hash turns an expected miss into a
  // hit, and an old row lets a missing user be found.
  void SetUp() override {
    for (const char* t : {"zv_user_profile", "zv_user_settings", "zv_user_bigarea"}) {
      MustExec(db_, std::string("TRUNCATE TABLE `") + t + "`");
    }
    auto addr = testenv::RedisAddr();
    redis_ = util::redis_util::NewClient(addr, "", 0);
    // Only these four users have their hashes removed. A test that uses another id has to add it
    // here, or it may read a hash from an earlier run.
    for (int64_t uid : {1001, 1002, 1003, 1004}) {
      testenv::RedisRaw(0, {"DEL", getRedisQirProfileKey(uid)});
    }
  }
  // A null `lang` or a negative `area` leaves out that row altogether, which is how tests set up a
  // user without settings or big area. Longitude is always 121.4737 and latitude is not given.
  void AddUser(int64_t uid, const std::string& name, const char* lang, int area,
               const char* birthday = "0") {
    MustExec(db_,
             "INSERT INTO `zv_user_profile` (`uid`, `name`, `birthday`, `longitude`, `sign`)"
             " VALUES (?, ?, ?, 121.4737, '')",
             {uid, name, std::string(birthday)});
    if (lang != nullptr) {
      MustExec(db_, "INSERT INTO `zv_user_settings` (`uid`, `language`) VALUES (?, ?)",
               {uid, std::string(lang)});
    }
    if (area >= 0) {
      MustExec(db_, "INSERT INTO `zv_user_bigarea` (`uid`, `bigarea_id`) VALUES (?, ?)",
               {uid, static_cast<int64_t>(area)});
    }
  }
  // Reads the hash directly, past the code under test. A failed read marks the test as failed and
  // yields an empty map, on which a later `at` throws.
  std::map<std::string, std::string> Hash(int64_t uid) {
    auto h = redis_->HGetAll(ctx_, getRedisQirProfileKey(uid));
    EXPECT_THAT(h, IsOk());
    return h.ok() ? *h : std::map<std::string, std::string>{};
  }

  Context ctx_ = Context::Background();
  orm::quelm::ContextExecutor& db_ = TestDb("zorvan");
  std::shared_ptr<util::redis_util::IClient> redis_;
};

TEST_F(ProfileCacheTest, MissFillsTheHashAndAHitNeedsNoDatabase) {
  // Fixes today's date, because the expected age of 24 depends on it.
  FakeClock clock(Time::Date(2024, 3, 15, 12, 0, 0, 0, UTC()));
  AddUser(1001, "12345", "ar", 3, "20000101");
  UserProfile p;
  // Taken before the fill, so that the expiry check can allow for the time that passes between the
  // write and the TTL read.
  const auto before_fill = std::chrono::steady_clock::now();
  ASSERT_THAT(GetProfileWithCache(ctx_, db_, *redis_, 1001, p), IsOk());
  EXPECT_EQ(p.Name, "12345");
  EXPECT_EQ(p.Language, "ar");
  EXPECT_EQ(p.BigArea, 3);
  EXPECT_EQ(p.Age, 24);
  EXPECT_DOUBLE_EQ(p.Longitude, 121.4737);

  auto h = Hash(1001);
  EXPECT_EQ(h.at("name"), "12345");
  EXPECT_EQ(h.at("longitude"), "121.4737");
  EXPECT_EQ(h.at("language"), "ar");
  EXPECT_EQ(h.at("big_area"), "3");
  EXPECT_EQ(h.at("age"), "24");
  // The stored sign is an empty string, and the hash leaves that field out.
  EXPECT_EQ(h.count("sign"), 0u);
  EXPECT_EQ(h.count("latitude"), 0u);  // 0 is left out
  testenv::ExpectTimeToLive(0, getRedisQirProfileKey(1001), before_fill, std::chrono::minutes(30),
                            std::chrono::minutes(30));

  // A hit reads no row: the rows are gone and the profile still comes.
  MustExec(db_, "DELETE FROM `zv_user_profile`");
  // A fresh object, so that the values checked below can only come from the second read.
  UserProfile again;
  ASSERT_THAT(GetProfileWithCache(ctx_, db_, *redis_, 1001, again), IsOk());
  EXPECT_EQ(again.Name, "12345");
  EXPECT_EQ(again.Language, "ar");
}

TEST_F(ProfileCacheTest, NoSettingsOrBigAreaRowFillsEmptyLanguageAndArea0) {
  AddUser(1002, "n", nullptr, -1);
  UserProfile p;
  ASSERT_THAT(GetProfileWithCache(ctx_, db_, *redis_, 1002, p), IsOk());
  auto h = Hash(1002);
  // Unlike an empty sign, an empty language is written, and so is area 0.
  EXPECT_EQ(h.at("language"), "");
  EXPECT_EQ(h.at("big_area"), "0");
}

TEST_F(ProfileCacheTest, HashReadsByDeclaredTypes) {
  const std::string key = getRedisQirProfileKey(1003);
  // Writes the hash by hand with no database row behind it. Text that looks like a number must
  // stay text, absent fields are allowed and an unknown field is ignored.
  ASSERT_THAT(redis_->HMSet(ctx_, key,
                            {{"uid", std::string("1003")},
                             {"name", std::string("42")},
                             {"city", std::string("12345")},
                             {"other_service_field", std::string("x")}}),
              IsOk());
  UserProfile p;
  ASSERT_THAT(GetProfileWithCache(ctx_, db_, *redis_, 1003, p), IsOk());
  EXPECT_EQ(p.UID, 1003u);
  EXPECT_EQ(p.Name, "42");
  EXPECT_EQ(p.City, "12345");

  // HMSET changes only the named field, so the hash stays complete apart from a `job` that is not
  // finite.
  ASSERT_THAT(redis_->HMSet(ctx_, key, {{"job", std::string("inf")}}), IsOk());
  EXPECT_THAT(GetProfileWithCache(ctx_, db_, *redis_, 1003, p),
              HasErrorText("profile hash: field job: not a finite number: inf"));
}

TEST_F(ProfileCacheTest, BatchSkipsMissingUsersAndFailsWhenNoneIsFound) {
  AddUser(1001, "a", "en", 1);
  // 1004 has no row and is skipped, and 1001 is asked for twice, which leaves one entry.
  auto m = BatchRetrieveCachedProfilesByUids(ctx_, db_, *redis_, {1004, 1001, 1001});
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(m->size(), 1u);
  EXPECT_EQ(m->at(1001).Name, "a");

  EXPECT_THAT(BatchRetrieveCachedProfilesByUids(ctx_, db_, *redis_, {1004}),
              HasErrorText("BatchRetrieveProfilesByUids: all users not found!"));
  EXPECT_THAT(BatchRetrieveCachedProfilesByUids(ctx_, db_, *redis_, {}),
              HasErrorText("BatchRetrieveProfilesByUids: all users not found!"));
}

// A missing user's line is written whole once, the repeats (of any id)
// counted: a client that asks for missing users again and again cannot flood
// the log.
TEST_F(ProfileCacheTest, AMissingUserIsWrittenOnceItsRepeatsCounted) {
  AddUser(1001, "a", "en", 1);
  testenv::LogCapture log;
  // Twenty calls with two missing users each make 40 messages. The first, for 1004, is written
  // whole and the other 39 are counted, including all those for 1003. User 1001 exists so that the
  // calls succeed.
  for (int i = 0; i < 20; ++i) {
    ASSERT_THAT(BatchRetrieveCachedProfilesByUids(ctx_, db_, *redis_, {1004, 1003, 1001}), IsOk());
  }
  testenv::ExpectWholeThenCounted(
      log, "ERR", {"BatchRetrieveProfilesByUids:user not found 1004"},
      {StartsWith("BatchRetrieveProfilesByUids:user not found: and 39 more in ")});
}

TEST_F(ProfileCacheTest, MissingProfileRowGivesTheNoRowsErrorItself) {
  UserProfile p;
  // Checks the error's identity and not its text, since the batch read compares it with Is().
  EXPECT_THAT(GetProfileWithCache(ctx_, db_, *redis_, 1004, p), IsError(orm::quelm::ErrNoRows()));
}

TEST_F(ProfileCacheTest, UnreachableRedisFailsTheCall) {
  std::string addr = testenv::RedisAddr();
  // The last colon separates host from port.
  auto colon = addr.rfind(':');
  testenv::TcpForwarder fwd(addr.substr(0, colon), std::stoi(addr.substr(colon + 1)));
  auto client = util::redis_util::NewClient("127.0.0.1:" + std::to_string(fwd.port()), "", 0);
  AddUser(1001, "a", "en", 1);
  UserProfile p;
  EXPECT_THAT(GetProfileWithCache(ctx_, db_, *client, 1001, p),  // forwarder not started
              HasErrorText("redis: connect 127.0.0.1:" + std::to_string(fwd.port()) +
                           ": Connection refused"));
  // The same client must recover once the port accepts connections, without being created again.
  fwd.Start();
  EXPECT_THAT(GetProfileWithCache(ctx_, db_, *client, 1001, p), IsOk());
}

TEST_F(ProfileCacheTest, CallerLeavingDuringTheFillLeavesTheHashWithItsExpiry) {
  // The fill's write is held on its way to Redis while the caller leaves,
  // then let through.
  std::string addr = testenv::RedisAddr();
  auto colon = addr.rfind(':');
  testenv::TcpForwarder fwd(addr.substr(0, colon), std::stoi(addr.substr(colon + 1)));
  fwd.Start();
  // From here on the forwarder holds what the client sends, so the write stays under way until
  // Thaw().
  fwd.Freeze();
  auto client = util::redis_util::NewClient("127.0.0.1:" + std::to_string(fwd.port()), "", 0);
  AddUser(1001, "a", "en", 1);
  auto [ctx, cancel] = Context::Background().WithCancel();
  UserProfile p;
  Error err = Error::New("not run");
  // The context is captured by copy under its own name because, before C++20, a lambda cannot
  // capture a structured binding directly. `err` and `p` are shared by reference, so they may be
  // read only after the join.
  std::thread fill([&, ctx = ctx] { err = cacheProfile(ctx, db_, *client, 1001, p); });
  // Limits the wait, so a fill that never writes fails the check below and does not spin forever.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fwd.Holding() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(fwd.Holding()) << "the fill wrote nothing";
  // Cancelling before the thaw is the point of the test: the caller leaves while the write is
  // still held.
  cancel.Cancel();
  fwd.Thaw();
  fill.join();

  EXPECT_THAT(err, IsOk());  // a write that has begun is finished
  EXPECT_EQ(Hash(1001).at("name"), "a");
  const int ttl = std::stoi(*testenv::RedisRaw(0, {"TTL", getRedisQirProfileKey(1001)}));
  // Redis answers -1 for a key without expiry and -2 for a missing key, so a positive value proves
  // that the expiry was set. The upper limit of 1800 seconds is the 30 minutes of the cache.
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 1800);
}

TEST_F(ProfileCacheTest, BigAreaLookups) {
  // Area 13 is stored but has no registered name, so the row is found and the naming step fails.
  AddUser(1001, "a", nullptr, 13);
  AddUser(1002, "b", nullptr, 2);
  struct Case {
    uint64_t uid;
    std::string want;
    std::string err;
  };
  // The three cases cover an unregistered area, a registered one and a user without a row. An
  // empty `err` means that success is expected.
  const Case cases[] = {
      {1001, "", "GetUserBigArea:: big area id not registered"},
      {1002, "cn", ""},
      {1003, "", "GetUserBigArea:: user has no big area record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    Result<std::string> s = GetBigAreaStr(ctx_, db_, c.uid);
    if (c.err.empty()) {
      ASSERT_THAT(s, IsOk());
      EXPECT_EQ(*s, c.want);
    } else {
      EXPECT_THAT(s, HasErrorText(c.err));
    }
  }
}

}  // namespace
}  // namespace mallsvc::common::user
