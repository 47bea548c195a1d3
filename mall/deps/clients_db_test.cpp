#include <gtest/gtest.h>
#include <unistd.h>

#include "mall/deps/clients.h"
#include "testing/matchers.h"
#include "testing/redis_raw.h"
#include "testing/servers.h"

namespace mallsvc::deps {
namespace {

using testenv::IsOk;

TEST(GetRedisCache, UsesTheConfiguredServerAndDatabase) {
  auto client = GetRedisCache({testenv::RedisAddr(), "", 2});
  std::string key = "deps_test:" + std::to_string(::getpid());
  ASSERT_THAT(client->Set(Context::Background(), key, "cached", std::chrono::seconds(60)), IsOk());
  EXPECT_EQ(testenv::RedisRaw(2, {"GET", key}), "cached");
  EXPECT_EQ(testenv::RedisRaw(0, {"GET", key}), std::nullopt);
  testenv::RedisRaw(2, {"DEL", key});
}

TEST(GetRedisCache, MakesTheClientWithoutConnecting) {
  auto client = GetRedisCache({"127.0.0.1:1", "pw", 0});
  ASSERT_NE(client, nullptr);
  Result<std::string> got = client->Get(Context::Background(), "k");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text().find("pw"), std::string::npos);
}

}  // namespace
}  // namespace mallsvc::deps
