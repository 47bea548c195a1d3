#include "util/config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testing/matchers.h"
#include "testing/scoped_env.h"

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

TEST(ConfigStore, KeysAreTheDocumentsInLowerCase) {
  ConfigStore store;
  ASSERT_THAT(store.LoadToml("Top = 1\n[B]\nX.y = 2\n[b.Z]\nw = [1]\n"), IsOk());
  EXPECT_EQ(store.Keys(), (std::vector<std::string>{"b.x.y", "b.z.w", "top"}));
}

// A TOML error on a line that may hold a secret leaves the parser's message
// out, since it may quote the line's text ("saw 'T'", "'1234...' is not
// representable"); on any other line it is kept. The secret values below
// hold "k3y", which must never show.
TEST(ConfigStore, ATomlErrorNeverQuotesALineThatMayHoldASecret) {
  const std::set<std::string> secrets = {"auth.token_key", "auth.verify_salt", "redis_cache.pw",
                                         "readonly_db_zorvan.dsn"};
  auto hidden = [](const std::string& key, int line, int column) {
    return "While parsing config: the value of " + key +
           " is not valid TOML; its text is left out, as a secret's (line " + std::to_string(line) +
           ", column " + std::to_string(column) + ")";
  };
  struct Case {
    std::string name;
    std::string toml;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"unquoted", "[auth]\ntoken_key = Tk3y\n", hidden("auth.token_key", 2, 13)},
      {"a number too large", "[auth]\nverify_salt = 1234567890123456789013\n",
       hidden("auth.verify_salt", 2, 37)},
      {"a bad escape", "[redis_cache]\npw = \"k3y\\q\"\n", hidden("redis_cache.pw", 2, 11)},
      {"unterminated", "[redis_cache]\npw = \"k3y\n", hidden("redis_cache.pw", 2, 10)},
      {"dotted key", "auth.token_key = Tk3y\n", hidden("auth.token_key", 1, 18)},
      {"inline table", "auth = { token_key = Tk3y }\n", hidden("auth", 1, 22)},
      {"misspelled table", "[auht]\ntoken_key = Tk3y\n", hidden("auht.token_key", 2, 13)},
      {"quoted key", "[auth]\n\"token_key\" = Tk3y\n", hidden("auth.token_key", 2, 15)},
      {"letter case", "[AUTH]\nToken_Key = Tk3y\n", hidden("auth.token_key", 2, 13)},
      {"no equals sign", "[auth]\ntoken_key Tk3y\n", hidden("auth.token_key", 2, 11)},
      {"CRLF", "[auth]\r\ntoken_key = Tk3y\r\n", hidden("auth.token_key", 2, 13)},
      {"below a secret", "[auth.token_key]\nx = Tk3y\n", hidden("auth.token_key.x", 2, 5)},
      {"multi-line string", "[auth]\ntoken_key = \"\"\"abc\nde\\qk3y\"\"\"\n",
       hidden("auth.token_key", 3, 4)},
      {"multi-line literal string then a bad line", "[auth]\ntoken_key = '''abc\n# k3y\n'''x\n",
       hidden("auth.token_key", 4, 4)},
      {"multi-line array", "[readonly_db_zorvan]\ndsn = [\n  \"a\",\n  Tk3y\n]\n",
       hidden("readonly_db_zorvan.dsn", 4, 3)},
      // Lines of no secret keep the parser's message.
      {"another key", "[server]\nidle_timeout = 10s\n",
       "While parsing config: Error while parsing decimal integer: expected digit, saw 's' "
       "(line 2, column 18)"},
      {"a key after a secret", "[auth]\ntoken_key = \"k3y\"\nbroken = Tx\n",
       "While parsing config: Error while parsing boolean: expected 'true', saw 'T' (line 3, "
       "column 10)"},
      {"a header after a multi-line secret", "[auth]\ntoken_key = \"\"\"k3y\n\"\"\"\n[server\n",
       "While parsing config: Error while parsing table header: expected ']', saw '\\n' (line "
       "4, column 8)"},
      {"a name that only starts like one", "[server]\npw_hint = Tx\n",
       "While parsing config: Error while parsing boolean: expected 'true', saw 'T' (line 2, "
       "column 11)"},
      {"a commented-out secret before", "# pw = x\n[a]\nb = Tx\n",
       "While parsing config: Error while parsing boolean: expected 'true', saw 'T' (line 3, "
       "column 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigStore store;
    const Error err = store.LoadToml(c.toml, secrets);
    EXPECT_THAT(err, HasErrorText(c.want));
    EXPECT_EQ(err.Text().find("k3y"), std::string::npos);
  }
  // Without the secrets, the same line is quoted.
  ConfigStore store;
  EXPECT_THAT(
      store.LoadToml("[auth]\ntoken_key = Tk3y\n"),
      HasErrorText("While parsing config: Error while parsing boolean: expected 'true', saw "
                   "'T' (line 2, column 13)"));
}

}  // namespace
}  // namespace mallsvc::util
