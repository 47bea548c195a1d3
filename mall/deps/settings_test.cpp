#include "mall/deps/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/matchers.h"
#include "testing/source_dir.h"

namespace mallsvc::deps {
namespace {

using testenv::IsOk;

TEST(ReadSettings, ReadsEveryKeyOnceWithTheEnvironmentOverApplied) {
  util::ConfigStore store;
  ASSERT_THAT(store.LoadToml(R"(
[auth]
token_key = "key"
verify_salt = "salt"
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
idle_timeout = 90
max_header_field_bytes = 8000
max_header_fields = 50
max_memo_memory = 2097152
max_queue_wait = 4
max_request_memory = 1048576
max_running_requests = 40
read_body_timeout = 40
read_header_timeout = 20
write_timeout = 50
)"),
              IsOk());
  ::setenv("SERVER.ADDR", "127.0.0.1:9090", 1);
  ::setenv("REDIS_CACHE.DB", "5", 1);
  ::setenv("IMAGE.IMAGE_DOMAIN", "", 1);  // empty: the file's value stays
  const Settings s = ReadSettings(store);
  ::unsetenv("SERVER.ADDR");
  ::unsetenv("REDIS_CACHE.DB");
  ::unsetenv("IMAGE.IMAGE_DOMAIN");

  struct Case {
    std::string key;
    std::string got;
    std::string want;
  };
  const Case kCases[] = {
      {"auth.token_key", s.auth.token_key, "key"},
      {"auth.verify_salt", s.auth.verify_salt, "salt"},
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
      {"server.idle_timeout", std::to_string(s.server.idle_timeout), "90"},
      {"server.max_header_field_bytes", std::to_string(s.server.max_header_field_bytes), "8000"},
      {"server.max_header_fields", std::to_string(s.server.max_header_fields), "50"},
      {"server.max_memo_memory", std::to_string(s.server.max_memo_memory), "2097152"},
      {"server.max_queue_wait", std::to_string(s.server.max_queue_wait), "4"},
      {"server.max_request_memory", std::to_string(s.server.max_request_memory), "1048576"},
      {"server.max_running_requests", std::to_string(s.server.max_running_requests), "40"},
      {"server.read_body_timeout", std::to_string(s.server.read_body_timeout), "40"},
      {"server.read_header_timeout", std::to_string(s.server.read_header_timeout), "20"},
      {"server.write_timeout", std::to_string(s.server.write_timeout), "50"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(ReadSettings, AbsentKeysAreEmptyOrZero) {
  util::ConfigStore store;
  ASSERT_THAT(store.LoadToml("[redis_cache]\ndb = \"three\"\n"), IsOk());
  const Settings s = ReadSettings(store);
  EXPECT_EQ(s.redis_cache.db, 0);
  EXPECT_EQ(s.server.addr, "");
  EXPECT_EQ(s.image.image_domain, "");
  EXPECT_EQ(s.auth.token_key, "");
  EXPECT_EQ(s.server.max_request_memory, 0);
  EXPECT_EQ(s.server.max_memo_memory, -1);  // the default, unlike an explicit 0
}

// The example configuration is the template that every mall.toml is written
// from: a key the settings read and the template lacks would be missing from
// every configuration the scripts and tests write.
TEST(ReadSettings, TheConfigurationTemplateNamesEveryKeyRead) {
  const std::filesystem::path path = testenv::SourceDir() / "config/mall.toml.in";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  util::ConfigStore store;
  ASSERT_THAT(store.LoadToml(text.str()), IsOk()) << "the template is not valid TOML";
  std::set<std::string> read;
  store.LogReadsForTest(&read);
  (void)ReadSettings(store);
  store.LogReadsForTest(nullptr);
  ASSERT_GT(read.size(), 1u);
  for (const std::string& key : read) {
    EXPECT_TRUE(store.Has(key)) << "config/mall.toml.in lacks " << key;
  }
}

}  // namespace
}  // namespace mallsvc::deps
