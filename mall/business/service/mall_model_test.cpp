/*
 * Checks MallModel without servers, using a fake database that returns queued rows and a fake
 * Redis that records its commands. The address tests need only the image settings. The tag tests
 * link both fakes, then compare the recorded commands, round trips and query count, which pins
 * down how the cache is used as well as what comes back.
 */
#include "mall/business/service/mall_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "mall/business/service/image_url.h"
#include "orm/quelm/fake_executor.h"
#include "testing/matchers.h"
#include "util/redis_util/fake_client.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

using testenv::IsOk;

ImageSettings Images(std::string domain, std::string proxy_domain) {
  return {std::move(domain), std::move(proxy_domain)};
}

// Only emptiness is tested, so even a single space counts as a style and selects the proxy domain.
TEST(MallModel, BaseUrlDependsOnWhetherTheImageHasAStyle) {
  MallModel model(Images("https://img.example/", "https://proxy.example/"));
  EXPECT_EQ(model.GetBaseUrl(""), "https://img.example/");
  EXPECT_EQ(model.GetBaseUrl("w_120"), "https://proxy.example/");
  EXPECT_EQ(model.GetBaseUrl(" "), "https://proxy.example/");

  // The addresses come from the settings the model was given; an absent key is empty.
  MallModel other(Images("https://other.example/", ""));
  EXPECT_EQ(other.GetBaseUrl(""), "https://other.example/");
  EXPECT_EQ(other.GetBaseUrl("w_120"), "");
  // A model built without settings gives an empty base rather than failing.
  EXPECT_EQ(MallModel().GetBaseUrl(""), "");
}

TEST(MallModel, ImageAddresses) {
  MallModel model(Images("https://img.example/", "https://proxy.example/"));
  struct Case {
    std::string icon;
    std::string plain;    // GetFullCommodityImageUrl
    std::string profile;  // GetFullProfileImageUrl (style head100)
  };
  for (const Case& c : std::vector<Case>{
           {"", "", ""},
           {"202010/29/a.png", "https://img.example/202010/29/a.png",
            "https://proxy.example/202010/29/a.png!head100"},
           {"http://cdn.example/a.png", "http://cdn.example/a.png",
            "http://cdn.example/a.png!head100"},
           // Only "http://" marks a full address.
           {"https://cdn.example/a.png", "https://img.example/https://cdn.example/a.png",
            "https://proxy.example/https://cdn.example/a.png!head100"},
           {"http:/", "https://img.example/http:/", "https://proxy.example/http:/!head100"},
           {"HTTP://x", "https://img.example/HTTP://x", "https://proxy.example/HTTP://x!head100"},
       }) {
    SCOPED_TRACE(c.icon);
    EXPECT_EQ(model.GetFullCommodityImageUrl(c.icon), c.plain);
    EXPECT_EQ(model.GetFullProfileImageUrl(c.icon), c.profile);
  }
}

// A hash written without its expiry would never lapse, so the test demands that HMSET and EXPIRE
// stand between one MULTI and EXEC.
TEST(MallModel, TagRowsAreCachedWithTheirExpiryInOneTransaction) {
  util::time_util::FakeClock clock(util::time_util::Time::FromUnix(1'700'000'000));
  orm::quelm::FakeExecutor db;
  util::redis_util::FakeClient redis;
  MallModel model(Images("https://img.example/", ""));
  model.DBReadOnlyZorvan = &db;
  model.RedisCache = &redis;
  // Covers both ways a language icon can be missing: icon_pt is NULL, while icon_zh_tw, icon_th
  // and icon_id are not among the columns. Each ends up as "" in the expected HMSET.
  db.PushRows(orm::quelm::MakeRows(
      {"id", "name", "icon", "remark", "icon_en", "icon_pt"},
      {{"9", "hot", "h.png", "r", "http://cdn.example/en.png", std::nullopt}}));
  std::vector<models::zorvan::ZVCommodityTag> tags;
  ASSERT_THAT(model.GetTagsFromCache(Context::Background(), {9}, "en", tags), IsOk());
  ASSERT_EQ(tags.size(), 1u);

  const std::string key = "Zv.Commodity.Tag.Id.9";
  // The order of the fields matters too, as whole commands are compared. The stored path h.png has
  // received the domain, while the English icon was a full address and is unchanged.
  const std::vector<util::redis_util::FakeClient::Command> want = {
      {"HGETALL", key},
      {"MULTI"},
      {"HMSET",      key,   "id",      "9",
       "name",       "hot", "icon",    "https://img.example/h.png",
       "icon_zh_tw", "",    "icon_en", "http://cdn.example/en.png",
       "icon_th",    "",    "icon_id", "",
       "icon_pt",    "",    "remark",  "r"},
      {"EXPIRE", key, "60"},
      {"EXEC"},
  };
  EXPECT_EQ(redis.calls(), want);
  EXPECT_EQ(redis.TimeToLive(key), std::chrono::seconds(60));
}

// The cached tags of a list come in one round trip, each hash once; the
// missing ones are read from the database and cached as one tag alone is.
TEST(MallModel, TheTagsOfAListAreReadInOneRoundTrip) {
  orm::quelm::FakeExecutor db;
  util::redis_util::FakeClient redis;
  MallModel model(Images("https://img.example/", ""));
  model.DBReadOnlyZorvan = &db;
  model.RedisCache = &redis;
  const Context ctx = Context::Background();
  for (const char* id : {"3", "5"}) {
    // These hashes hold just the id and the English icon, which is enough for a lookup in "en".
    ASSERT_THAT(redis.HMSet(ctx, std::string("Zv.Commodity.Tag.Id.") + id,
                            {{"id", id}, {"icon_en", std::string("http://t/") + id + ".png"}}),
                IsOk());
  }
  // Forgets the commands that seeded the cache, so the counts below cover the lookup alone.
  redis.ClearCalls();
  db.PushRows(orm::quelm::MakeRows({"id", "name", "icon", "remark", "icon_en"},
                                   {{"7", "new", "n.png", "", "http://t/7.png"}}));
  std::map<uint64_t, std::string> icons;
  // The list has two hits, each needing one read although 5 is repeated, and one miss that is
  // repeated as well. The expected reads are 5, 3, 7, the order in which the ids first appear.
  ASSERT_THAT(model.GetTags(ctx, {5, 3, 7, 5, 7}, "en", icons), IsOk());
  EXPECT_EQ(icons, (std::map<uint64_t, std::string>{
                       {3, "http://t/3.png"}, {5, "http://t/5.png"}, {7, "http://t/7.png"}}));
  const std::vector<util::redis_util::FakeClient::Command> calls = redis.calls();
  // Three reads, then MULTI, HMSET, EXPIRE and EXEC for tag 7. That puts the HMSET at index 4,
  // with the key as its second word.
  ASSERT_EQ(calls.size(), 3u + 4);
  EXPECT_EQ(
      std::vector(calls.begin(), calls.begin() + 3),
      (std::vector<util::redis_util::FakeClient::Command>{{"HGETALL", "Zv.Commodity.Tag.Id.5"},
                                                          {"HGETALL", "Zv.Commodity.Tag.Id.3"},
                                                          {"HGETALL", "Zv.Commodity.Tag.Id.7"}}));
  EXPECT_EQ(calls[4][1], "Zv.Commodity.Tag.Id.7");  // the HMSET of the transaction
  EXPECT_EQ(redis.round_trips(), 2u);               // the reads, the transaction
  // Tag 7 was missing twice but is fetched with a single query.
  ASSERT_EQ(db.calls().size(), 1u);

  // A key of another kind fails the lookup as its own read would; so does a
  // failed round trip. Nothing is read from the database then.
  ASSERT_THAT(redis.Set(ctx, "Zv.Commodity.Tag.Id.4", "x", std::chrono::seconds(0)), IsOk());
  std::vector<models::zorvan::ZVCommodityTag> tags;
  Error err = model.GetTagsFromCache(ctx, {3, 4, 9}, "en", tags);
  // The expected text comes from reading the same key alone, so the test does not depend on its
  // wording.
  EXPECT_EQ(err.Text(), redis.HGetAllFields(ctx, "Zv.Commodity.Tag.Id.4").error().Text());
  redis.FailNext(Error::New("redis: i/o timeout"));
  EXPECT_EQ(model.GetTagsFromCache(ctx, {3, 9}, "en", tags).Text(), "redis: i/o timeout");
  // Tag 3 is cached, yet it is not returned: a failed read ends the call before any record is
  // built.
  EXPECT_TRUE(tags.empty());
  // Tag 9 is not cached, but the failed reads must not be taken for misses, so the count stays at
  // the one query made earlier.
  EXPECT_EQ(db.calls().size(), 1u);
}

}  // namespace
}  // namespace mallsvc::business::service
