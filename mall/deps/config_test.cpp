/*
 * Tests the two steps of loading, file search with parsing and reading with warnings, on temporary
 * directories and local stores, so the process-wide store stays out of it. The log threshold and
 * the environment variables are still global, so the tests that load successfully or set variables
 * hold a `Restore`. Expected log lines are compared in full through a capture, which must exist
 * before the call under test.
 */
#include "mall/deps/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "util/log.h"

namespace mallsvc::deps {
namespace {

using testenv::IsOk;

namespace fs = std::filesystem;

using testenv::HasErrorText;
using testenv::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Restores the log threshold and the environment variables set after a test.
class Restore {
 public:
  // Remembers the threshold at construction, so the object has to be made before a test changes
  // the level.
  Restore() : level_(log::GetLevel()) {}
  ~Restore() { log::SetLevel(level_); }
  // Variables go through this object so that they end with the test; one set directly would
  // override the files of later tests.
  void SetEnv(const std::string& name, const std::string& value) { env_.Set(name, value); }

 private:
  log::Level level_;
  // Destroyed after the destructor body has put the level back, which ends the overrides.
  testenv::ScopedEnv env_;
};

// Each case writes several candidates, and the winner is told by its content. Files named .json or
// .yaml hold TOML here, which shows that the extension only takes part in the search.
TEST(LoadConfig, SearchesExtensionsInOrderAndParsesTomlWhateverTheExtension) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // each file sets `which` to its own name
    std::string want;
  };
  std::vector<Case> cases = {
      {"toml alone", {"mall.toml"}, "mall.toml"},
      {"json before toml", {"mall.toml", "mall.json"}, "mall.json"},
      {"yaml before yml", {"mall.yml", "mall.yaml"}, "mall.yaml"},
      {"properties before props and prop",
       {"mall.prop", "mall.props", "mall.properties"},
       "mall.properties"},
      {"hcl before tfvars", {"mall.tfvars", "mall.hcl"}, "mall.hcl"},
      {"dotenv before env before ini", {"mall.ini", "mall.env", "mall.dotenv"}, "mall.dotenv"},
      {"any extension before the bare name", {"mall", "mall.ini"}, "mall.ini"},
      {"bare name last", {"mall", "mall.txt", "other.toml"}, "mall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew in each round, because every successful load sets the global threshold.
    Restore restore;
    TempDir dir("mall_config");
    // The content is the file's own name, so `which` tells exactly which candidate was loaded.
    for (const std::string& f : c.files) dir.Write(f, "which = \"" + f + "\"\n");
    util::ConfigStore store;
    Error err = LoadConfigFrom(dir.path(), store);
    ASSERT_THAT(err, IsOk());
    EXPECT_EQ(store.GetString("which"), c.want);
  }
}

TEST(LoadConfig, SkipsCandidatesThatAreNotRegularFiles) {
  Restore restore;
  TempDir dir("mall_config");
  // A directory with the name of the first candidate: the search has to pass over it and reach
  // mall.toml instead of failing to open it.
  fs::create_directory(dir.path() / "mall.json");
  dir.Write("mall.toml", "which = \"toml\"\n");
  util::ConfigStore store;
  ASSERT_THAT(LoadConfigFrom(dir.path(), store), IsOk());
  EXPECT_EQ(store.GetString("which"), "toml");
}

// Each case must fail with its cause in the text and without side effects. The last one shows that
// there is no fallback: once mall.json is chosen, its error stands although mall.toml would load.
TEST(LoadConfig, FailuresNameTheCauseAndLeaveTheStoreAlone) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    // The first part must begin the error text; every part, the first included, must occur in it.
    std::vector<std::string> want_parts;
  };
  std::vector<Case> cases = {
      {"no file", {{"other.toml", "a = 1"}}, {"LoadConfig: ", "\"mall\""}},
      {"not TOML", {{"mall.toml", "[server\naddr = 1"}}, {"LoadConfig: While parsing config: "}},
      {"JSON text in mall.json",
       {{"mall.json", "{\"a\": 1}"}},
       {"LoadConfig: While parsing config: "}},
      {"broken first candidate wins over a good later one",
       {{"mall.json", "= 1"}, {"mall.toml", "a = 1"}},
       {"LoadConfig: While parsing config: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restore restore;
    // A level that the load would not leave in place: without a `logging.level` a successful load
    // sets debug, so the check below notices any change.
    log::SetLevel(log::Level::kOk);
    TempDir dir("mall_config");
    for (const auto& [name, text] : c.files) dir.Write(name, text);
    util::ConfigStore store;
    // A key from before the load, to show that a failed load does not clear or replace what the
    // store held.
    store.SetForTest({{"kept", "yes"}});
    Error err = LoadConfigFrom(dir.path(), store);
    EXPECT_THAT(err, HasErrorText(StartsWith(c.want_parts[0])));
    for (const std::string& part : c.want_parts) EXPECT_THAT(err, HasErrorText(HasSubstr(part)));
    EXPECT_EQ(store.GetString("kept"), "yes");
    EXPECT_EQ(log::GetLevel(), log::Level::kOk);
  }
  // The text of a missing file names the directory searched.
  TempDir dir("mall_config");
  util::ConfigStore store;
  // Temporary directories have names of their own, so finding the path proves that the text names
  // the directory given.
  EXPECT_NE(LoadConfigFrom(dir.path(), store).Text().find(dir.path().string()), std::string::npos);
}

// The four words are compared exactly, as documented: any other value sets
// debug, and one that is not empty is named in a WARN line ("INFO" or
// "warning" was surely meant as another level).
TEST(LoadConfig, LoggingLevelSetsTheThreshold) {
  // A case combines file content with an optional override, which wins when both are given: "info"
  // in the file and "error" in the variable give the error level.
  struct Case {
    std::string file;  // mall.toml content
    std::string env;   // LOGGING.LEVEL, "" = unset
    log::Level want;
    std::string warning;  // the WARN line's value and source; "" for none
  };
  // Beyond the four words, the rows cover a blank inside the quotes, a number (5 is read as the
  // text "5"), an empty or absent level, which gives debug without a warning, and keys in other
  // letter case or in dotted form.
  std::vector<Case> cases = {
      {"[logging]\nlevel = \"info\"\n", "", log::Level::kInfo, ""},
      {"[logging]\nlevel = \"warn\"\n", "", log::Level::kWarn, ""},
      {"[logging]\nlevel = \"error\"\n", "", log::Level::kErr, ""},
      {"[logging]\nlevel = \"debug\"\n", "", log::Level::kDebug, ""},
      {"[logging]\nlevel = \"INFO\"\n", "", log::Level::kDebug, "\"INFO\""},
      {"[logging]\nlevel = \"warning\"\n", "", log::Level::kDebug, "\"warning\""},
      {"[logging]\nlevel = \"trace\"\n", "", log::Level::kDebug, "\"trace\""},
      {"[logging]\nlevel = \" info\"\n", "", log::Level::kDebug, "\" info\""},
      {"[logging]\nlevel = 5\n", "", log::Level::kDebug, "\"5\""},
      {"[logging]\nlevel = \"\"\n", "", log::Level::kDebug, ""},
      {"", "", log::Level::kDebug, ""},
      {"[Logging]\nLEVEL = \"warn\"\n", "", log::Level::kWarn, ""},
      {"logging.level = \"info\"\n", "", log::Level::kInfo, ""},
      {"[logging]\nlevel = \"info\"\n", "error", log::Level::kErr, ""},
      {"", "warn", log::Level::kWarn, ""},
      {"[logging]\nlevel = \"info\"\n", "Error", log::Level::kDebug,
       "\"Error\" is not one of \"debug\", \"info\", \"warn\" and \"error\" (letter case counts), "
       "so the level is debug; from the environment variable LOGGING.LEVEL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " / env " + c.env);
    Restore restore;
    // No case expects this level, so a load that forgot to set the threshold would fail every row.
    log::SetLevel(log::Level::kFatal);
    if (!c.env.empty()) restore.SetEnv("LOGGING.LEVEL", c.env);
    TempDir dir("mall_config");
    dir.Write("mall.toml", c.file);
    util::ConfigStore store;
    testenv::LogCapture log;
    ASSERT_THAT(LoadConfigFrom(dir.path(), store), IsOk());
    EXPECT_EQ(log::GetLevel(), c.want);
    // `warning` has three forms: empty for no line, a full text that contains " is not ", or just
    // the quoted value, to which the common ending is added below.
    if (c.warning.empty()) {
      EXPECT_THAT(log.Messages("WARN"), IsEmpty());
    } else if (c.warning.find(" is not ") != std::string::npos) {
      EXPECT_THAT(log.Messages("WARN"), ElementsAre("LoadConfig: logging.level: " + c.warning));
    } else {
      EXPECT_THAT(log.Messages("WARN"),
                  ElementsAre("LoadConfig: logging.level: " + c.warning +
                              " is not one of \"debug\", \"info\", \"warn\" and \"error\" "
                              "(letter case counts), so the level is debug"));
    }
  }
}

// A key of the file that no setting reads is named, with the nearest key
// that one does; a misspelled key is so no longer ignored in silence.
TEST(LoadConfig, KeysThatNoSettingReadsAreNamedWithTheNearestKey) {
  // Restores the level that the next line changes; debug is needed so that WARN lines are not held
  // back.
  Restore restore;
  log::SetLevel(log::Level::kDebug);
  util::ConfigStore store;
  // "[Server]" and "[server]" are the same section, since keys ignore letter case, so the three
  // unknown keys are redis.addr, server.idle_timout and server.level.
  ASSERT_THAT(store.LoadToml("[Server]\nIdle_Timout = 90\nlevel = \"info\"\n"
                             "[redis]\naddr = \"127.0.0.1:6379\"\n[server]\naddr = \":8080\"\n"),
              IsOk());
  testenv::LogCapture log;
  Result<Settings> read = ReadLoadedSettings(store);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->server["idle_timeout"], 120);  // the default: the key is not it
  // The lines come sorted by key, not in file order: redis.addr is first although its section is
  // second. The nearest key may lie in another section, as logging.level does for server.level.
  EXPECT_THAT(
      log.Messages("WARN"),
      ElementsAre("LoadConfig: unknown key \"redis.addr\" ignored; the nearest known key: "
                  "redis_cache.addr",
                  "LoadConfig: unknown key \"server.idle_timout\" ignored; the nearest "
                  "known key: server.idle_timeout",
                  "LoadConfig: unknown key \"server.level\" ignored; the nearest known key: "
                  "logging.level"));
  // A key that does not read is still named, and the settings still fail.
  log.Clear();
  // Loading again replaces the earlier content: the unknown keys of the first text are not named a
  // second time. This text has one misspelled key and one value of the wrong type.
  ASSERT_THAT(store.LoadToml("[server]\nmax_memo_memry = 1\nidle_timeout = \"1m\"\n"), IsOk());
  // The error concerns only the value that does not read; the misspelled key is a warning and does
  // not by itself make the settings fail.
  EXPECT_THAT(
      ReadLoadedSettings(store),
      HasErrorText("server.idle_timeout: \"1m\" is not a whole number of seconds (0 or more)"));
  // Checked after the failed read, which shows that the warnings are logged even when no settings
  // are returned.
  EXPECT_THAT(log.Messages("WARN"),
              ElementsAre("LoadConfig: unknown key \"server.max_memo_memry\" ignored; the nearest "
                          "known key: server.max_memo_memory"));
}

// An environment override that no setting reads is named as a key of the
// file is, with its variable; an override read and other variables are not.
TEST(LoadConfig, OverridesThatNoSettingReadsAreNamedWithTheNearestKey) {
  Restore restore;
  log::SetLevel(log::Level::kDebug);
  // Three variables for three outcomes: a misspelled key that is named, a key that is read, and a
  // name that belongs to no setting and stays unmentioned.
  restore.SetEnv("SERVER.IDLE_TIMOUT", "5");
  restore.SetEnv("SERVER.IDLE_TIMEOUT", "7");
  restore.SetEnv("ZZ_MALL_UNRELATED", "5");
  util::ConfigStore store;
  ASSERT_THAT(store.LoadToml("[server]\naddr = \":8080\"\n"), IsOk());
  testenv::LogCapture log;
  Result<Settings> read = ReadLoadedSettings(store);
  ASSERT_THAT(read, IsOk());
  // The value comes from the override alone, as the file gives no timeout and the default would be
  // 120.
  EXPECT_EQ(read->server["idle_timeout"], 7);
  // Exactly one line is expected, so a warning for the override that was read, or for the
  // unrelated variable, would fail here too.
  EXPECT_THAT(log.Messages("WARN"),
              ElementsAre("LoadConfig: unknown key \"server.idle_timout\" ignored; the nearest "
                          "known key: server.idle_timeout; from the environment variable "
                          "SERVER.IDLE_TIMOUT"));
}

// The file's TOML error names the line and quotes nothing of it, be it a
// secret's line or another's.
TEST(LoadConfig, ATomlErrorNamesTheLineAndQuotesNothingOfIt) {
  struct Case {
    std::string toml;
    std::string want;
  };
  // The values are wrong in different ways: an integer beyond 64 bits and texts without quotes. An
  // unquoted word that starts with "T" is taken for a boolean, hence the wording of the last two
  // errors.
  const Case cases[] = {
      {"[auth]\nverify_salt = 1234567890123456789013\n",
       "LoadConfig: While parsing config: line 2: Error while parsing decimal integer; what the "
       "parser saw is left out, as it may be a secret"},
      {"[readonly_db_config]\ndsn = mall:p4ss@tcp(db:3306)/config\n",
       "LoadConfig: While parsing config: line 2: Error while parsing value: could not determine "
       "value type"},
      {"[redis_cache]\npw = Tp4ss\n",
       "LoadConfig: While parsing config: line 2: Error while parsing boolean; what the parser "
       "saw is left out, as it may be a secret"},
      {"[image]\nimage_domain = Tp4ss\n",
       "LoadConfig: While parsing config: line 2: Error while parsing boolean; what the parser "
       "saw is left out, as it may be a secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    Restore restore;
    TempDir dir("mall_config");
    dir.Write("mall.toml", c.toml);
    util::ConfigStore store;
    // The whole text is compared and not just a part, so an error that also quoted the value would
    // not match.
    EXPECT_THAT(LoadConfigFrom(dir.path(), store), HasErrorText(c.want));
  }
}

// A variable that is set but empty counts as not set; otherwise the level would fall back to debug
// and the address would become empty.
TEST(LoadConfig, EmptyEnvironmentValueLeavesTheFileValue) {
  Restore restore;
  restore.SetEnv("LOGGING.LEVEL", "");
  restore.SetEnv("SERVER.ADDR", "");
  TempDir dir("mall_config");
  dir.Write("mall.toml", "[logging]\nlevel = \"warn\"\n[server]\naddr = \":8080\"\n");
  util::ConfigStore store;
  ASSERT_THAT(LoadConfigFrom(dir.path(), store), IsOk());
  EXPECT_EQ(log::GetLevel(), log::Level::kWarn);
  EXPECT_EQ(store.GetString("server.addr"), ":8080");
}

// Section and key names match in any letter case, both in the file and in the lookup, while a
// value such as the "CDN" in the address is kept as written.
TEST(LoadConfig, KeysIgnoreCaseAndValuesKeepIt) {
  Restore restore;
  TempDir dir("mall_config");
  dir.Write("mall.toml",
            "[Image]\nImage_Domain = \"https://CDN.example/\"\n[redis_cache]\ndb = 3\n");
  util::ConfigStore store;
  ASSERT_THAT(LoadConfigFrom(dir.path(), store), IsOk());
  EXPECT_EQ(store.GetString("image.image_domain"), "https://CDN.example/");
  EXPECT_EQ(store.GetString("IMAGE.IMAGE_DOMAIN"), "https://CDN.example/");
  // The same integer is read twice: as the number 3 through the typed settings, and below as the
  // text "3" through the store.
  EXPECT_EQ(ReadSettings(store)->redis_cache.db, 3);
  EXPECT_EQ(store.GetString("redis_cache.db"), "3");
}

}  // namespace
}  // namespace mallsvc::deps
