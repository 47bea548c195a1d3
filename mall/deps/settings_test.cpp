#include "mall/deps/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mall/server/server_keys.h"
#include "testing/matchers.h"
#include "testing/scoped_env.h"
#include "testing/source_dir.h"
#include "util/limit_row.h"

namespace mallsvc::deps {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;

// The text of the file `name` of the source tree ("" when it cannot be read).
std::string ReadSource(const std::string& name) {
  std::ifstream in(testenv::SourceDir() / name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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
  testenv::ScopedEnv env;
  env.Set("SERVER.ADDR", "127.0.0.1:9090");
  env.Set("REDIS_CACHE.DB", "5");
  env.Set("IMAGE.IMAGE_DOMAIN", "");  // empty: the file's value stays
  Result<Settings> read = ReadSettings(store);
  ASSERT_THAT(read, IsOk());
  const Settings& s = *read;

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
      {"server.idle_timeout", std::to_string(s.server["idle_timeout"]), "90"},
      {"server.max_header_field_bytes", std::to_string(s.server["max_header_field_bytes"]), "8000"},
      {"server.max_header_fields", std::to_string(s.server["max_header_fields"]), "50"},
      {"server.max_memo_memory", std::to_string(s.server["max_memo_memory"]), "2097152"},
      {"server.max_queue_wait", std::to_string(s.server["max_queue_wait"]), "4"},
      {"server.max_request_memory", std::to_string(s.server["max_request_memory"]), "1048576"},
      {"server.max_running_requests", std::to_string(s.server["max_running_requests"]), "40"},
      {"server.read_body_timeout", std::to_string(s.server["read_body_timeout"]), "40"},
      {"server.read_header_timeout", std::to_string(s.server["read_header_timeout"]), "20"},
      {"server.write_timeout", std::to_string(s.server["write_timeout"]), "50"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(ReadSettings, AbsentKeysTakeTheirDefaults) {
  util::ConfigStore store;
  ASSERT_THAT(store.LoadToml(""), IsOk());
  Result<Settings> read = ReadSettings(store);
  ASSERT_THAT(read, IsOk());
  const Settings& s = *read;
  EXPECT_EQ(s.redis_cache.db, 0);
  EXPECT_EQ(s.redis_cache.addr, "");  // the client's localhost:6379
  EXPECT_EQ(s.server.addr, "");       // the listener's ":80"
  EXPECT_EQ(s.image.image_domain, "");
  EXPECT_EQ(s.auth.token_key, "");
  for (size_t i = 0; i < server::kServerKeyCount; ++i) {
    SCOPED_TRACE(server::kServerKeys[i].name);
    EXPECT_EQ(s.server.values[i], server::kServerKeys[i].Default());
  }
  EXPECT_EQ(s.server["max_memo_memory"], 64 << 20);
}

// Each key of a type other than text, given a value that does not read as
// it, in the file or the environment: the start-up error names the key, the
// value and where it came from. 0 keeps its meaning, and a TOML integer or a
// decimal text both read.
TEST(ReadSettings, ValuesThatDoNotReadAsTheirKeysTypeAreRefused) {
  const std::string kNoPort = "the port is neither a number from 1 to 65535 nor a service name";
  const std::string kRedis =
      "host:port with a host name or IP address (no scheme, user or path) and a port from 1 to "
      "65535, or the path of a Unix socket";
  struct Case {
    std::string section;  // the TOML table
    std::string line;     // in the file; "" for none
    std::string env;      // NAME=value; "" for none
    std::string want;     // the error's text; "" for none
  };
  const Case cases[] = {
      {"server", "max_memo_memory = \"64MiB\"", "",
       "server.max_memo_memory: \"64MiB\" is not a whole number of bytes (0 or more)"},
      {"server", "", "SERVER.MAX_MEMO_MEMORY=64MiB",
       "server.max_memo_memory: \"64MiB\" is not a whole number of bytes (0 or more); from the "
       "environment variable SERVER.MAX_MEMO_MEMORY"},
      {"server", "max_memo_memory = -1", "",
       "server.max_memo_memory: \"-1\" is not a whole number of bytes (0 or more)"},
      {"server", "idle_timeout = \"10s\"", "",
       "server.idle_timeout: \"10s\" is not a whole number of seconds (0 or more)"},
      {"server", "max_queue_wait = 1.5", "",
       "server.max_queue_wait: \"1.5\" is not a whole number of seconds (0 or more)"},
      {"server", "read_body_timeout = 2.0", "",
       "server.read_body_timeout: \"2.0\" is not a whole number of seconds (0 or more)"},
      {"server", "", "SERVER.WRITE_TIMEOUT=-5",
       "server.write_timeout: \"-5\" is not a whole number of seconds (0 or more); from the "
       "environment variable SERVER.WRITE_TIMEOUT"},
      {"server", "max_header_fields = true", "",
       "server.max_header_fields: \"true\" is not a whole number (0 or more)"},
      {"server", "max_running_requests = \"+4\"", "",
       "server.max_running_requests: \"+4\" is not a whole number (0 or more)"},
      {"server", "read_header_timeout = \"99999999999999999999\"", "",
       "server.read_header_timeout: \"99999999999999999999\" is not a whole number of seconds "
       "(0 or more)"},
      {"server", "addr = \"localhost\"", "",
       "server.addr: \"localhost\" is not an address host:port (missing port in address)"},
      // A port the listener would take as another one, or as any.
      {"server", "addr = \"127.0.0.1:99999\"", "",
       "server.addr: \"127.0.0.1:99999\" is not an address host:port (" + kNoPort + ")"},
      {"server", "addr = \"127.0.0.1:65536\"", "",
       "server.addr: \"127.0.0.1:65536\" is not an address host:port (" + kNoPort + ")"},
      {"server", "addr = \":0\"", "",
       "server.addr: \":0\" is not an address host:port (" + kNoPort + ")"},
      {"server", "addr = \"[::1]:+80\"", "",
       "server.addr: \"[::1]:+80\" is not an address host:port (" + kNoPort + ")"},
      {"server", "addr = \"127.0.0.1:\"", "",
       "server.addr: \"127.0.0.1:\" is not an address host:port (missing port in address)"},
      {"server", "", "SERVER.ADDR=:",
       "server.addr: \":\" is not an address host:port (missing port in address); from the "
       "environment variable SERVER.ADDR"},
      {"server", "", "SERVER.ADDR=[::1",
       "server.addr: \"[::1\" is not an address host:port (missing ']' in address); from the "
       "environment variable SERVER.ADDR"},
      {"redis_cache", "db = \"three\"", "",
       "redis_cache.db: \"three\" is not a database number (0 to 2147483647)"},
      {"redis_cache", "db = -1", "",
       "redis_cache.db: \"-1\" is not a database number (0 to 2147483647)"},
      {"redis_cache", "db = 2147483648", "",
       "redis_cache.db: \"2147483648\" is not a database number (0 to 2147483647)"},
      {"redis_cache", "addr = \"localhost\"", "",
       "redis_cache.addr: \"localhost\" is not a Redis address (" + kRedis + ")"},
      {"redis_cache", "", "REDIS_CACHE.ADDR=127.0.0.1:0",
       "redis_cache.addr: \"127.0.0.1:0\" is not a Redis address (" + kRedis +
           "); from the environment variable REDIS_CACHE.ADDR"},
      {"redis_cache", "addr = \"127.0.0.1:65536\"", "",
       "redis_cache.addr: \"127.0.0.1:65536\" is not a Redis address (" + kRedis + ")"},
      // Hosts: no scheme, user or path. A user and password never show.
      {"redis_cache", "addr = \"redis://cache.example:6379\"", "",
       "redis_cache.addr: \"redis://cache.example:6379\" is not a Redis address (" + kRedis + ")"},
      {"redis_cache", "addr = \"redis://:s3cr3t@cache.example:6379\"", "",
       "redis_cache.addr: \"...@cache.example:6379\" is not a Redis address (" + kRedis + ")"},
      {"redis_cache", "addr = \"cache.example/0:6379\"", "",
       "redis_cache.addr: \"cache.example/0:6379\" is not a Redis address (" + kRedis + ")"},
      {"redis_cache", "addr = \"::1:6379\"", "",
       "redis_cache.addr: \"::1:6379\" is not a Redis address (" + kRedis + ")"},
      // Values that read.
      {"server", "max_memo_memory = 0", "", ""},
      {"server", "max_memo_memory = \"2097152\"", "SERVER.IDLE_TIMEOUT=0", ""},
      {"server", "write_timeout = 999999999999", "", ""},
      {"server", "addr = \":65535\"", "SERVER.MAX_HEADER_FIELDS=007", ""},
      {"server", "addr = \"[::1]:http\"", "", ""},
      {"server", "addr = \"localhost:1\"", "", ""},
      {"redis_cache", "addr = \"/run/redis.sock\"", "REDIS_CACHE.DB=15", ""},
      {"redis_cache", "addr = \":6379\"", "", ""},
      {"redis_cache", "addr = \"[::1]:6379\"", "", ""},
      {"redis_cache", "addr = \"redis_1:6379\"", "", ""},
      // An empty value is a missing one: the key's default.
      {"server", "addr = \"\"", "", ""},
      {"server", "max_request_memory = \"\"", "", ""},
      {"redis_cache", "addr = \"\"", "", ""},
      {"redis_cache", "db = 2147483647", "", ""},
      // Texts take any value; the secrets among them are never quoted.
      {"auth", "token_key = 64", "AUTH.VERIFY_SALT=64MiB", ""},
      {"logging", "level = 1.5", "ENV.ENV=-1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " " + c.env);
    testenv::ScopedEnv env;
    if (!c.env.empty()) {
      const size_t eq = c.env.find('=');
      env.Set(c.env.substr(0, eq), c.env.substr(eq + 1));
    }
    util::ConfigStore store;
    ASSERT_THAT(store.LoadToml("[" + c.section + "]\n" + c.line + "\n"), IsOk());
    Result<Settings> read = ReadSettings(store);
    if (c.want.empty()) {
      EXPECT_THAT(read, IsOk());
    } else {
      EXPECT_THAT(read, HasErrorText(c.want));
    }
  }
}

// An empty value, "", is a missing one: every key takes its default.
TEST(ReadSettings, AnEmptyValueTakesTheKeysDefault) {
  std::string toml;
  std::string table;
  for (const std::string& key : KeysOfSettings()) {
    const size_t dot = key.find('.');
    if (key.substr(0, dot) != table) {
      table = key.substr(0, dot);
      toml += "[" + table + "]\n";
    }
    toml += key.substr(dot + 1) + " = \"\"\n";
  }
  util::ConfigStore store;
  ASSERT_THAT(store.LoadToml(toml), IsOk());
  Result<Settings> read = ReadSettings(store);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->server.addr, "");       // the listener's ":80"
  EXPECT_EQ(read->redis_cache.addr, "");  // the client's localhost:6379
  EXPECT_EQ(read->redis_cache.db, 0);
  EXPECT_EQ(read->server.values, server::ServerSettings().values);
  EXPECT_EQ(read->server["max_memo_memory"], 64 << 20);  // the default, not 0's "no memo"
}

// The keys that ReadSettings reads do not depend on the values, so that a
// reader over an empty store (KeysOfSettings) learns them all.
TEST(ReadSettings, KeysOfSettingsAreTheKeysRead) {
  util::ConfigStore tmpl;
  ASSERT_THAT(tmpl.LoadToml(ReadSource("config/mall.toml.in")), IsOk());
  util::SettingsReader in(tmpl);
  (void)ReadSettings(in);
  EXPECT_EQ(KeysOfSettings(), in.KeysRead());
  const std::vector<std::string> template_keys = tmpl.Keys();
  EXPECT_EQ(KeysOfSettings(), std::set<std::string>(template_keys.begin(), template_keys.end()))
      << "the template names every key read, and no other";
}

TEST(ReadSettings, ZeroKeepsItsMeaningAndValuesBeyondABoundTakeIt) {
  util::ConfigStore store;
  ASSERT_THAT(store.LoadToml("[server]\nidle_timeout = 0\nmax_memo_memory = 0\n"
                             "max_running_requests = 0\nmax_header_fields = 10000000000\n"
                             "write_timeout = 999999999999\n"),
              IsOk());
  Result<Settings> read = ReadSettings(store);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->server["idle_timeout"], 120);        // 0: the default
  EXPECT_EQ(read->server["max_memo_memory"], 0);       // 0: no memo
  EXPECT_EQ(read->server["max_running_requests"], 0);  // 0: the service's choice
  EXPECT_EQ(read->server["max_header_fields"], 0xffffffff);
  EXPECT_EQ(read->server["write_timeout"], 30 * 24 * 3600);
}

TEST(ReadSettings, EveryValueThatDoesNotReadIsNamedAtOnce) {
  util::ConfigStore store;
  ASSERT_THAT(store.LoadToml("[redis_cache]\ndb = \"x\"\n[server]\nidle_timeout = \"1m\"\n"
                             "max_memo_memory = \"64MiB\"\n"),
              IsOk());
  EXPECT_THAT(ReadSettings(store),
              HasErrorText("redis_cache.db: \"x\" is not a database number (0 to 2147483647)\n"
                           "server.idle_timeout: \"1m\" is not a whole number of seconds (0 or "
                           "more)\n"
                           "server.max_memo_memory: \"64MiB\" is not a whole number of bytes (0 "
                           "or more)"));
}

// The example configuration is the template that every mall.toml is written
// from: a key the settings read and the template lacks would be missing from
// every configuration the scripts and tests write.
TEST(ReadSettings, TheConfigurationTemplateNamesEveryKeyRead) {
  const std::string text = ReadSource("config/mall.toml.in");
  ASSERT_FALSE(text.empty());
  util::ConfigStore store;
  ASSERT_THAT(store.LoadToml(text), IsOk()) << "the template is not valid TOML";
  std::set<std::string> read;
  store.LogReadsForTest(&read);
  // The template's placeholders are no addresses: only the keys count here.
  (void)ReadSettings(store);
  store.LogReadsForTest(nullptr);
  ASSERT_GT(read.size(), 1u);
  for (const std::string& key : read) {
    EXPECT_TRUE(store.Has(key)) << "config/mall.toml.in lacks " << key;
  }
}

// The template's keys go in the byte order of their dotted names, as its
// header says, so that a reader finds a key where the order puts it: a key
// out of place is named with the one before it.
TEST(ReadSettings, TheTemplatesKeysAreInTheByteOrderOfTheirNames) {
  const std::string text = ReadSource("config/mall.toml.in");
  util::ConfigStore tmpl;
  ASSERT_THAT(tmpl.LoadToml(text), IsOk());
  // The keys in the order of the lines: "[table]" heads, "name = value" keys.
  std::vector<std::string> in_file;
  std::string table;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      table = line.substr(1, line.find(']') - 1);
    } else if (const size_t eq = line.find(" = "); eq != std::string::npos) {
      in_file.push_back(table + "." + line.substr(0, eq));
    }
  }
  const std::vector<std::string> keys = tmpl.Keys();
  EXPECT_EQ(std::set<std::string>(in_file.begin(), in_file.end()),
            std::set<std::string>(keys.begin(), keys.end()))
      << "the lines read as keys are the template's keys";
  for (size_t i = 1; i < in_file.size(); ++i) {
    EXPECT_LT(in_file[i - 1], in_file[i]) << in_file[i] << " stands after " << in_file[i - 1];
  }
}

// A server key's default as README.md's table of keys states it.
std::string ReadmeDefault(const util::LimitRow<server::ServiceLimits>& key) {
  using util::kKiB;
  using util::kMiB;
  const int64_t v = key.Default();
  switch (key.unit) {
    case util::KeyUnit::kBytes:
      if (v != 0 && v % kMiB == 0) return std::to_string(v / kMiB) + " MiB";
      if (v != 0 && v % kKiB == 0) return std::to_string(v / kKiB) + " KiB";
      return std::to_string(v) + " bytes";
    case util::KeyUnit::kSeconds:
      return std::to_string(v) + " s";
    case util::KeyUnit::kCount:
      break;
  }
  return std::to_string(v);
}

// The server keys' rows give their defaults (their members' initialisers);
// the template and the README state the same ones, so that neither
// overrides nor misstates them.
TEST(ReadSettings, TheTemplateAndTheReadmeStateEachServerKeysDefault) {
  util::ConfigStore tmpl;
  ASSERT_THAT(tmpl.LoadToml(ReadSource("config/mall.toml.in")), IsOk());
  // The README's rows: | `server.<name>` | type | default | 0 means | what it sets |
  std::map<std::string, std::vector<std::string>> readme;
  std::istringstream lines(ReadSource("README.md"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| `server.")) continue;
    std::vector<std::string> cells;
    std::istringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) {
      const size_t first = cell.find_first_not_of(' ');
      const size_t last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    readme[cells[0]] = cells;
  }
  for (const auto& key : server::kServerKeys) {
    const std::string name = "server." + std::string(key.name);
    SCOPED_TRACE(name);
    EXPECT_EQ(tmpl.GetString(name), std::to_string(key.Default()))
        << "config/mall.toml.in must state the default of the key's member";
    auto it = readme.find("`" + name + "`");
    ASSERT_NE(it, readme.end()) << "README.md's table of keys lacks " << name;
    ASSERT_GE(it->second.size(), 4u);
    EXPECT_EQ(it->second[2], ReadmeDefault(key)) << "README.md's default";
    if (key.zero == util::KeyZero::kDefault) {
      EXPECT_EQ(it->second[3], "the default") << "README.md's meaning of 0";
    }
  }
}

}  // namespace
}  // namespace mallsvc::deps
