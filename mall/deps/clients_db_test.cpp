#include <gtest/gtest.h>
#include <unistd.h>

#include "mall/deps/clients.h"
#include "util/config.h"
#include "util/testing/redis_raw.h"
#include "util/testing/servers.h"

namespace mallsvc::deps {
namespace {

TEST(GetRedisCache, UsesTheConfiguredServerAndDatabase) {
  util::Config().SetForTest({{"redis_cache.addr", testenv::RedisAddr()},
                             {"redis_cache.pw", ""},
                             {"redis_cache.db", "2"}});
  auto client = GetRedisCache();
  std::string key = "deps_test:" + std::to_string(::getpid());
  ASSERT_FALSE(client->Set(Context::Background(), key, "cached", std::chrono::seconds(60)));
  EXPECT_EQ(testenv::RedisRaw(2, {"GET", key}), "cached");
  EXPECT_EQ(testenv::RedisRaw(0, {"GET", key}), std::nullopt);
  testenv::RedisRaw(2, {"DEL", key});
  util::Config().SetForTest({});
}

TEST(GetRedisCache, MakesTheClientWithoutConnecting) {
  util::Config().SetForTest({{"redis_cache.addr", "127.0.0.1:1"}, {"redis_cache.pw", "pw"}});
  auto client = GetRedisCache();
  ASSERT_NE(client, nullptr);
  Result<std::string> got = client->Get(Context::Background(), "k");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text().find("pw"), std::string::npos);
  util::Config().SetForTest({});
}

}  // namespace
}  // namespace mallsvc::deps
