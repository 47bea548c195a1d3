#include "util/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/matchers.h"
#include "testing/scoped_env.h"
#include "util/strings/ascii.h"

namespace mallsvc::util {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;

TEST(ConfigStore, AnEmptyValueIsAMissingOneInTheFileAsInTheEnvironment) {
  ConfigStore store;
  ASSERT_THAT(store.LoadToml("[a]\nempty = \"\"\nfull = \"x\"\nover = \"y\"\n"), IsOk());
  testenv::ScopedEnv env;
  env.Set("A.OVER", "");  // empty: the file's value stays
  env.Set("A.EMPTY", "");
  EXPECT_EQ(store.Find("a.empty").from, ConfigStore::Value::From::kNowhere);
  EXPECT_EQ(store.Find("a.full").from, ConfigStore::Value::From::kFile);
  EXPECT_EQ(store.Find("a.over").text, "y");
  EXPECT_TRUE(store.Has("a.empty"));  // the file gives it, empty
  EXPECT_EQ(store.Keys(), (std::vector<std::string>{"a.empty", "a.full", "a.over"}));
}

// The environment gives a key by a variable named as an override is, in
// capitals; other variables are none of the store's.
TEST(ConfigStore, EnvironmentKeysAreTheVariablesNamedAsOverrides) {
  struct Case {
    std::string name;
    std::string value;
    bool key;  // EnvironmentKeys gives the name in lower case
  };
  const Case cases[] = {
      {"SERVER.IDLE_TIMOUT", "5", true},
      {"ZZ_SECTION.SUB.MAX-2", "x", true},
      {"SERVER.UNSET_EMPTY", "", false},  // empty: as if missing
      {"ZZ_NO_POINT", "5", false},
      {"Server.Idle_Timeout", "5", false},  // an override is named in capitals only
      {"zz.lower", "5", false},
      {"ZZ..GAP", "5", false},
      {".ZZ", "5", false},
      {"ZZ.", "5", false},
      {"ZZ.A B", "5", false},
      {"ZZ.A:B", "5", false},
  };
  testenv::ScopedEnv env;
  for (const Case& c : cases) env.Set(c.name, c.value);
  const std::vector<std::string> keys = ConfigStore::EnvironmentKeys();
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lower = strings::ToLower(c.name);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), lower), c.key ? 1 : 0);
  }
  for (const std::string& key : keys) {
    EXPECT_NE(key.find('.'), std::string::npos) << key;
    EXPECT_EQ(key, strings::ToLower(key));
  }
}

TEST(ConfigStore, KeysAreTheDocumentsInLowerCase) {
  ConfigStore store;
  ASSERT_THAT(store.LoadToml("Top = 1\n[B]\nX.y = 2\n[b.Z]\nw = [1]\n"), IsOk());
  EXPECT_EQ(store.Keys(), (std::vector<std::string>{"b.x.y", "b.z.w", "top"}));
}

// A TOML error names its line and what is wrong, and never quotes nor
// measures a line's text, which may hold a secret: toml++'s description
// stands only when it quotes nothing ("encountered end-of-file"), else the
// kind of thing it was parsing, or nothing. The secrets below are made of
// bytes that no error text holds, so that no byte of them may show.
TEST(ConfigStore, ATomlErrorNamesItsLineAndQuotesNothingOfIt) {
  auto left_out = [](int line, const std::string& kind) {
    return "While parsing config: line " + std::to_string(line) + ": " +
           (kind.empty() ? "not valid TOML" : "Error while parsing " + kind) +
           "; what the parser saw is left out, as it may be a secret";
  };
  struct Case {
    std::string name;
    std::string toml;
    std::string secret;  // on the broken line
    std::string want;
  };
  const std::vector<Case> cases = {
      {"unquoted", "[auth]\ntoken_key = Q@J~Z\n", "Q@J~Z",
       "While parsing config: line 2: Error while parsing value: could not determine value type"},
      {"half-quoted", "[auth]\ntoken_key = \"Q@J~Z\n", "Q@J~Z", left_out(2, "string")},
      {"half-quoted at the end", "[redis_cache]\npw = \"Q@J~Z", "Q@J~Z",
       "While parsing config: line 2: Error while parsing string: encountered end-of-file"},
      {"half-quoted literal", "[auth]\ntoken_key = 'Q@J~Z\n", "Q@J~Z",
       left_out(2, "literal string")},
      {"a bad escape", "[redis_cache]\npw = \"Q@J\\%Z\"\n", "Q@J\\%Z", left_out(2, "string")},
      {"a control byte", "[redis_cache]\npw = \"Q@J\x01Z\"\n", "Q@J\x01Z", left_out(2, "string")},
      {"not UTF-8", "[redis_cache]\npw = \"Q@J\xffZ\"\n", "Q@J\xffZ", left_out(2, "")},
      {"like a boolean", "[auth]\ntoken_key = TQ@J\n", "TQ@J", left_out(2, "boolean")},
      {"a number too large", "[auth]\nverify_salt = 1234567890123456789013\n",
       "1234567890123456789013", left_out(2, "decimal integer")},
      {"a month out of range", "[auth]\nverify_salt = 2024-13-01\n", "2024-13-01",
       left_out(2, "date")},
      {"a duplicate key", "[auth]\ntoken_key = \"Q@J~Z\"\ntoken_key = \"Q@J~Z\"\n", "Q@J~Z",
       left_out(3, "key-value pair")},
      // toml++ gives the line of the table's first header.
      {"a table twice", "[Q@J]\n[Q@J]\n", "Q@J", left_out(1, "table header")},
      {"an inline table", "auth = { token_key = Q@J~Z }\n", "Q@J~Z",
       "While parsing config: line 1: Error while parsing value: could not determine value type"},
      {"a multi-line string", "[auth]\ntoken_key = \"\"\"Q@J\n~Z\\%\"\"\"\n", "~Z\\%",
       left_out(3, "string")},
      {"a multi-line array", "[readonly_db_zorvan]\ndsn = [\n  \"Q@J\",\n  ~Z\n]\n", "~Z",
       "While parsing config: line 4: Error while parsing value: could not determine value type"},
      {"CRLF", "[auth]\r\ntoken_key = Q@J~Z\r\n", "Q@J~Z",
       "While parsing config: line 2: Error while parsing value: could not determine value type"},
      {"no equals sign", "[auth]\ntoken_key Q@J~Z\n", "Q@J~Z", left_out(2, "key-value pair")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigStore store;
    store.SetForTest({{"kept", "x"}});
    const Error err = store.LoadToml(c.toml);
    EXPECT_THAT(err, HasErrorText(c.want));
    const std::string& text = err.Text();
    const size_t what = text.find(": ", text.find("line "));
    ASSERT_NE(what, std::string::npos) << text;
    EXPECT_EQ(text.find_first_of(c.secret, what), std::string::npos) << text;
    EXPECT_EQ(text.find("column"), std::string::npos);
    EXPECT_EQ(store.GetString("kept"), "x");  // the store is unchanged
  }
}

}  // namespace
}  // namespace mallsvc::util
