/*
 * Exercises MallModel against a running Redis and a test database. The tests write hashes and rows
 * directly, call the model, then check both its answer and what it left in Redis. The first
 * fixture links only Redis and serves the tab and badge tests; the second builds on it, empties
 * the tag table and links the database for the tag tests. Both rely on SetUp clearing the shared
 * stores, since data left by an earlier test would change badges or turn cache misses into hits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mall/business/service/commodity_tags.h"
#include "mall/business/service/mall_model.h"
#include "orm/table/db_testing.h"
#include "testing/matchers.h"
#include "testing/redis_raw.h"
#include "testing/servers.h"
#include "util/redis_util/client.h"

namespace mallsvc::business::service {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;
using testenv::RedisRaw;
using ::testing::HasSubstr;

// The shop's tests use a Redis database of their own, emptied before each test.
constexpr int kRedisDb = 6;

// DBReadOnlyZorvan stays null in this fixture, so its tests may call only the paths that need
// Redis alone, such as GetDataTab.
class MallModelRedisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RedisRaw(kRedisDb, {"FLUSHDB"});
    model_.RedisCache = redis_.get();
  }

  // Writes past the model's client, so a test can store values the model itself would not write,
  // such as a time that is not a number.
  static void HSet(const std::string& key, const std::string& field, const std::string& value) {
    RedisRaw(kRedisDb, {"HSET", key, field, value});
  }
  // The tab types that carry the badge.
  static std::vector<int> Badged(const std::vector<ShopTab>& tabs) {
    // The order of the result is the display order of the tabs. A wrong badge address fails the
    // calling test but the tab is still counted, so both kinds of mistake show up.
    std::vector<int> out;
    for (const ShopTab& t : tabs) {
      if (!t.newcommodityicon().empty()) {
        EXPECT_EQ(t.newcommodityicon(),
                  "https://img.example/202011/10/5faa4f8ca814f8.55941902.png");
        out.push_back(t.tabtype());
      }
    }
    return out;
  }

  Context ctx_ = Context::Background();
  // Owns the client that model_ sees only as a raw pointer. Being declared before model_, it is
  // destroyed after it.
  std::shared_ptr<util::redis_util::IClient> redis_ =
      util::redis_util::NewClient(testenv::RedisAddr(), "", kRedisDb);
  static ImageSettings Images() { return {"https://img.example/", "https://proxy.example/"}; }
  MallModel model_{Images()};
};

// Redis is empty here, which is the state of a shop without new items and a user who never came:
// the tabs must still be complete, only without badges.
TEST_F(MallModelRedisTest, DataTabsInOrderWithFullIcons) {
  auto tabs = model_.GetDataTab(ctx_, 7, "en");
  ASSERT_THAT(tabs, IsOk());
  ASSERT_EQ(tabs->size(), 11u);
  std::vector<int> types;
  for (const ShopTab& t : *tabs) types.push_back(t.tabtype());
  // The display order is not the numeric order of the tab types, so the index checks below follow
  // this list: position 4 is type 9 and position 10 is type 8.
  EXPECT_EQ(types, (std::vector<int>{1, 2, 13, 11, 9, 12, 4, 5, 6, 3, 8}));
  EXPECT_EQ((*tabs)[0].name(), "Avatar Frame");
  EXPECT_EQ((*tabs)[0].icon(), "https://img.example/202010/29/5f9a953df13e01.82471588.png");
  EXPECT_EQ((*tabs)[4].name(), "Fragment");
  EXPECT_EQ((*tabs)[10].icon(), "https://img.example/static/tabs/gift.png");
  EXPECT_TRUE(Badged(*tabs).empty());
}

// The new bubble time is fixed at 200 and the cases move the two user times around it. A badge
// needs a first visit above 0, and 200 strictly greater than both the first visit and the last
// view, so equality on either side gives none.
TEST_F(MallModelRedisTest, BadgeWhenNewerThanFirstVisitAndLastView) {
  struct Case {
    std::string name;
    std::string index;  // "" = absent
    std::string view;   // the user's bubble view time; "" = absent
    bool badge;
  };
  for (const Case& c : std::vector<Case>{
           {"older view", "100", "150", true},
           {"view at the new time", "100", "200", false},
           {"later view", "100", "250", false},
           {"never viewed the tab", "100", "", true},
           {"no first visit", "", "150", false},
           {"first visit 0", "0", "", false},
           {"first visit after the new time", "300", "", false},
           {"first visit at the new time", "200", "", false},
           {"view not a number counts 0", "100", "yesterday", true},
           {"negative first visit", "-5", "", false},
       }) {
    SCOPED_TRACE(c.name);
    // The cases share one user and one pair of keys, so without this an "absent" field would still
    // hold the value of the case before.
    RedisRaw(kRedisDb, {"FLUSHDB"});
    HSet("commodity.shoptype.new11", "bubble", "200");
    // The ring item must stay without a badge in every case: 50 is older than first visits of 100
    // and up, and for first visits absent, 0 or -5 the rule that the first visit be above 0 stops
    // it.
    HSet("commodity.shoptype.new11", "ring", "50");
    if (!c.index.empty()) HSet("user.commodity.shoptype.42", "index", c.index);
    if (!c.view.empty()) HSet("user.commodity.shoptype.42", "bubble", c.view);
    // Another user's hash plays no part.
    HSet("user.commodity.shoptype.43", "bubble", "1000");
    auto tabs = model_.GetDataTab(ctx_, 42, "en");
    ASSERT_THAT(tabs, IsOk());
    EXPECT_EQ(tabs->size(), 11u);
    // Comparing the whole list also proves that no other tab picked up a badge.
    EXPECT_EQ(Badged(*tabs), c.badge ? std::vector<int>{TabMessage::bubble} : std::vector<int>{});
  }
}

TEST_F(MallModelRedisTest, FieldsThatAreNotTabsOfTheOrderGetNoBadge) {
  // With a first visit at 100 and no tab views, all three fields below pass the time rule at 200.
  // The filter is the walk over CommodityTabsOrder in GetDataTab, which looks up only the names of
  // tabs it shows.
  HSet("user.commodity.shoptype.42", "index", "100");
  HSet("commodity.shoptype.new11", "props", "200");     // in the table, not shown
  HSet("commodity.shoptype.new11", "whatever", "200");  // not a tab
  HSet("commodity.shoptype.new11", "gift", "200");
  auto tabs = model_.GetDataTab(ctx_, 42, "ko");
  ASSERT_THAT(tabs, IsOk());
  EXPECT_EQ(Badged(*tabs), std::vector<int>{TabMessage::gift});
  // For "ko" the tab carries the Chinese name. Gift is last in the display order, hence back().
  EXPECT_EQ(tabs->back().name(), "礼物");
}

// One unreadable new-item time fails the whole call even though the bubble time is fine, because
// MarkedTabs parses every new time and gives up at the first bad one. An empty value that is
// present is an error too, unlike an absent field.
TEST_F(MallModelRedisTest, UnreadableTimesFail) {
  struct Case {
    std::string name;
    std::string key;
    std::string field;
    std::string value;
  };
  for (const Case& c : std::vector<Case>{
           {"new time", "commodity.shoptype.new11", "ring", "12a"},
           {"empty new time", "commodity.shoptype.new11", "ring", ""},
           {"first visit", "user.commodity.shoptype.42", "index", "1.5"},
       }) {
    SCOPED_TRACE(c.name);
    RedisRaw(kRedisDb, {"FLUSHDB"});
    HSet("commodity.shoptype.new11", "bubble", "200");
    HSet("user.commodity.shoptype.42", "index", "100");
    // Written after the good values so that it can replace one of them: the last case turns the
    // first visit "100" into "1.5".
    HSet(c.key, c.field, c.value);
    EXPECT_THAT(model_.GetDataTab(ctx_, 42, "en"),
                HasErrorText("parsing \"" + c.value + "\": invalid syntax"));
  }
}

TEST_F(MallModelRedisTest, RedisFailureFailsTheTabs) {
  // A key of the wrong kind makes HGETALL fail.
  RedisRaw(kRedisDb, {"SET", "commodity.shoptype.new11", "x"});
  EXPECT_THAT(model_.GetDataTab(ctx_, 42, "en"), HasErrorText(HasSubstr("WRONGTYPE")));

  RedisRaw(kRedisDb, {"DEL", "commodity.shoptype.new11"});
  // The new-item key is gone by now and reads as an empty hash, so the error can only come from
  // the user's hash.
  RedisRaw(kRedisDb, {"SET", "user.commodity.shoptype.42", "x"});
  EXPECT_THAT(model_.GetDataTab(ctx_, 42, "en"), HasErrorText(HasSubstr("WRONGTYPE")));
}

class MallModelTagTest : public MallModelRedisTest {
 protected:
  // This override replaces the base SetUp, so it has to call it; otherwise Redis would keep old
  // tag hashes and the model would have no client.
  void SetUp() override {
    MallModelRedisTest::SetUp();
    orm::table::testing::MustExec(db_, "TRUNCATE TABLE `zv_commodity_tag`");
    model_.DBReadOnlyZorvan = &db_;
  }
  // Inserts a tag with the given icons and returns its id.
  uint64_t InsertTag(const std::string& name, const std::string& icon,
                     std::optional<std::string> icon_en, std::optional<std::string> icon_id) {
    models::zorvan::ZVCommodityTag t;
    t.Name = name;
    t.Icon = icon;
    t.Remark = name + " remark";
    t.IconEn = std::move(icon_en);
    t.IconID = std::move(icon_id);
    // Only the row is written, no cache hash, so the first lookup of the new id is a miss. The
    // returned id is the one the object holds after Insert.
    Error err = t.Insert(ctx_, db_, orm::quelm::Columns::Infer());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_THAT(err, IsOk());
    return t.ID;
  }
  static std::string Key(uint64_t id) { return "Zv.Commodity.Tag.Id." + std::to_string(id); }

  orm::quelm::ContextExecutor& db_ = orm::table::testing::TestDb("zorvan");
};

TEST_F(MallModelTagTest, CachedTagsFirstThenRowsReadAndCached) {
  const uint64_t cached = InsertTag("cached", "c.png", "c_en.png", std::nullopt);
  const uint64_t fresh = InsertTag("fresh", "f.png", "http://cdn.example/f_en.png", std::nullopt);
  // The cached hash wins over the row (its icons are already full).
  RedisRaw(kRedisDb,
           {"HSET", Key(cached), "id", std::to_string(cached), "name", "from cache", "icon",
            "https://img.example/c.png", "icon_en", "https://img.example/c_en.png", "remark", "r"});

  std::vector<models::zorvan::ZVCommodityTag> tags;
  // The uncached id is asked for first on purpose: the cached record must still come out ahead of
  // it.
  Error err = model_.GetTagsFromCache(ctx_, {fresh, cached}, "en", tags);
  ASSERT_THAT(err, IsOk());
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].ID, cached);
  EXPECT_EQ(tags[0].Name, "from cache");
  EXPECT_EQ(tags[0].IconEn, "https://img.example/c_en.png");
  EXPECT_EQ(tags[0].IconID, "");  // absent field: present and empty
  EXPECT_EQ(tags[1].ID, fresh);
  EXPECT_EQ(tags[1].Icon, "https://img.example/f.png");
  EXPECT_EQ(tags[1].IconEn, "http://cdn.example/f_en.png");
  EXPECT_FALSE(tags[1].IconID.has_value());  // NULL stays NULL

  // The fresh tag's hash now holds the nine fields with full addresses.
  EXPECT_EQ(RedisRaw(kRedisDb, {"HLEN", Key(fresh)}), "9");
  EXPECT_EQ(RedisRaw(kRedisDb, {"HGET", Key(fresh), "id"}), std::to_string(fresh));
  EXPECT_EQ(RedisRaw(kRedisDb, {"HGET", Key(fresh), "icon"}), "https://img.example/f.png");
  // NULL is stored as an empty string, so the difference between the two is lost once a record has
  // passed through the cache.
  EXPECT_EQ(RedisRaw(kRedisDb, {"HGET", Key(fresh), "icon_id"}), "");
  EXPECT_EQ(RedisRaw(kRedisDb, {"HGET", Key(fresh), "remark"}), "fresh remark");
  // TTL is -1 for a key without expiry, so the lower bound catches a hash that would stay for
  // good. The upper bound leaves room for seconds already passed.
  const int ttl = std::stoi(*RedisRaw(kRedisDb, {"TTL", Key(fresh)}));
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 60);

  // Read again: both now come from the cache, in the order asked.
  std::map<uint64_t, std::string> icons;
  ASSERT_THAT(model_.GetTags(ctx_, {fresh, cached}, "en", icons), IsOk());
  EXPECT_EQ(icons, (std::map<uint64_t, std::string>{{cached, "https://img.example/c_en.png"},
                                                    {fresh, "http://cdn.example/f_en.png"}}));
  icons.clear();
  // The tag has a general icon, f.png, yet the answer for "es" is empty: the general icon does not
  // stand in for this language.
  ASSERT_THAT(model_.GetTags(ctx_, {fresh}, "es", icons), IsOk());
  EXPECT_EQ(icons, (std::map<uint64_t, std::string>{{fresh, ""}}));
}

TEST_F(MallModelTagTest, RepeatedAndUnknownIds) {
  const uint64_t a = InsertTag("a", "a.png", std::nullopt, "a_id.png");
  std::vector<models::zorvan::ZVCommodityTag> tags;
  // A missing id read twice from the table comes back once; an id without a
  // row comes back not at all.
  ASSERT_THAT(model_.GetTagsFromCache(ctx_, {a, a, 999}, "", tags), IsOk());
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].IconID, "https://img.example/a_id.png");
  // An id without a row leaves no hash behind, so each later lookup of it queries the table again.
  EXPECT_EQ(RedisRaw(kRedisDb, {"EXISTS", Key(999)}), "0");

  // Cached now: each repeat is looked up again and returned again.
  tags.clear();
  ASSERT_THAT(model_.GetTagsFromCache(ctx_, {a, a}, "", tags), IsOk());
  EXPECT_EQ(tags.size(), 2u);

  tags.clear();
  // An empty list asks neither Redis nor the database and succeeds.
  ASSERT_THAT(model_.GetTagsFromCache(ctx_, {}, "", tags), IsOk());
  EXPECT_TRUE(tags.empty());
}

TEST_F(MallModelTagTest, CachedHashWithoutIdFails) {
  const uint64_t a = InsertTag("a", "a.png", std::nullopt, std::nullopt);
  // A hash with any field at all counts as a hit, so the valid row of this tag is not consulted
  // and the absent "id" is parsed as "".
  RedisRaw(kRedisDb, {"HSET", Key(a), "name", "no id"});
  RedisRaw(kRedisDb, {"HSET", Key(7), "id", "7", "name", "seven"});
  std::vector<models::zorvan::ZVCommodityTag> tags;
  // The good hash is asked for first; in the other order the call would fail before gathering
  // anything.
  Error err = model_.GetTagsFromCache(ctx_, {7, a}, "", tags);
  ASSERT_THAT(err, HasErrorText("parsing \"\": invalid syntax"));
  ASSERT_EQ(tags.size(), 1u);  // those gathered before it
  EXPECT_EQ(tags[0].ID, 7u);

  std::map<uint64_t, std::string> icons;
  // GetTags passes the error on but still fills in the icon of tag 7, gathered before it.
  EXPECT_THAT(model_.GetTags(ctx_, {7, a}, "zh_cn", icons),
              HasErrorText("parsing \"\": invalid syntax"));
  EXPECT_EQ(icons.size(), 1u);
}

TEST_F(MallModelTagTest, DatabaseFailureGivesNoRecords) {
  // Tag 7 is a hit and is gathered before the query for tag 8 fails, so the empty result below
  // shows that the cached record is dropped again.
  RedisRaw(kRedisDb, {"HSET", Key(7), "id", "7"});
  model_.DBReadOnlyZorvan = &orm::table::testing::TestDb("no_such_database");
  std::vector<models::zorvan::ZVCommodityTag> tags;
  EXPECT_THAT(model_.GetTagsFromCache(ctx_, {7, 8}, "", tags),
              HasErrorText("zorvan: failed to assign all query results to ZVCommodityTag slice: "
                           "bind failed to execute query: Error 1049 (42000): Unknown database "
                           "'no_such_database'"));
  EXPECT_TRUE(tags.empty());
}

TEST_F(MallModelTagTest, TagIconsOfCommodities) {
  const uint64_t a = InsertTag("a", "a.png", "a_en.png", std::nullopt);
  const uint64_t b = InsertTag("b", "b.png", std::nullopt, std::nullopt);
  auto commodity = [](std::string tag_ids) {
    auto c = std::make_unique<common::commodity::ZVCommodity>();
    c->TagIds = std::move(tag_ids);
    return c;
  };
  common::commodity::ZVCommoditySlice commodities;
  commodities.push_back(commodity("0"));
  commodities.push_back(commodity(""));
  // With the text after it this gives the ids a, b, b and 999. The "0" and "" above add none.
  commodities.push_back(commodity(std::to_string(a) + ":" + std::to_string(b)));
  commodities.push_back(commodity(std::to_string(b) + ":999"));

  std::map<uint64_t, std::string> icons;
  Error err = model_.RetrieveAllRequiredTagIds(ctx_, commodities, "en", icons);
  ASSERT_THAT(err, IsOk());
  // b has a row but no English icon, so it is present with an empty icon; 999 has no row and no
  // entry.
  EXPECT_EQ(icons, (std::map<uint64_t, std::string>{{a, "https://img.example/a_en.png"}, {b, ""}}));
  EXPECT_EQ(RedisRaw(kRedisDb, {"EXISTS", Key(a)}), "1");

  std::vector<Tags> tags;
  // Runs the icon map through its consumer: the tag with an empty icon still yields an entry, so
  // two come out.
  ASSERT_THAT(HandleTags(commodities[2]->TagIds, icons, tags), IsOk());
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].icon(), "https://img.example/a_en.png");

  // One bad text fails the whole map, before any lookup.
  RedisRaw(kRedisDb, {"FLUSHDB"});
  // The middle part of "1::2" is empty. It stands last, so valid ids have already been collected
  // when the parse fails.
  commodities.push_back(commodity("1::2"));
  icons.clear();
  err = model_.RetrieveAllRequiredTagIds(ctx_, commodities, "en", icons);
  ASSERT_THAT(err, HasErrorText("parsing \"\": invalid syntax"));
  EXPECT_TRUE(icons.empty());
  // The flush above removed this hash, and a lookup would have written it again, so its absence
  // shows that GetTags was not reached.
  EXPECT_EQ(RedisRaw(kRedisDb, {"EXISTS", Key(a)}), "0");
}

}  // namespace
}  // namespace mallsvc::business::service
