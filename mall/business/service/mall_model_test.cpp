#include "mall/business/service/mall_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mall/business/service/image_url.h"
#include "orm/quelm/fake_executor.h"
#include "util/redis_util/fake_client.h"
#include "util/time_util/clock.h"

namespace mallsvc::business::service {
namespace {

ImageSettings Images(std::string domain, std::string proxy_domain) {
  return {std::move(domain), std::move(proxy_domain)};
}

TEST(MallModel, BaseUrlDependsOnWhetherTheImageHasAStyle) {
  MallModel model(Images("https://img.example/", "https://proxy.example/"));
  EXPECT_EQ(model.GetBaseUrl(""), "https://img.example/");
  EXPECT_EQ(model.GetBaseUrl("w_120"), "https://proxy.example/");
  EXPECT_EQ(model.GetBaseUrl(" "), "https://proxy.example/");

  // The addresses come from the settings the model was given; an absent key is empty.
  MallModel other(Images("https://other.example/", ""));
  EXPECT_EQ(other.GetBaseUrl(""), "https://other.example/");
  EXPECT_EQ(other.GetBaseUrl("w_120"), "");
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

TEST(MallModel, TagRowsAreCachedWithTheirExpiryInOneTransaction) {
  util::time_util::FakeClock clock(util::time_util::Time::FromUnix(1'700'000'000));
  orm::quelm::FakeExecutor db;
  util::redis_util::FakeClient redis;
  MallModel model(Images("https://img.example/", ""));
  model.DBReadOnlyZorvan = &db;
  model.RedisCache = &redis;
  db.PushRows(orm::quelm::MakeRows(
      {"id", "name", "icon", "remark", "icon_en", "icon_pt"},
      {{"9", "hot", "h.png", "r", "http://cdn.example/en.png", std::nullopt}}));
  std::vector<models::zorvan::ZVCommodityTag> tags;
  ASSERT_FALSE(model.GetTagsFromCache(Context::Background(), {9}, "en", tags));
  ASSERT_EQ(tags.size(), 1u);

  const std::string key = "Zv.Commodity.Tag.Id.9";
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

}  // namespace
}  // namespace mallsvc::business::service
