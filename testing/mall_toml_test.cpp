/*
 * Checks the configuration writer end to end: WriteMallToml runs the script on a file in a
 * temporary directory, and util::ConfigStore parses the result, so values are compared as a reader
 * of the configuration sees them. With supplies the required names, letting each case state just
 * what it changes. Refused input must give status 2 and leave no file. The last test goes through
 * MallToml, which adds the test servers and secrets.
 */
#include "testing/mall_toml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "testing/matchers.h"
#include "testing/temp_dir.h"
#include "util/config.h"

namespace mallsvc::testenv {
namespace {

// The names the writer demands: leaving out any of the three is refused with status 2, as the
// refusal cases below show.
const std::map<std::string, std::string> kRequired = {
    {"mysql", "u:p@tcp(127.0.0.1:1)"}, {"token_key", "k"}, {"verify_salt", "s"}};

std::map<std::string, std::string> With(std::map<std::string, std::string> more) {
  std::map<std::string, std::string> all = kRequired;
  // Assignment rather than insert, so a case can replace a required value, as the token_key cases
  // do.
  for (auto& [name, value] : more) all[name] = value;
  return all;
}

util::ConfigStore Load(const std::filesystem::path& file) {
  std::ostringstream text;
  text << std::ifstream(file).rdbuf();
  util::ConfigStore store;
  // A parse failure is reported with the whole text, yet the store is still returned and the
  // caller goes on.
  EXPECT_THAT(store.LoadToml(text.str()), IsOk()) << text.str();
  return store;
}

TEST(WriteMallToml, FillsValuesAndExamplesOwnerOnly) {
  TempDir dir("mall_toml");
  const auto file = dir.path() / "mall.toml";
  dir.Write("mall.toml", "old");
  // Starting from an existing file open to everybody shows that the writer replaces both the old
  // text and the old mode.
  std::filesystem::permissions(file, std::filesystem::perms::all);
  ASSERT_EQ(WriteMallToml(file.string(), With({{"level", "error"}, {"image_domain", ""}})), 0);

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const util::ConfigStore store = Load(file);
  struct Case {
    const char* key;
    const char* want;
  };
  const Case kCases[] = {
      {"auth.token_key", "k"},
      {"auth.verify_salt", "s"},
      {"logging.level", "error"},                                      // given over the example
      {"image.image_domain", ""},                                      // given empty
      {"image.image_proxy_domain", "https://img-proxy.example.com/"},  // the example
      {"redis_cache.pw", ""},
      {"readonly_db_config.dsn",
       "u:p@tcp(127.0.0.1:1)/config?timeout=3s&readTimeout=10s&writeTimeout=10s"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    // Checked apart from the value, so that an expected "" stands for a key that was written.
    EXPECT_TRUE(store.Has(c.key));
    EXPECT_EQ(store.GetString(c.key), c.want);
  }
}

TEST(WriteMallToml, ValuesStayTextWhateverTheyHold) {
  // Characters special to TOML (quote, backslash, #), to the template ({{...}}) or to sed-like
  // replacement text (& and \&), plus non-ASCII text. Each must come back unchanged, except the
  // one with a line feed.
  const std::string kValues[] = {"a\"b",      "back\\slash", "{{level}}", "{{token_key|x}}",
                                 "a & b \\&", "\"\n",        "ünï €",     "# not a comment"};
  for (const std::string& value : kValues) {
    SCOPED_TRACE(value);
    TempDir dir("mall_toml");
    const auto file = dir.path() / "mall.toml";
    const int status = WriteMallToml(file.string(), With({{"token_key", value}}));
    if (value.find('\n') != std::string::npos) {
      // A control character would end the string: refused.
      EXPECT_EQ(status, 2);
      EXPECT_FALSE(std::filesystem::exists(file));
      continue;
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Load(file).GetString("auth.token_key"), value);
  }
}

TEST(WriteMallToml, RefusesMissingSecretsAndUnknownNames) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> values;
  };
  // The first three cases spell out their maps because With would fill the missing name back in.
  const Case kCases[] = {
      {"no token_key", {{"mysql", "m"}, {"verify_salt", "s"}}},
      {"no verify_salt", {{"mysql", "m"}, {"token_key", "k"}}},
      {"no mysql login", {{"token_key", "k"}, {"verify_salt", "s"}}},
      {"a name the template lacks", With({{"tokenkey", "k"}})},
      {"a name that is no name", With({{"Token-Key", "k"}})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir("mall_toml");
    const auto file = dir.path() / "mall.toml";
    EXPECT_EQ(WriteMallToml(file.string(), c.values), 2);
    // The directory is new for each case, so a file here could only come from the refused run.
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

TEST(MallToml, GivesTheTestServersAndSecrets) {
  util::ConfigStore store;
  ASSERT_THAT(store.LoadToml(MallToml({{"addr", "127.0.0.1:1"}})), IsOk());
  EXPECT_EQ(store.GetString("server.addr"), "127.0.0.1:1");
  EXPECT_EQ(store.GetString("auth.token_key"), "test-key-123");
  EXPECT_EQ(store.GetString("redis_cache.addr"), RedisAddr());
  EXPECT_EQ(store.GetString("master_db_zorvan.dsn"), MysqlDsn("zorvan"));
  // Empty because MallToml itself passes image_domain as "", which replaces the template's
  // example.
  EXPECT_EQ(store.GetString("image.image_domain"), "");
}

}  // namespace
}  // namespace mallsvc::testenv
