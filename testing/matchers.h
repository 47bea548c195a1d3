// GoogleMock matchers for errors, panics and RPC errors in tests.
//
// Each error matcher takes an `Error` or a `Result<T>` (whose error it looks
// at) and names what it found when it fails:
//
//   ASSERT_THAT(model.Insert(ctx, db, Columns::Infer()), IsOk());
//   ASSERT_THAT(FindZVCommodity(ctx, db, 1001), IsOk());
//   EXPECT_THAT(model.One(ctx, db), IsError(quelm::ErrNoRows()));
//   EXPECT_THAT(err, HasErrorText("zorvan: unable to insert into zv_commodity: boom"));
//   EXPECT_THAT(err, HasErrorText(::testing::HasSubstr("unable to insert")));
//   EXPECT_THAT(err, IsRpcError("unauthenticated", "Auth Failed"));
//   EXPECT_THAT([&] { graph.CreatePopulatedObjectGraph(); }, PanicsWith("ObjGraph: ..."));
//   EXPECT_THAT([&] { BindP(q, ctx, db, &row); }, PanicsWithError(IsError(quelm::ErrNoRows())));
//
// A failed assertion prints an Error as its text and a Result as its value or
// error (PrintTo below): a test that compares or matches either includes this
// header. A test asserts the specific error; there is deliberately no "any
// error" matcher.
#pragma once

#include <gmock/gmock.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "rpc/errors.h"
#include "util/error.h"

namespace mallsvc {

// How GoogleTest prints an Error: `no error`, or `error "<text>"`.
inline void PrintTo(const Error& err, std::ostream* os) {
  if (!err) {
    *os << "no error";
  } else {
    *os << "error \"" << err.Text() << '"';
  }
}

// How GoogleTest prints a Result: its error as above, or `value <v>`.
template <typename T>
void PrintTo(const Result<T>& r, std::ostream* os) {
  if (!r.ok()) return PrintTo(r.error(), os);
  *os << "value " << ::testing::PrintToString(r.value());
}

}  // namespace mallsvc

namespace mallsvc::testenv {

// The error of an Error or of a Result.
inline const Error& ErrorOf(const Error& err) { return err; }
template <typename T>
const Error& ErrorOf(const Result<T>& r) {
  return r.error();
}

namespace internal {

inline void Explain(const Error& err, ::testing::MatchResultListener* listener) {
  if (!err) {
    *listener << "which is no error";
  } else {
    *listener << "whose text is \"" << err.Text() << "\"";
  }
}

class IsOkMatcher {
 public:
  template <typename E>
  bool MatchAndExplain(const E& value, ::testing::MatchResultListener* listener) const {
    const Error& err = ErrorOf(value);
    if (err) *listener << "whose type is " << err.TypeName();
    return !err;
  }
  void DescribeTo(std::ostream* os) const { *os << "is no error"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "is an error"; }
};

class IsErrorMatcher {
 public:
  explicit IsErrorMatcher(Error sentinel) : sentinel_(std::move(sentinel)) {}
  template <typename E>
  bool MatchAndExplain(const E& value, ::testing::MatchResultListener* listener) const {
    const Error& err = ErrorOf(value);
    Explain(err, listener);
    return err && err.Is(sentinel_);
  }
  void DescribeTo(std::ostream* os) const {
    *os << "is or wraps the error \"" << sentinel_.Text() << "\" (by identity)";
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "neither is nor wraps the error \"" << sentinel_.Text() << "\"";
  }

 private:
  Error sentinel_;
};

class HasErrorTextMatcher {
 public:
  explicit HasErrorTextMatcher(::testing::Matcher<const std::string&> text)
      : text_(std::move(text)) {}
  template <typename E>
  bool MatchAndExplain(const E& value, ::testing::MatchResultListener* listener) const {
    const Error& err = ErrorOf(value);
    Explain(err, listener);
    return err && text_.Matches(err.Text());
  }
  void DescribeTo(std::ostream* os) const {
    *os << "is an error whose text ";
    text_.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "is no error, or one whose text ";
    text_.DescribeNegationTo(os);
  }

 private:
  ::testing::Matcher<const std::string&> text_;
};

class IsRpcErrorMatcher {
 public:
  IsRpcErrorMatcher(std::string code, ::testing::Matcher<const std::string&> msg)
      : code_(std::move(code)), msg_(std::move(msg)) {}
  template <typename E>
  bool MatchAndExplain(const E& value, ::testing::MatchResultListener* listener) const {
    const Error& err = ErrorOf(value);
    const rpc::RpcError* re = err.As<rpc::RpcError>();
    if (re == nullptr) {
      Explain(err, listener);
      if (err) *listener << " and no RPC error in its chain";
      return false;
    }
    *listener << "whose RPC code is \"" << re->Code() << "\" and message \"" << re->Msg() << "\"";
    return re->Code() == code_ && msg_.Matches(re->Msg());
  }
  void DescribeTo(std::ostream* os) const {
    *os << "holds an RPC error with code \"" << code_ << "\" and a message that ";
    msg_.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "holds no RPC error with code \"" << code_ << "\" and a message that ";
    msg_.DescribeTo(os);
  }

 private:
  std::string code_;
  ::testing::Matcher<const std::string&> msg_;
};

}  // namespace internal

// No error: a null Error, or a Result that holds a value.
inline ::testing::PolymorphicMatcher<internal::IsOkMatcher> IsOk() {
  return ::testing::MakePolymorphicMatcher(internal::IsOkMatcher());
}

// An error that is `sentinel` or wraps it (identity, as Error::Is).
inline ::testing::PolymorphicMatcher<internal::IsErrorMatcher> IsError(Error sentinel) {
  return ::testing::MakePolymorphicMatcher(internal::IsErrorMatcher(std::move(sentinel)));
}

// An error whose whole text matches `text` (a string is compared exactly).
inline ::testing::PolymorphicMatcher<internal::HasErrorTextMatcher> HasErrorText(
    ::testing::Matcher<const std::string&> text) {
  return ::testing::MakePolymorphicMatcher(internal::HasErrorTextMatcher(std::move(text)));
}

// An error whose chain holds an RPC error (the first one found) with `code`
// and a message matching `msg` (any message when not given).
inline ::testing::PolymorphicMatcher<internal::IsRpcErrorMatcher> IsRpcError(
    std::string code, ::testing::Matcher<const std::string&> msg = ::testing::_) {
  return ::testing::MakePolymorphicMatcher(
      internal::IsRpcErrorMatcher(std::move(code), std::move(msg)));
}

// The text of the Panic that `f` throws; "<no panic>" when it returns.
inline std::string PanicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Panic& p) {
    return p.text();
  }
  return "<no panic>";
}

// A callable that throws Panic with a text matching `text` (a string is
// compared exactly).
inline auto PanicsWith(::testing::Matcher<const std::string&> text) {
  return ::testing::ThrowsMessage<Panic>(std::move(text));
}

// A callable that throws Panic carrying an error that matches `err`, for
// instance IsError(sentinel) or HasErrorText("…").
inline auto PanicsWithError(::testing::Matcher<const Error&> err) {
  return ::testing::Throws<Panic>(::testing::Property(&Panic::error, std::move(err)));
}

}  // namespace mallsvc::testenv
