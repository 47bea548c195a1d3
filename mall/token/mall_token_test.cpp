/*
 * Runs the tool in-process through string streams and checks status, output and error text
 * together. Each test writes its own TOML file to a temporary directory and fixes the clock, since
 * a token depends on its issue time when made and on the current time when read.
 */
#include "mall/token/mall_token.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "util/log.h"
#include "util/time_util/clock.h"

namespace mallsvc::token {
namespace {

using util::time_util::FakeClock;
using util::time_util::Time;

constexpr char kToml[] = "[auth]\ntoken_key = \"test-key-123\"\nverify_salt = \"test-salt-12\"\n";

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// RunMallToken raises the log level and leaves it raised, so the level is put back here to keep
// later tests' logging unaffected.
ToolRun Tool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const log::Level level = log::GetLevel();
  int status = RunMallToken(args, out, err);
  log::SetLevel(level);
  return {status, out.str(), err.str()};
}

TEST(MallToken, EncodesTheIssuersTokenAndDecodesItBack) {
  testenv::TempDir dir("mall_token");
  dir.Write("mall.toml", kToml);
  const std::string config = (dir.path() / "mall.toml").string();
  FakeClock clock(Time::FromUnix(1700000000));

  ToolRun enc = Tool({"-config", config, "encode", "42", "abc", "app"});
  ASSERT_EQ(enc.status, 0) << enc.err;
  // Secrets, clock and arguments are all fixed, so the exact token can be expected. This catches a
  // format change that a round trip would miss because both directions changed alike.
  EXPECT_EQ(enc.out,
            "c__3D__26pJLTKytQX5H5bDgk3OUdu7CxaP4zaoR0siR58qhGKIw3vS7laIFjaKt9m26QDHHOvQ15yHx2Pwo5U"
            "rnsnIurg\n");

  // The explicit TIMESTAMP is 123 seconds after the fake clock, so the decoded value shows that
  // the argument replaced the default. The plus sign and the space must survive the round trip.
  ToolRun with_channel =
      Tool({"-config", config, "encode", "7", "al+t", "web", "google play", "1700000123"});
  ASSERT_EQ(with_channel.status, 0) << with_channel.err;
  // Encode ends its output with a newline, which is no part of the token.
  ToolRun dec =
      Tool({"-config", config, "decode", with_channel.out.substr(0, with_channel.out.size() - 1)});
  ASSERT_EQ(dec.status, 0) << dec.err;
  EXPECT_EQ(dec.out,
            "UserID: 7\nSalt: al+t\nPlatform: web\nTimestamp: 1700000123\nChannel: google play\n");
  for (const ToolRun& r : {enc, with_channel, dec}) {
    EXPECT_EQ(r.out.find("test-key-123"), std::string::npos);
    EXPECT_EQ(r.out.find("test-salt-12"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

TEST(MallToken, FailuresNameTheFieldAndReasonOrTheKey) {
  testenv::TempDir dir("mall_token");
  dir.Write("mall.toml", kToml);
  dir.Write("empty.toml", "[auth]\ntoken_key = \"\"\nverify_salt = \"test-salt-12\"\n");
  dir.Write("unquoted.toml", "[auth]\ntoken_key = Tk3y\nverify_salt = \"test-salt-12\"\n");
  const std::string config = (dir.path() / "mall.toml").string();
  // This is 100000000 seconds, about 1157 days, after the issue time of the first test's token,
  // far past the 30 days it lives.
  FakeClock clock(Time::FromUnix(1800000000));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // `err` is a fragment to be found, since full messages may hold the temporary path or the usage
  // text. The "abcd" cases end with status 2, not 1, because loading the secrets fails before the
  // token is looked at.
  const std::vector<Case> kCases = {
      {{"-config", config, "decode",
        "c__3D__26pJLTKytQX5H5bDgk3OUdu7CxaP4zaoR0siR58qhGKIw3vS7laIFjaKt9m26QDHHOvQ15yHx2Pwo5Urnsn"
        "Iurg"},
       1,
       "field: Token\nreason: the token is outdated\n"},
      {{"-config", config, "decode", "ab"},
       1,
       "field: input\nreason: authCodeDecode:token too short\n"},
      {{"-config", config, "encode", "0", "abc", "app"},
       1,
       "mall_token: TokenDetail UserID <= 0\n"},
      {{"-config", config, "encode", "x", "abc", "app"}, 2, "mall_token: UID and TIMESTAMP"},
      {{"-config", (dir.path() / "empty.toml").string(), "decode", "abcd"},
       2,
       "configuration key auth.token_key is empty or absent"},
      {{"-config", (dir.path() / "none.toml").string(), "decode", "abcd"}, 2, "cannot read"},
      // The parser's message would quote the secret's line.
      {{"-config", (dir.path() / "unquoted.toml").string(), "decode", "abcd"},
       2,
       "While parsing config: line 2: Error while parsing boolean; what the parser saw is left "
       "out, as it may be a secret\n"},
      {{"decode"}, 2, "usage: mall_token"},
      {{"sign", "1", "2", "3"}, 2, "usage: mall_token"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.back());
    ToolRun r = Tool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(MallToken, EnvironmentOverridesTheFile) {
  testenv::TempDir dir("mall_token");
  dir.Write("mall.toml", "[auth]\ntoken_key = \"other\"\nverify_salt = \"\"\n");
  // The variable's name is the configuration key in upper case with its dot kept. The file's
  // token_key differs, so the matching token prefix below shows that the environment won.
  setenv("AUTH.TOKEN_KEY", "test-key-123", 1);
  setenv("AUTH.VERIFY_SALT", "test-salt-12", 1);
  FakeClock clock(Time::FromUnix(1700000000));
  ToolRun r = Tool({"-config", (dir.path() / "mall.toml").string(), "encode", "42", "abc", "app"});
  // The environment belongs to the whole process, so values left set would also override the files
  // of tests that run later.
  unsetenv("AUTH.TOKEN_KEY");
  unsetenv("AUTH.VERIFY_SALT");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 20), "c__3D__26pJLTKytQX5H");
}

}  // namespace
}  // namespace mallsvc::token
