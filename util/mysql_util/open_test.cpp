/*
 * Covers the path from a configured name to an open pool: the parameter added to the name, the
 * pool a provider returns, and the fatal exit for a name that does not parse. No database is
 * needed, because opening a pool does not connect.
 */
#include "util/mysql_util/open.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/matchers.h"

namespace mallsvc::util::mysql_util {
namespace {

using testenv::IsOk;

TEST(WithParseTime, AddsTheParameterOnce) {
  struct Case {
    std::string in, out;
  };
  // Pins the exact text, including the doubled parameter when "parseTime=true" is not the first
  // one.
  const Case cases[] = {
      {"", "?parseTime=true"},
      {"u:p@tcp(h:1)/db", "u:p@tcp(h:1)/db?parseTime=true"},
      {"u:p@tcp(h:1)/db?parseTime=true", "u:p@tcp(h:1)/db?parseTime=true"},
      {"u:p@tcp(h:1)/db?parseTime=true&loc=Local", "u:p@tcp(h:1)/db?parseTime=true&loc=Local"},
      // Other parameters: the suffix joins them with "&", never a second "?".
      {"u:p@tcp(h:1)/db?charset=utf8mb4", "u:p@tcp(h:1)/db?charset=utf8mb4&parseTime=true"},
      {"u:p@tcp(h:1)/db?loc=Local&parseTime=true",
       "u:p@tcp(h:1)/db?loc=Local&parseTime=true&parseTime=true"},
      {"u:p@tcp(h:1)/db?parseTime=false", "u:p@tcp(h:1)/db?parseTime=false&parseTime=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(WithParseTime(c.in), c.out);
    // The empty name is left out because its result, "?parseTime=true", has no slash and ParseDsn
    // refuses it.
    if (!c.in.empty()) {
      Result<Dsn> d = ParseDsn(WithParseTime(c.in));
      ASSERT_THAT(d, IsOk());
      // Also holds for the "parseTime=false" row, as the appended parameter is applied last.
      EXPECT_TRUE(d->parse_time);
    }
  }
}

TEST(OpenNew, OpensWithoutConnectingAndWithTheFixedLimits) {
  ConfigStore store;
  store.SetForTest({{"readonly_db_zorvan.dsn", "u:p@tcp(127.0.0.1:1)/zorvan?timeout=3s"}});
  // The provider keeps a reference to `store`, which therefore has to stay alive for both calls
  // below.
  PoolProvider provider = GetProviderNew(store, "readonly_db_zorvan");
  std::shared_ptr<Pool> pool = provider();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->GetStats().open, 0);
  EXPECT_EQ(pool->Limits().max_open, 50);
  EXPECT_EQ(pool->Limits().max_idle_time, std::chrono::seconds(3));
  EXPECT_EQ(pool->Limits().max_lifetime, std::chrono::seconds(30));
  // Each call opens a pool of its own.
  EXPECT_NE(provider(), pool);
}

TEST(OpenNewDeathTest, UnparsableNameStopsStartUp) {
  // The threadsafe style runs the test binary anew for the child instead of continuing from a
  // plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ConfigStore store;
  // The closing parenthesis is missing, so the part before the last slash ends in "6" and is
  // refused as unterminated.
  store.SetForTest({{"readonly_db_config.dsn", "mall:pa55word@tcp(10.1.1.1:3306/config"}});
  // A missing name becomes "?parseTime=true", which has no slash before the database name.
  EXPECT_EXIT(OpenNew(store, "master_db_quava"), ::testing::ExitedWithCode(2),
              ::testing::StartsWith("fail to open db master_db_quava, err: invalid DSN: missing "
                                    "the slash before the database name\n"));
  // The message must reveal neither the password nor the host, since it is written out as the
  // process ends.
  EXPECT_EXIT(OpenNew(store, "readonly_db_config"), ::testing::ExitedWithCode(2),
              ::testing::AllOf(::testing::StartsWith("fail to open db readonly_db_config, err: "
                                                     "invalid DSN: network address not terminated"),
                               ::testing::Not(::testing::HasSubstr("pa55word")),
                               ::testing::Not(::testing::HasSubstr("10.1.1.1"))));
}

}  // namespace
}  // namespace mallsvc::util::mysql_util
