/*
 * Checks ParseWhole on a table of texts, then SettingsReader on small TOML documents with
 * environment overrides laid over them. A fixture test loads its document, sets its variables if
 * it has any, reads keys, and then asks Done, KeysRead or UnreadKeys, which answer for the reads
 * made so far. A value that does not read shows twice: as nullopt or "" from the read itself, and
 * as a line in the text of Done.
 */
#include "util/settings_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/matchers.h"
#include "testing/scoped_env.h"

namespace mallsvc::util {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;

// The ends of int64. With them as the range, a refusal can only come from the form of the text or
// from a number beyond int64.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(ParseWhole, TakesOnlyAnOptionalMinusAndDecimalDigitsWithinTheRange) {
  const WholeType any{.what = "n", .min = kMin, .max = kMax};
  // The narrow range refuses numbers that are well formed: 16 is one above it and -1 one below,
  // while "-0" is 0 and so lies inside.
  const WholeType small{.what = "n", .min = 0, .max = 15};
  // The text is a std::string, not a C string, so that a row can hold a NUL byte: the last one is
  // "1" and a NUL, two bytes long, and must not read as 1.
  struct Case {
    std::string text;
    WholeType type;
    std::optional<int64_t> want;
  };
  // The int64 rows stand in pairs on each side of a limit. The negative side reaches one further
  // than the positive, so 9223372036854775808 reads with a minus and not without: the digits
  // cannot simply be parsed as a positive int64 and then negated.
  const Case cases[] = {
      {"0", small, 0},
      {"15", small, 15},
      {"007", small, 7},  // decimal, never octal
      {"-0", small, 0},
      {"16", small, std::nullopt},
      {"-1", small, std::nullopt},
      {"9223372036854775807", any, kMax},
      {"-9223372036854775808", any, kMin},
      {"9223372036854775808", any, std::nullopt},
      {"-9223372036854775809", any, std::nullopt},
      {"99999999999999999999999", any, std::nullopt},
      {"", any, std::nullopt},
      {"-", any, std::nullopt},
      {"+1", any, std::nullopt},
      {" 1", any, std::nullopt},
      {"1 ", any, std::nullopt},
      {"1\n", any, std::nullopt},
      {"10s", any, std::nullopt},
      {"64MiB", any, std::nullopt},
      {"1.5", any, std::nullopt},
      {"1.0", any, std::nullopt},
      {"1e3", any, std::nullopt},
      {"0x10", any, std::nullopt},
      {"1_000", any, std::nullopt},
      {"true", any, std::nullopt},
      {"\xd9\xa1", any, std::nullopt},  // ARABIC-INDIC DIGIT ONE
      {std::string("1\0", 2), any, std::nullopt},
  };
  for (const Case& c : cases) {
    // PrintToString escapes bytes such as the newline and the NUL, which would be lost in a plain
    // trace.
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(ParseWhole(c.text, c.type), c.want);
  }
}

// A TOML document read through the reader, in a small fixture.
class SettingsReaderTest : public ::testing::Test {
 protected:
  // ASSERT_THAT returns from the function it stands in, without a value, so this helper has to be
  // void.
  void Load(const std::string& toml) { ASSERT_THAT(store_.LoadToml(toml), IsOk()); }

  // Must stay above in_, which keeps a reference to it: members are built in this order and
  // destroyed in reverse. Through that reference the reader, built while the store is still empty,
  // sees what Load brings in later.
  ConfigStore store_;
  SettingsReader in_{store_};
  testenv::ScopedEnv env_;
};

TEST_F(SettingsReaderTest, MissingKeysAreNoErrorAndPresentOnesReadAsTheirType) {
  Load("[a]\nint = 42\ntext = \"42\"\nzero = 0\nword = \"w\"\nfloat = 1.0\n");
  // Without min and max the range is the default one of WholeType, 0 to the largest int64.
  const WholeType n{.what = "a whole number"};
  EXPECT_EQ(in_.Whole("a.int", n), 42);
  EXPECT_EQ(in_.Whole("a.text", n), 42);  // a decimal text reads as the number
  // A zero that is present comes back as 0, not as nullopt, so a caller can tell it from a missing
  // key.
  EXPECT_EQ(in_.Whole("a.zero", n), 0);
  EXPECT_EQ(in_.Whole("a.missing", n), std::nullopt);
  EXPECT_EQ(in_.Text("a.missing"), "");
  EXPECT_EQ(in_.Text("a.int"), "42");
  EXPECT_EQ(in_.Text("a.float"), "1.0");  // a fraction keeps its point
  // This check refuses whatever it is given, so the key must count as missing before the check has
  // a say; otherwise Done below would hold an error.
  EXPECT_EQ(in_.Checked("a.missing", "x", [](std::string_view) { return Error::New("no"); }), "");
  EXPECT_EQ(in_.Checked("a.word", "x", [](std::string_view) { return Error(); }), "w");
  EXPECT_THAT(in_.Done(), IsOk());
}

TEST_F(SettingsReaderTest, EveryValueThatDoesNotReadIsNamedOnALineOfItsOwn) {
  // The value of q is a, a double quote, b and a line feed once TOML has read its escapes. The
  // error text must escape it again, or the line feed would break the rule of one line for each
  // value.
  Load(
      "[a]\nsize = \"64MiB\"\nfloat = 1.0\nneg = -1\ndb = 16\nq = \"a\\\"b\\n\"\n"
      "addr = \"nowhere\"\nurl = \"redis://u:pw@cache\"\n");
  // The variable's name is the key in upper case with its dot kept. The file has no a.env, so the
  // value can come from nowhere else.
  env_.Set("A.ENV", "10s");
  const WholeType bytes{.what = "a whole number of bytes"};
  EXPECT_EQ(in_.Whole("a.size", bytes), std::nullopt);
  EXPECT_EQ(in_.Whole("A.Float", bytes), std::nullopt);  // keys named in lower case
  EXPECT_EQ(in_.Whole("a.neg", bytes), std::nullopt);
  EXPECT_EQ(in_.Whole("a.db", {.what = "a database number", .min = 0, .max = 15}), std::nullopt);
  EXPECT_EQ(in_.Whole("a.q", bytes), std::nullopt);
  EXPECT_EQ(in_.Whole("a.env", {.what = "a whole number of seconds"}), std::nullopt);
  // The text of the check's error ends up in the parentheses where Whole puts its range.
  auto no_port = [](std::string_view) { return Error::New("missing port"); };
  EXPECT_EQ(in_.Checked("a.addr", "an address", no_port), "");
  EXPECT_EQ(in_.Checked("a.url", "an address", no_port), "");
  // The lines follow the order of the reads above and are joined by line feeds, with none after
  // the last.
  EXPECT_THAT(
      in_.Done(),
      HasErrorText(
          "a.size: \"64MiB\" is not a whole number of bytes (0 or more)\n"
          "a.float: \"1.0\" is not a whole number of bytes (0 or more)\n"
          "a.neg: \"-1\" is not a whole number of bytes (0 or more)\n"
          "a.db: \"16\" is not a database number (0 to 15)\n"
          "a.q: \"a\\\"b\\n\" is not a whole number of bytes (0 or more)\n"
          "a.env: \"10s\" is not a whole number of seconds (0 or more); from the environment "
          "variable A.ENV\n"
          "a.addr: \"nowhere\" is not an address (missing port)\n"
          // A user and password are never shown.
          "a.url: \"...@cache\" is not an address (missing port)"));
}

// An empty value is a missing one: the caller's default, never an error.
TEST_F(SettingsReaderTest, AnEmptyValueInTheFileIsAMissingOne) {
  Load("[a]\nn = \"\"\naddr = \"\"\ntext = \"\"\n");
  EXPECT_EQ(in_.Whole("a.n", {.what = "a whole number"}), std::nullopt);
  EXPECT_EQ(in_.Checked("a.addr", "x", [](std::string_view) { return Error::New("no"); }), "");
  EXPECT_EQ(in_.Text("a.text"), "");
  EXPECT_THAT(in_.Done(), IsOk());
}

TEST_F(SettingsReaderTest, AnEmptyEnvironmentValueLeavesTheFileOne) {
  Load("[a]\nn = 3\nbad = \"x\"\n");
  // Three cases of an override: an empty one over the file's 3 leaves 3, "4" replaces a text that
  // would not read, and "5" gives a key that the file lacks.
  env_.Set("A.N", "");
  env_.Set("A.BAD", "4");
  env_.Set("A.NEW", "5");
  const WholeType n{.what = "a whole number"};
  EXPECT_EQ(in_.Whole("a.n", n), 3);
  EXPECT_EQ(in_.Whole("a.bad", n), 4);  // the override wins: the file's value is not read
  EXPECT_EQ(in_.Whole("a.new", n), 5);
  EXPECT_THAT(in_.Done(), IsOk());
}

TEST_F(SettingsReaderTest, SecretsReadAsTextAndAreNotedAsRead) {
  // The password is a TOML integer, and Secret still gives its decimal text.
  Load("[s]\npw = 1234\nother = \"x\"\n");
  EXPECT_EQ(in_.Secret("S.Pw"), "1234");
  EXPECT_EQ(in_.Secret("s.missing"), "");
  EXPECT_EQ(in_.Text("s.other"), "x");
  (void)in_.Whole("s.n", {.what = "n"});
  // Asking for a key is what counts, not finding it: s.missing and s.n are in the set though the
  // document has neither. S.Pw is noted in lower case.
  EXPECT_EQ(in_.KeysRead(), (std::set<std::string>{"s.missing", "s.n", "s.other", "s.pw"}));
  EXPECT_THAT(in_.Done(), IsOk());
}

// Each key of the file that no reader read, with the key read nearest to it.
TEST_F(SettingsReaderTest, UnreadKeysNameTheNearestKeyRead) {
  // Idle_Timeout is spelled in mixed case but matches the read of server.idle_timeout, so it must
  // not appear among the unread keys.
  Load(
      "[logging]\nlevel = \"info\"\nlevle = \"x\"\n"
      "[server]\naddr = \":1\"\nidle_timout = 1\nIdle_Timeout = 2\nlevel = 3\n"
      "[redis]\naddr = \"x\"\n[zzz]\nqqq = \"\"\n");
  // server.write_timeout and redis_cache.addr are not in the document, but reading them makes them
  // candidates for the nearest key.
  for (const char* key : {"logging.level", "server.addr", "server.idle_timeout",
                          "server.write_timeout", "redis_cache.addr"}) {
    (void)in_.Text(key);
  }
  struct Want {
    std::string key;
    std::string nearest;
  };
  // In byte order of the key. For zzz.qqq no key read shares the last part, so whole keys are
  // compared, and only the dot is common: server.addr costs 6 deletions and 10 insertions, 16 in
  // all, against 18 for logging.level, so the shortest key wins.
  const Want want[] = {
      {"logging.levle", "logging.level"},
      // The same name under the nearest table: "redis" is 6 characters to
      // insert or delete from "redis_cache", 7 from "server".
      {"redis.addr", "redis_cache.addr"},
      {"server.idle_timout", "server.idle_timeout"},
      {"server.level", "logging.level"},  // a name under another table
      {"zzz.qqq", "server.addr"},         // however far, an empty value too
  };
  const std::vector<UnreadKey> got = in_.UnreadKeys();
  // Fatal, because the loop below indexes both lists by the same number.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(got[i].key, want[i].key);
    EXPECT_EQ(got[i].nearest, want[i].nearest);
  }
}

// An override that no reader read is named as a key of the file is, after
// them, with its variable; one read, an empty one and other variables are not.
TEST_F(SettingsReaderTest, UnreadOverridesAreNamedWithTheirVariables) {
  Load("[server]\nidle_timout = 1\n");
  // The same misspelt key is in the file and in the environment, and is reported once for each.
  env_.Set("SERVER.IDLE_TIMOUT", "5");
  env_.Set("SERVER.ADDR", ":1");
  env_.Set("SERVER.WRITE_TIMEOUT", "");
  env_.Set("LOGGING.LEVLE", "info");
  env_.Set("server.level", "5");  // not an override's name: never read
  env_.Set("ZZ_SERVER_LEVEL", "5");
  for (const char* key : {"logging.level", "server.addr", "server.idle_timeout"}) {
    (void)in_.Text(key);
  }
  const std::vector<UnreadKey> got = in_.UnreadKeys();
  // The file's key comes first though it sorts after logging.levle, because the two sources are
  // listed one after the other and sorted separately.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].key, "server.idle_timout");
  EXPECT_EQ(got[0].variable, "");
  EXPECT_EQ(got[1].key, "logging.levle");
  EXPECT_EQ(got[1].nearest, "logging.level");
  EXPECT_EQ(got[1].variable, "LOGGING.LEVLE");
  EXPECT_EQ(got[2].key, "server.idle_timout");
  EXPECT_EQ(got[2].nearest, "server.idle_timeout");
  EXPECT_EQ(got[2].variable, "SERVER.IDLE_TIMOUT");
}

// The key stands outside any table, so it has no dot.
TEST(SettingsReader, NothingReadLeavesEveryKeyUnreadWithoutANearestOne) {
  ConfigStore store;
  ASSERT_THAT(store.LoadToml("a = 1\n"), IsOk());
  SettingsReader in(store);
  const std::vector<UnreadKey> got = in.UnreadKeys();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, "a");
  EXPECT_EQ(got[0].nearest, "");
}

}  // namespace
}  // namespace mallsvc::util
