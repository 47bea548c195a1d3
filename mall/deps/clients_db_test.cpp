/*
 * Checks the Redis client factory twice: against the test server, reading back past the client
 * over a raw connection, and against an address where the connection fails.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "mall/deps/clients.h"
#include "testing/matchers.h"
#include "testing/redis_raw.h"
#include "testing/servers.h"

namespace mallsvc::deps {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(GetRedisCache, UsesTheConfiguredServerAndDatabase) {
  auto client = GetRedisCache({testenv::RedisAddr(), "", 2});
  // The process id keeps test runs that share one server off each other's key.
  std::string key = "deps_test:" + std::to_string(::getpid());
  ASSERT_THAT(client->Set(Context::Background(), key, "cached", std::chrono::seconds(60)), IsOk());
  EXPECT_EQ(testenv::RedisRaw(2, {"GET", key}), "cached");
  // The key must be missing from database 0; otherwise a client that ignored the number would
  // pass.
  EXPECT_EQ(testenv::RedisRaw(0, {"GET", key}), std::nullopt);
  testenv::RedisRaw(2, {"DEL", key});
}

TEST(GetRedisCache, MakesTheClientWithoutConnecting) {
  auto client = GetRedisCache({"127.0.0.1:1", "pw", 0});
  ASSERT_NE(client, nullptr);
  // The failure appears at the first command, and its text must not contain the password.
  EXPECT_THAT(
      client->Get(Context::Background(), "k"),
      HasErrorText(AllOf(StartsWith("redis: connect 127.0.0.1:1: "), Not(HasSubstr("pw")))));
}

}  // namespace
}  // namespace mallsvc::deps
