/*
 * Checks that ReadSettings carries the keys of a ConfigStore into the fields of Settings, with
 * environment variables taking precedence over the file. One test fills every key it compares and
 * overrides some; the other leaves nearly all of them out and looks at the defaults.
 */
#include "util/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

namespace mallsvc::util {
namespace {

TEST(ReadSettings, ReadsEveryKeyOnceWithTheEnvironmentOverApplied) {
  ConfigStore store;
  ASSERT_FALSE(store.LoadToml(R"(
[env]
env = "dev"
[image]
image_domain = "https://img.example/"
image_proxy_domain = "https://proxy.example/"
[logging]
level = "warn"
[master_db_quava]
dsn = "mq"
[master_db_zorvan]
dsn = "mz"
[nobility]
icon_domain = "https://badges.example"
[readonly_db_config]
dsn = "rc"
[readonly_db_quava]
dsn = "rq"
[readonly_db_zorvan]
dsn = "rz"
[redis_cache]
addr = "127.0.0.1:6379"
pw = "secret"
db = 3
[server]
addr = ":8080"
max_request_memory = 1048576
)"));
  ::setenv("SERVER.ADDR", "127.0.0.1:9090", 1);
  ::setenv("REDIS_CACHE.DB", "5", 1);
  ::setenv("IMAGE.IMAGE_DOMAIN", "", 1);  // empty: the file's value stays
  // The variables are in place before this call and removed straight after it, ahead of the first
  // expectation. The environment belongs to the whole process, so one left behind would reach
  // later tests.
  const Settings s = ReadSettings(store);
  ::unsetenv("SERVER.ADDR");
  ::unsetenv("REDIS_CACHE.DB");
  ::unsetenv("IMAGE.IMAGE_DOMAIN");

  // Numbers are turned into text so that one kind of row serves every field.
  struct Case {
    std::string key;
    std::string got;
    std::string want;
  };
  const Case kCases[] = {
      {"env.env", s.env.env, "dev"},
      {"image.image_domain", s.image.image_domain, "https://img.example/"},
      {"image.image_proxy_domain", s.image.image_proxy_domain, "https://proxy.example/"},
      {"logging.level", s.logging.level, "warn"},
      {"master_db_quava.dsn", s.master_db_quava.dsn, "mq"},
      {"master_db_zorvan.dsn", s.master_db_zorvan.dsn, "mz"},
      {"nobility.icon_domain", s.nobility.icon_domain, "https://badges.example"},
      {"readonly_db_config.dsn", s.readonly_db_config.dsn, "rc"},
      {"readonly_db_quava.dsn", s.readonly_db_quava.dsn, "rq"},
      {"readonly_db_zorvan.dsn", s.readonly_db_zorvan.dsn, "rz"},
      {"redis_cache.addr", s.redis_cache.addr, "127.0.0.1:6379"},
      {"redis_cache.pw", s.redis_cache.pw, "secret"},
      {"redis_cache.db", std::to_string(s.redis_cache.db), "5"},
      {"server.addr", s.server.addr, "127.0.0.1:9090"},
      {"server.max_request_memory", std::to_string(s.server.max_request_memory), "1048576"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.got, c.want);
  }
}

// A number that is present but does not read, here "three", also ends as 0.
TEST(ReadSettings, AbsentKeysAreEmptyOrZero) {
  ConfigStore store;
  ASSERT_FALSE(store.LoadToml("[redis_cache]\ndb = \"three\"\n"));
  const Settings s = ReadSettings(store);
  EXPECT_EQ(s.redis_cache.db, 0);
  EXPECT_EQ(s.server.addr, "");
  EXPECT_EQ(s.image.image_domain, "");
  EXPECT_EQ(EmptySettings()->redis_cache.db, 0);
  EXPECT_EQ(EmptySettings()->env.env, "");
}

}  // namespace
}  // namespace mallsvc::util
