/*
 * Checks the two error builders from message to log line to metadata, together with the record and
 * function-name helpers they rest on. Tests that build errors through them hold a Harness, which
 * captures the log and sets the process-wide environment. Message, record and name rules run as
 * tables of cases. The call-site tests compute the expected line number from __LINE__, so the
 * layout of their source lines is part of the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rpc/errors.h"
#include "testing/log_capture.h"
#include "util/error_util/dev_meta.h"
#include "util/error_util/internal_error.h"
#include "util/error_util/invalid_req_param.h"
#include "util/log.h"

namespace mallsvc::util::error_util {
namespace {

// Captures the log lines and sets the environment for one test.
class Harness {
 public:
  // The environment is global to the process, so the destructor sets it back to empty and a "dev"
  // test cannot change the next one. It does not restore an earlier value, so harnesses must not
  // be nested.
  explicit Harness(std::string env = "") { SetEnvironment(env); }
  ~Harness() { SetEnvironment(""); }
  std::vector<std::string> lines() const { return log_.Lines(); }
  std::vector<int> fds() const { return log_.Fds(); }

 private:
  testenv::LogCapture log_;
};

// Throws with the error's text instead of dereferencing null when the chain has no RPC error. The
// reference points into an object that `err` keeps alive, so `err` must outlive its use.
const rpc::RpcError& Rpc(const Error& err) {
  const auto* re = err.As<rpc::RpcError>();
  if (!re) throw std::runtime_error("not an RPC error: " + err.Text());
  return *re;
}

std::string Record(const Error& err, const boost::json::array& params) {
  std::string buf;
  LogErrorContext(buf, err, params);
  return buf;
}

TEST(InternalError, MessageIsModuleAndReasonTrimmedOfColonsAndBlanks) {
  struct Case {
    std::string module, reason, want;
  };
  // The builder joins module, ": " and reason before it trims, so separators left over by an empty
  // part vanish while inner ones stay. For example, ":" " " ":Mod" with "why : " joins to ": :Mod:
  // why : " and ends as "Mod: why".
  std::vector<Case> cases = {
      {"GetUserBigArea:", "user has no big area record",
       "GetUserBigArea:: user has no big area record"},
      {"APIGetList", "", "APIGetList"},
      {"", "get userlang err", "get userlang err"},
      {": :Mod", "why : ", "Mod: why"},
      {"", "", ""},
      {" a b ", "c d", "a b : c d"},
      {"\tMod", "x\n", "\tMod: x\n"},  // only ':' and ' ' are trimmed
  };
  Harness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module + "|" + c.reason);
    Error err = InternalError(Context::Background(), c.module, c.reason);
    EXPECT_EQ(Rpc(err).Code(), "internal");
    EXPECT_EQ(Rpc(err).Msg(), c.want);
    EXPECT_EQ(err.Text(), c.want);
    // With the environment empty, AddDevMeta returns the error unchanged, so no metadata map
    // exists.
    EXPECT_EQ(Rpc(err).MetaMap(), nullptr);
  }
}

TEST(InvalidParam, MessageIsFieldAndReasonTrimmedOfWhiteSpace) {
  struct Case {
    std::string field, reason, want;
  };
  // Trimming here covers Unicode white space too, such as U+00A0 and U+3000, but not colons:
  // "tab_id:" keeps its colon, unlike in the internal error's message.
  std::vector<Case> cases = {
      {"", "empty", "empty"},
      {"tab_id", "must be positive", "tab_id must be positive"},
      {"\t tab_id", "bad \n", "tab_id bad"},
      {"tab_id:", "", "tab_id:"},
      {"\u00a0\u3000f", "r\u2029\u0085", "f r"},
      {"", "", ""},
  };
  Harness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + "|" + c.reason);
    Error err = InvalidParam(c.field, c.reason);
    EXPECT_EQ(Rpc(err).Code(), "invalid_argument");
    EXPECT_EQ(Rpc(err).Msg(), c.want);
    ASSERT_NE(Rpc(err).MetaMap(), nullptr);
    // The metadata holds the field as it was passed, untrimmed: "\t tab_id" keeps its tab and
    // blank although the message loses them.
    EXPECT_EQ(*Rpc(err).MetaMap(), (rpc::Meta{{"argument", c.field}}));
  }
}

TEST(LogErrorContext, RecordHoldsTextAndValuesInHtmlSafeJson) {
  struct Case {
    std::string name;
    Error err;
    boost::json::array params;
    std::string want;
  };
  std::vector<Case> cases = {
      {"no values", rpc::InternalError("get userlang err"), ToParams(),
       R"({"Err":"get userlang err","Params":[]})"},
      {"numbers", Error::New("e"),
       ToParams(7, -2, std::numeric_limits<uint64_t>::max(), 2.5, 100.0, 1e21, 1e-7, 0.000001,
                -0.0),
       R"({"Err":"e","Params":[7,-2,18446744073709551615,2.5,100,1e+21,1e-7,0.000001,-0]})"},
      {"texts and others", Error::New("a<b>&c"),
       ToParams(std::string("x\"y\\z"), std::string_view("\n\t\x01"), true, nullptr,
                std::optional<int>(), std::optional<int>(3), static_cast<const char*>(nullptr)),
       R"({"Err":"a\u003cb\u003e\u0026c","Params":["x\"y\\z","\n\t\u0001",true,null,null,3,null]})"},
      {"line and paragraph separators", Error::New("\u2028\u2029é"), ToParams("日本"),
       R"({"Err":"\u2028\u2029é","Params":["日本"]})"},
      {"invalid UTF-8",
       Error::New("a\xff"
                  "b\xe2\x80"),
       ToParams(), R"({"Err":"a\ufffdb\ufffd\ufffd","Params":[]})"},
      {"errors", Error::New("x"), ToParams(Error::New("cause <1>"), Error()),
       R"({"Err":"x","Params":["cause \u003c1\u003e",null]})"},
      {"containers", Error::New("x"),
       ToParams(std::vector<int>{1, 2}, std::map<std::string, int>{{"b", 1}, {"a", 2}},
                std::vector<std::string>{}),
       R"({"Err":"x","Params":[[1,2],{"a":2,"b":1},[]]})"},
      {"not JSON-able falls back to a readable list", Error::New("x"),
       ToParams(1, std::nan(""), "s", -std::numeric_limits<double>::infinity()), "[1 NaN s -Inf]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Record(c.err, c.params), c.want);
  }
}

TEST(CallSite, NamesFunctionFileAndLine) {
  struct Case {
    std::string pretty, want;
  };
  // The name ends at the parameter list and starts after the return type, but blanks and commas
  // inside template brackets must not split it, as the std::map case shows. "(anonymous
  // namespace)" becomes "{anonymous}", so its parenthesis is not taken for the parameter list.
  std::vector<Case> cases = {
      {"void mallsvc::business::api::APIGetList::Handle(const mallsvc::Context&)",
       "mallsvc::business::api::APIGetList::Handle"},
      {"virtual void {anonymous}::Foo_Test::TestBody()", "{anonymous}::Foo_Test::TestBody"},
      {"std::map<int, std::pair<int, int> > ns::F<std::pair<int, int> >(int (*)(int))",
       "ns::F<std::pair<int, int> >"},
      {"virtual void a::(anonymous namespace)::T::TestBody()", "a::{anonymous}::T::TestBody"},
      {"Handle", "Handle"},
      {"", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pretty);
    EXPECT_EQ(FunctionName(c.pretty), c.want);
  }
}

TEST(InternalError, LogsCallSiteRecordAndStackAtErr) {
  Harness h;
  // Must stay directly above the InternalError call, as the log is expected to name the very next
  // line.
  int line = __LINE__ + 1;
  Error err = InternalError(Context::Background(), "APIGetList", "query err", 12, "a&b");
  ASSERT_EQ(h.lines().size(), 1u);
  const std::string l = h.lines()[0];
  EXPECT_EQ(h.fds()[0], 2);
  EXPECT_NE(l.find("[ERR]:\tInternalError at: "), std::string::npos) << l;
  std::string site_end = std::string(" at ") + __FILE__ + ", line " + std::to_string(line);
  // The doubled blanks after "context:" and "stack:" are expected: the label ends in one and the
  // join adds another.
  EXPECT_NE(l.find(site_end + " ; context:  " +
                   R"({"Err":"APIGetList: query err","Params":[12,"a\u0026b"]})" + " ; stack:  "),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("TestBody"), std::string::npos) << l;
  // The frames follow the stack marker, named: this test's among them.
  const size_t stack = l.find("; stack:  ");
  // The marker is ten characters long, so more than two characters must follow it.
  EXPECT_GT(l.size(), stack + 12);
  // With optimisation the frame may carry its bare name only.
  EXPECT_NE(l.find("TestBody", stack), std::string::npos) << l;
}

TEST(InvalidParam, LogsCallSiteAndRecordWithoutStack) {
  Harness h;
  int line = __LINE__ + 1;
  Error err = InvalidParam(std::string("tab_id"), "bad", std::vector<int>{1});
  ASSERT_EQ(h.lines().size(), 1u);
  const std::string l = h.lines()[0];
  EXPECT_EQ(h.fds()[0], 2);
  // The vector is one value among the parameters, hence the double brackets.
  std::string want = std::string(" at ") + __FILE__ + ", line " + std::to_string(line) +
                     " ; context:  " + R"({"Err":"tab_id bad","Params":[[1]]})";
  EXPECT_NE(l.find("[ERR]:\tInvalidParam at: "), std::string::npos) << l;
  // The colour reset and line end directly after the record show that nothing, such as a stack,
  // follows it.
  EXPECT_NE(l.find(want + "\x1b[39m\n"), std::string::npos) << l;
  EXPECT_EQ(l.find("; stack: "), std::string::npos) << l;
}

TEST(ErrorBuilders, LogEvenAtTheHighestThreshold) {
  Harness h;
  log::Level saved = log::GetLevel();
  // The threshold outlives the harness, so it is put back by hand below; an ASSERT in between
  // could return early and leave it raised.
  log::SetLevel(log::LevelFromConfig("error"));
  (void)InternalError(Context::Background(), "m", "r");
  (void)InvalidParam("f", "r");
  log::SetLevel(saved);
  EXPECT_EQ(h.lines().size(), 2u);
}

TEST(ErrorBuilders, DevEnvironmentAddsTheCallSiteAndRecordAsMetadata) {
  struct Case {
    std::string env;
    bool want_dev_meta;
  };
  // The match is exact and case-sensitive, so "Dev" behaves like an empty environment.
  for (const Case& c : std::vector<Case>{{"dev", true}, {"Dev", false}, {"", false}}) {
    SCOPED_TRACE("env.env=" + c.env);
    Harness h(c.env);
    // The two builder calls must follow on the next two lines: the internal error is expected at
    // `line`, the invalid parameter at `line + 1`.
    int line = __LINE__ + 1;
    Error internal = InternalError(Context::Background(), "", "get userlang err");
    Error invalid = InvalidParam("field", "bad", 1);
    std::string key_end = std::string(" at ") + __FILE__ + ", line ";

    const auto& im = Rpc(internal).MetaMap();
    const auto& vm = Rpc(invalid).MetaMap();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(Rpc(invalid).GetMeta("argument"), "field");
    if (!c.want_dev_meta) {
      EXPECT_EQ(im, nullptr);
      // Outside "dev" the invalid parameter still carries its "argument" entry, and nothing else.
      EXPECT_EQ(vm->size(), 1u);
      continue;
    }
    ASSERT_NE(im, nullptr);
    ASSERT_EQ(im->size(), 1u);
    const auto& [ikey, ivalue] = *im->begin();
    EXPECT_EQ(ikey.rfind("New Error: ", 0), 0u) << ikey;
    EXPECT_TRUE(ikey.ends_with(key_end + std::to_string(line))) << ikey;
    EXPECT_EQ(ivalue, R"({"Err":"get userlang err","Params":[]})");

    ASSERT_EQ(vm->size(), 2u);
    // The call-site key contains a path and line, so it is found by skipping "argument" rather
    // than by name or position.
    for (const auto& [key, value] : *vm) {
      if (key == "argument") continue;
      EXPECT_EQ(key.rfind("New Error: ", 0), 0u) << key;
      EXPECT_TRUE(key.ends_with(key_end + std::to_string(line + 1))) << key;
      EXPECT_EQ(value, R"({"Err":"field bad","Params":[1]})");
    }
  }
}

}  // namespace
}  // namespace mallsvc::util::error_util
