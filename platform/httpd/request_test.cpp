/*
 * Checks the request helpers without a socket or a server: header access, splitting of a request
 * target, path escaping, and the parsing of queries and forms. The form test builds on the others'
 * subjects, since SetTarget gives the query and the headers give the body's type that ParseForm
 * goes by. The failure cases pin both the error text and what is still stored beside the error.
 */
#include "platform/httpd/request.h"

#include <gtest/gtest.h>

#include "testing/matchers.h"

namespace mallsvc::platform::httpd {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;

TEST(Headers, CaseInsensitiveAccess) {
  // Two spellings of one name share an entry list: Get gives the first value added, Values gives
  // both, and Set replaces the pair with one value.
  Headers h;
  h.Add("Content-Type", "a");
  h.Add("content-type", "b");
  h.Add("X-Other", "c");
  EXPECT_EQ(h.Get("CONTENT-TYPE"), "a");
  EXPECT_EQ(h.Values("Content-type").size(), 2u);
  EXPECT_TRUE(h.Has("x-other"));
  EXPECT_EQ(h.Get("missing"), "");
  h.Set("CONTENT-TYPE", "z");
  ASSERT_EQ(h.Values("content-type").size(), 1u);
  EXPECT_EQ(h.Get("content-type"), "z");
  h.Del("x-OTHER");
  EXPECT_FALSE(h.Has("X-Other"));
}

TEST(SetTarget, SplitsAndDecodes) {
  struct Case {
    std::string target, raw_path, path, query;
  };
  // Only `path` is decoded; `raw_path` and the query keep their escapes, and "+" stays a plus in a
  // path. An absolute target loses its scheme and host, and without a path it leaves `path` empty
  // rather than "/".
  const Case cases[] = {
      {"/go/Mall/GetList", "/go/Mall/GetList", "/go/Mall/GetList", ""},
      {"/a%20b/c?x=1&y=%20", "/a%20b/c", "/a b/c", "x=1&y=%20"},
      {"/p?", "/p", "/p", ""},
      {"/a+b%2Fc", "/a+b%2Fc", "/a+b/c", ""},
      {"http://example.com/x?q=1", "/x", "/x", "q=1"},
      {"http://example.com", "", "", ""},
      {"*", "*", "*", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Request r;
    ASSERT_THAT(SetTarget(r, c.target), IsOk());
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.raw_path, c.raw_path);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.raw_query, c.query);
  }
  // The first element names std::pair and so fixes the type of the brace lists after it. The error
  // quotes just the broken escape, which is "%4" when the text ends early.
  for (auto [bad, error] : {std::pair{"", "empty request target"},
                            {"/a%zz", "invalid URL escape \"%zz\""},
                            {"/a%4", "invalid URL escape \"%4\""},
                            {"nonsense", "invalid request target"}}) {
    SCOPED_TRACE(bad);
    Request r;
    EXPECT_THAT(SetTarget(r, bad), HasErrorText(error));
  }
}

TEST(EscapePath, ControlAndSpecialBytesAreEscaped) {
  EXPECT_EQ(EscapePath("/go/Mall/"), "/go/Mall/");
  // CR and LF must not survive, or the rest of the path would start a header line of its own in a
  // Location.
  EXPECT_EQ(EscapePath("/a b\r\nLocation: x"), "/a%20b%0D%0ALocation:%20x");
  EXPECT_EQ(EscapePath("/?#%\"<>\x7f\xc3\xa9"), "/%3F%23%25%22%3C%3E%7F%C3%A9");
  EXPECT_EQ(EscapePath("/a-b_c.d~e$&+,;=:@"), "/a-b_c.d~e$&+,;=:@");
  // The final "%" has to be escaped as well, or decoding would meet an incomplete escape.
  Result<std::string> back = UnescapePath(EscapePath("/x\r\n\x01 y%"));
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, "/x\r\n\x01 y%");
}

TEST(ParseQuery, PairsAndErrors) {
  FormValues v;
  // The empty piece in "&&" gives no pair, "c" without "=" gets an empty value, and the repeated
  // "a" keeps its place. Decoding follows the split, so "%3d" becomes part of the value "A=".
  EXPECT_THAT(ParseQuery("a=1&b=x+y&&c&d=%41%3d&a=2", v), IsOk());
  EXPECT_EQ(v, (FormValues{{"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", "A="}, {"a", "2"}}));

  FormValues bad;
  // A broken pair is left out, but parsing goes on to "c=3" after it.
  Error err = ParseQuery("a=1&b=%zz&c=3", bad);
  EXPECT_EQ(err.Text(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(bad, (FormValues{{"a", "1"}, {"c", "3"}}));

  FormValues semi;
  // A semicolon spoils the whole piece up to the next "&", so neither "a" nor "b" is stored.
  EXPECT_EQ(ParseQuery("a=1;b=2&c=3", semi).Text(), "invalid semicolon separator in query");
  EXPECT_EQ(semi, (FormValues{{"c", "3"}}));

  FormValues tail;
  EXPECT_EQ(ParseQuery("a=%4", tail).Text(), "invalid URL escape \"%4\"");
}

TEST(ParseForm, BodyPairsBeforeQueryPairs) {
  Request r;
  r.method = "POST";
  ASSERT_THAT(SetTarget(r, "/x?cid=1&debug=2"), IsOk());
  r.header.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  r.body = "cid=9&shopTab=chip";
  FormValues v;
  EXPECT_THAT(ParseForm(r, v), IsOk());
  EXPECT_EQ(v, (FormValues{{"cid", "9"}, {"shopTab", "chip"}, {"cid", "1"}, {"debug", "2"}}));
  // Body pairs come first, so the body's "9" wins over the query's "1".
  EXPECT_EQ(FormValue(r, "cid"), "9");
  EXPECT_EQ(FormValue(r, "debug"), "2");
  EXPECT_EQ(FormValue(r, "none"), "");

  // A GET's body is never parsed; a body of another type neither.
  r.method = "GET";
  EXPECT_EQ(FormValue(r, "shopTab"), "");
  r.method = "POST";
  r.header.Set("Content-Type", "application/json");
  EXPECT_EQ(FormValue(r, "shopTab"), "");

  // A malformed Content-Type is an error, but the query still counts.
  r.header.Set("Content-Type", "application/x-www-form-urlencoded; foo");
  // "foo" has no "=", unlike the charset parameter above; the body is skipped and just the query
  // pairs remain.
  FormValues partial;
  EXPECT_EQ(ParseForm(r, partial).Text(), "mime: invalid media parameter");
  EXPECT_EQ(partial, (FormValues{{"cid", "1"}, {"debug", "2"}}));
}

}  // namespace
}  // namespace mallsvc::platform::httpd
