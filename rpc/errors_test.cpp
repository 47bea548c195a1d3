/*
 * Pins down the behaviour of RPC errors that callers depend on: the status of each code, the
 * replacement of invalid codes, copying on metadata changes, and which error in a chain answers.
 * The tests build errors with the public functions and look inside them through one helper, Rpc.
 * They compare whole metadata maps where an extra entry would matter.
 */
#include "rpc/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mallsvc::rpc {
namespace {

// The result refers into the object held by `err`, so it must not outlive the last Error that
// shares it. The throw makes a wrong error fail the test with its text instead of dereferencing
// null.
const RpcError& Rpc(const Error& err) {
  const RpcError* re = err.As<RpcError>();
  if (!re) throw std::runtime_error("not an RPC error: " + err.Text());
  return *re;
}

TEST(RpcErrors, StatusOfEveryCode) {
  struct Case {
    std::string code;
    int status;
  };
  // The cases with status 0 differ from real codes by letter case, a space or a trailing NUL, so
  // they would catch a lenient comparison. The NUL case needs the explicit length 9, eight letters
  // and the NUL, because a plain literal would end at "internal".
  std::vector<Case> cases = {
      {"canceled", 408},
      {"unknown", 500},
      {"invalid_argument", 400},
      {"malformed", 400},
      {"deadline_exceeded", 408},
      {"not_found", 404},
      {"bad_route", 404},
      {"already_exists", 409},
      {"permission_denied", 403},
      {"unauthenticated", 401},
      {"resource_exhausted", 429},
      {"failed_precondition", 412},
      {"aborted", 409},
      {"out_of_range", 400},
      {"unimplemented", 501},
      {"internal", 500},
      {"unavailable", 503},
      {"data_loss", 500},
      {"", 200},
      {"Internal", 0},
      {"NOT_FOUND", 0},
      {" internal", 0},
      {"internal ", 0},
      {"ok", 0},
      {std::string("internal\0", 9), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code '" + c.code + "'");
    EXPECT_EQ(ServerHTTPStatusFromErrorCode(c.code), c.status);
    // Validity has to agree with the table for the empty code too, which is valid with status 200.
    EXPECT_EQ(IsValidErrorCode(c.code), c.status != 0);
  }
}

TEST(RpcErrors, NewErrorKeepsValidCodesAndTurnsOthersIntoInternal) {
  struct Case {
    std::string code, msg, want_code, want_msg;
  };
  // The empty code is valid and keeps its message. An invalid code is quoted unchanged, which is
  // why " x y " leaves two spaces after "type".
  std::vector<Case> cases = {
      {"not_found", "no such tab", "not_found", "no such tab"},
      {"", "fine", "", "fine"},
      {"unauthenticated", "Auth Failed", "unauthenticated", "Auth Failed"},
      {"Internal", "dropped", "internal", "invalid error type Internal"},
      {"teapot", "dropped", "internal", "invalid error type teapot"},
      {" x y ", "dropped", "internal", "invalid error type  x y "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code '" + c.code + "'");
    Error err = NewError(c.code, c.msg);
    EXPECT_EQ(Rpc(err).Code(), c.want_code);
    EXPECT_EQ(Rpc(err).Msg(), c.want_msg);
    EXPECT_EQ(err.Text(), c.want_msg);  // the message alone, no code or prefix
    // Without metadata the pointer itself is null, not a pointer to an empty map.
    EXPECT_EQ(Rpc(err).MetaMap(), nullptr);
    EXPECT_EQ(Rpc(err).GetMeta("argument"), "");
  }
  // The temporary error lives until the end of the full expression, so the reference taken from it
  // is still valid during the comparison.
  EXPECT_EQ(ServerHTTPStatusFromErrorCode(Rpc(NewError("not_found", "m")).Code()), 404);
  EXPECT_EQ(Rpc(InternalError("boom")).Code(), "internal");
  EXPECT_EQ(InternalError("boom").Text(), "boom");
}

TEST(RpcErrors, WithMetaMakesANewErrorAndLeavesTheOldOne) {
  Error plain = NewError(kInvalidArgument, "bad");
  Error one = WithMeta(plain, "argument", "tab_id");
  // Adding to an error without metadata must not give the original a map.
  EXPECT_EQ(Rpc(plain).MetaMap(), nullptr);
  ASSERT_NE(Rpc(one).MetaMap(), nullptr);
  EXPECT_EQ(*Rpc(one).MetaMap(), (Meta{{"argument", "tab_id"}}));
  EXPECT_EQ(Rpc(one).Code(), "invalid_argument");
  EXPECT_EQ(one.Text(), "bad");

  // Goes through the member function, while the calls around it use the free one; both must leave
  // `one` as it was.
  Error replaced = Rpc(one).WithMeta("argument", "uid");
  EXPECT_EQ(Rpc(replaced).GetMeta("argument"), "uid");
  EXPECT_EQ(Rpc(one).GetMeta("argument"), "tab_id");
  // One entry, not two: "uid" took the place of "tab_id" under the same key.
  EXPECT_EQ(Rpc(replaced).MetaMap()->size(), 1u);

  Error two = WithMeta(one, "k", "v");
  EXPECT_EQ(*Rpc(two).MetaMap(), (Meta{{"argument", "tab_id"}, {"k", "v"}}));
  // `two` started from a copy of this map, so its "k" must not show up here.
  EXPECT_EQ(Rpc(one).MetaMap()->size(), 1u);
  EXPECT_EQ(Rpc(two).GetMeta("missing"), "");
}

TEST(RpcErrors, InternalErrorWithKeepsTheCause) {
  Error cause = Error::New("dial tcp: refused");
  Error err = InternalErrorWith(cause);
  EXPECT_EQ(Rpc(err).Code(), "internal");
  EXPECT_EQ(Rpc(err).Msg(), "dial tcp: refused");
  EXPECT_EQ(err.Text(), "dial tcp: refused");
  ASSERT_NE(Rpc(err).MetaMap(), nullptr);
  // The cause is a plain error, so the type name is compared with what the object reports rather
  // than with a fixed string.
  EXPECT_EQ(*Rpc(err).MetaMap(), (Meta{{"cause", cause.TypeName()}}));
  EXPECT_FALSE(cause.TypeName().empty());
  EXPECT_TRUE(err.Cause() == cause);
  // Is() has to look past the top error, since `err` is a new object that only holds the cause.
  EXPECT_TRUE(err.Is(cause));

  Error more = WithMeta(err, "k", "v");
  // Adding metadata builds a new wrapped error, and the cause has to be carried over to it.
  EXPECT_TRUE(more.Cause() == cause);
  EXPECT_EQ(*Rpc(more).MetaMap(), (Meta{{"cause", cause.TypeName()}, {"k", "v"}}));
  EXPECT_EQ(Rpc(err).MetaMap()->size(), 1u);

  // The cause of an RPC error is itself an RPC error: the outer one answers.
  Error inner = NewError(kNotFound, "inner");
  Error outer = InternalErrorWith(inner);
  EXPECT_EQ(Rpc(outer).Code(), "internal");
  // The inner code is still there, but only for a caller that steps down through Cause().
  EXPECT_EQ(Rpc(outer.Cause()).Code(), "not_found");
}

// The cause is a plain error without code or metadata, so the code, text and entry "a" checked
// here can only come from the wrapper.
TEST(RpcErrors, WrapErrorAnswersFromTheWrapper) {
  Error wrapper = WithMeta(NewError(kUnavailable, "try later"), "a", "b");
  Error cause = Error::New("socket closed");
  Error err = WrapError(wrapper, cause);
  EXPECT_EQ(Rpc(err).Code(), "unavailable");
  EXPECT_EQ(err.Text(), "try later");
  EXPECT_EQ(Rpc(err).GetMeta("a"), "b");
  EXPECT_TRUE(err.Cause() == cause);
}

TEST(RpcErrors, ErrorCodeOfTheChain) {
  struct Case {
    std::string name;
    Error err;
    std::string want;
  };
  const Error not_found = NewError(kNotFound, "no such tab");
  // Plain errors are skipped and the outermost RPC error wins: "GetList" around not_found gives
  // "not_found", while unavailable around the same error gives "unavailable".
  const Case kCases[] = {
      {"no error", Error(), ""},
      {"plain error", Error::New("socket closed"), ""},
      {"plain wrapping plain", Error::Wrap("read", Error::New("eof")), ""},
      {"rpc error", not_found, "not_found"},
      {"plain wrapping rpc", Error::Wrap("GetList", not_found), "not_found"},
      {"rpc wrapping rpc", WrapError(NewError(kUnavailable, "later"), not_found), "unavailable"},
      {"internal with cause", InternalErrorWith(Error::New("boom")), "internal"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorCodeOf(c.err), c.want);
  }
}

// Passing a plain error where an RPC error is required is a programming mistake, reported by a
// Panic rather than by a returned error. In the second call the wrapper is what triggers it; a
// plain cause is allowed.
TEST(RpcErrors, MisuseWithPlainErrorsPanics) {
  EXPECT_THROW((void)WithMeta(Error::New("plain"), "k", "v"), Panic);
  EXPECT_THROW((void)WrapError(Error::New("plain"), Error::New("cause")), Panic);
}

}  // namespace
}  // namespace mallsvc::rpc
