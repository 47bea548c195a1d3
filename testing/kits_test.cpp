// The test kits themselves: matchers and log capture.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "rpc/errors.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "util/log.h"

namespace mallsvc::testenv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The matcher's explanation of `value`, to check what a failure would say.
template <typename M, typename V>
std::string Explain(const M& matcher, const V& value) {
  ::testing::StringMatchResultListener listener;
  ::testing::Matcher<const V&>(matcher).MatchAndExplain(value, &listener);
  // The match verdict is dropped, so this works for matching and failing values alike; a matcher
  // that writes nothing yields "".
  return listener.str();
}

TEST(Matchers, IsOkAcceptsNoErrorAndAResultWithAValue) {
  EXPECT_THAT(Error(), IsOk());
  EXPECT_THAT(Result<int>(7), IsOk());
  EXPECT_THAT(Error::New("boom"), Not(IsOk()));
  EXPECT_THAT(Result<int>(Error::New("boom")), Not(IsOk()));
  EXPECT_EQ(Explain(IsOk(), Error()), "");
  // The explanation gives only the dynamic type, since the error's text already appears in the
  // "Actual:" part of a failed assertion.
  EXPECT_EQ(Explain(IsOk(), Error::New("boom")), "whose type is mallsvc::TextError");
  EXPECT_EQ(::testing::DescribeMatcher<Error>(IsOk()), "is no error");
}

// A failed assertion shows the error's text.
TEST(Matchers, AFailedAssertionPrintsTheErrorText) {
  // The macro passes only if the inner assertion fails exactly once, non-fatally, with a message
  // containing the given text, so the deliberate failure doesn't fail this test.
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(Error::New("boom"), IsOk()), "Actual: error \"boom\"");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(Result<int>(Error::New("boom")), IsOk()),
                          "Actual: error \"boom\"");
  // gtest builds the "Actual:" part from this same printing, so a Result must show whether it
  // holds a value or an error.
  EXPECT_EQ(::testing::PrintToString(Error()), "no error");
  EXPECT_EQ(::testing::PrintToString(Result<int>(7)), "value 7");
  EXPECT_EQ(::testing::PrintToString(Result<std::string>("a")), "value \"a\"");
}

TEST(Matchers, IsErrorFindsTheSentinelByIdentityInErrorsAndResults) {
  static const Error kNil = Error::New("redis: nil");
  EXPECT_THAT(kNil, IsError(kNil));
  // Wrapping keeps the wrapped error in the chain, so the sentinel is still found although the
  // outer text is now longer.
  EXPECT_THAT(Error::Wrap("cache", kNil), IsError(kNil));
  EXPECT_THAT(Result<int>(kNil), IsError(kNil));
  EXPECT_THAT(Error::New("redis: nil"), Not(IsError(kNil)));  // same text, other error
  EXPECT_THAT(Error(), Not(IsError(kNil)));
  EXPECT_THAT(Result<int>(7), Not(IsError(kNil)));
  EXPECT_EQ(Explain(IsError(kNil), Error()), "which is no error");
  EXPECT_EQ(Explain(IsError(kNil), Error::New("boom")), "whose text is \"boom\"");
}

TEST(Matchers, HasErrorTextComparesTheWholeTextOrAMatcher) {
  // Wrap joins the two texts with ": ", giving "...zv_commodity: boom"; the prefix alone therefore
  // fails as a whole-text match below.
  const Error err = Error::Wrap("zorvan: unable to insert into zv_commodity", Error::New("boom"));
  EXPECT_THAT(err, HasErrorText("zorvan: unable to insert into zv_commodity: boom"));
  EXPECT_THAT(err, Not(HasErrorText("zorvan: unable to insert into zv_commodity")));
  EXPECT_THAT(err, HasErrorText(HasSubstr("unable to insert")));
  EXPECT_THAT(Result<std::string>(err), HasErrorText(StartsWith("zorvan: ")));
  EXPECT_THAT(Error(), Not(HasErrorText("")));  // no error has no text to match
}

TEST(Matchers, IsRpcErrorLooksAtTheFirstRpcErrorOfTheChain) {
  const Error auth = rpc::NewError(rpc::kUnauthenticated, "Auth Failed");
  EXPECT_THAT(auth, IsRpcError("unauthenticated", "Auth Failed"));
  EXPECT_THAT(auth, IsRpcError("unauthenticated"));
  // Only the RPC error's own message is compared, without the "call" prefix that Wrap puts in
  // front.
  EXPECT_THAT(Error::Wrap("call", auth), IsRpcError("unauthenticated", HasSubstr("Auth")));
  // The comparison is case-sensitive: "failed" does not match "Failed".
  EXPECT_THAT(auth, Not(IsRpcError("unauthenticated", "Auth failed")));
  EXPECT_THAT(auth, Not(IsRpcError("internal")));
  // An error without an RPC error in its chain has no code at all; it does not count as
  // "internal".
  EXPECT_THAT(Error::New("plain"), Not(IsRpcError("internal")));
  EXPECT_EQ(Explain(IsRpcError("internal"), Error::New("plain")),
            "whose text is \"plain\" and no RPC error in its chain");
  EXPECT_EQ(Explain(IsRpcError("internal"), auth),
            "whose RPC code is \"unauthenticated\" and message \"Auth Failed\"");
}

TEST(Matchers, PanicsWithMatchesThePanicText) {
  EXPECT_THAT([] { throw Panic("ObjGraph: key x not exists"); },
              PanicsWith("ObjGraph: key x not exists"));
  // A panic made from an Error is matched by that error's text.
  EXPECT_THAT([] { throw Panic(Error::New("from an error")); }, PanicsWith(HasSubstr("error")));
  EXPECT_THAT([] { throw Panic("other"); }, Not(PanicsWith("ObjGraph")));
  // Returning normally is no match, even for the empty text that any panic text would contain.
  EXPECT_THAT([] {}, Not(PanicsWith("")));
  // Another exception type is a mismatch, and the matcher must catch it itself, or it would escape
  // the assertion and fail the test.
  EXPECT_THAT([] { throw std::runtime_error("x"); }, Not(PanicsWith("x")));
}

TEST(Matchers, PanicsWithErrorMatchesTheErrorThePanicCarries) {
  static const Error kGone = Error::New("server gone");
  // The inner matcher receives the carried error with its chain intact, so IsError finds kGone
  // beneath the "exec" wrapping.
  EXPECT_THAT([] { throw Panic(Error::Wrap("exec", kGone)); }, PanicsWithError(IsError(kGone)));
  EXPECT_THAT([] { throw Panic(kGone); }, PanicsWithError(HasErrorText("server gone")));
  // Same text, but a panic from text carries no error.
  EXPECT_THAT([] { throw Panic("server gone"); }, Not(PanicsWithError(IsError(kGone))));
  // This panic does carry an error, but a separate one with the same text, so identity fails.
  EXPECT_THAT([] { throw Panic(Error::New("server gone")); }, Not(PanicsWithError(IsError(kGone))));
  EXPECT_THAT([] {}, Not(PanicsWithError(IsError(kGone))));
}

TEST(LogCapture, SplitsLevelledAndPlainLines) {
  // The capture must exist before the first log call, as the checks below expect all three lines.
  LogCapture log;
  log::Err("UserReqAuth: Auth Failed");
  log::Plain("Initiated: a, c");
  log::Info("mall gRPC server starts to serve: :80.");
  EXPECT_EQ(log.Lines().size(), 3u);
  // One descriptor per line, in logging order: Err and Plain go to standard error (2), Info to
  // standard output (1).
  EXPECT_THAT(log.Fds(), ElementsAre(2, 2, 1));
  EXPECT_THAT(log.Messages("ERR"), ElementsAre("UserReqAuth: Auth Failed"));
  EXPECT_THAT(log.Messages("INFO"), ElementsAre("mall gRPC server starts to serve: :80."));
  EXPECT_THAT(log.PlainTexts(), ElementsAre("Initiated: a, c"));
  // Contains sees the level mark, which Messages strips from the texts it returns.
  EXPECT_TRUE(log.Contains("[ERR]"));
  EXPECT_FALSE(log.Contains("nothing like this"));
  log.Clear();
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
}  // namespace mallsvc::testenv
