/*
 * Drives the router through a recorder in place of a connection. The fixture registers two subtree
 * patterns and one exact pattern, whose handlers note their own pattern in `hit_`; the tests then
 * compare that note, the status, the headers and the body. A last table checks CleanPath by
 * itself.
 */
#include "platform/httpd/router.h"

#include <gtest/gtest.h>

#include "platform/httpd/recorder.h"
#include "testing/matchers.h"

namespace mallsvc::platform::httpd {
namespace {

using testenv::IsOk;

// The handlers capture the fixture's address to write `hit_`, and GoogleTest builds a new fixture
// for each test, so patterns added by one test don't reach another.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    for (const char* p : {"/go/Mall/", "/internal/metric", "/internal/debug/pprof/"}) {
      std::string name = p;
      router_.Handle(p, [this, name](const Context&, ResponseWriter& w, const Request&) {
        hit_ = name;
        (void)w.Write("ok");
      });
    }
  }

  ResponseRecorder Serve(const std::string& method, const std::string& target) {
    Request r;
    r.method = method;
    // EXPECT is used because ASSERT returns without a value and so can't stand in a function that
    // returns the recorder.
    EXPECT_THAT(SetTarget(r, target), IsOk());
    ResponseRecorder w;
    // Cleared so that an empty `hit_` afterwards proves that no handler ran for this request.
    hit_.clear();
    router_.ServeHTTP(Context::Background(), w, r);
    return w;
  }

  Router router_;
  // The pattern of the handler that ran last, or empty when none has run since Serve cleared it.
  std::string hit_;
};

TEST_F(RouterTest, LongestPatternTakesThePath) {
  struct Case {
    std::string target, pattern;
  };
  const Case cases[] = {
      {"/go/Mall/GetList", "/go/Mall/"},
      {"/go/Mall/", "/go/Mall/"},
      {"/go/Mall/GetList/x", "/go/Mall/"},
      {"/go/Mall%2FGetList", "/go/Mall/"},  // the decoded path counts
      {"/internal/metric", "/internal/metric"},
      {"/internal/metric?x=1", "/internal/metric"},
      {"/internal/debug/pprof/", "/internal/debug/pprof/"},
      {"/internal/debug/pprof/heap", "/internal/debug/pprof/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ResponseRecorder w = Serve("POST", c.target);
    EXPECT_EQ(hit_, c.pattern);
    EXPECT_EQ(w.body(), "ok");
  }
}

TEST_F(RouterTest, OtherPathsGet404) {
  // Near misses of the patterns: a final slash is added by a redirect but never removed, so
  // "/internal/metric/" is not found, and "/internal/debug/pprofx" lacks the slash that ends the
  // subtree's prefix.
  for (const char* target :
       {"/", "/x", "/internal/metric/", "/internal/metrics", "/go/Mal", "/internal/debug/pprofx"}) {
    SCOPED_TRACE(target);
    ResponseRecorder w = Serve("GET", target);
    EXPECT_EQ(hit_, "");
    EXPECT_EQ(w.status(), 404);
    EXPECT_EQ(w.body(), "404 page not found\n");
    EXPECT_EQ(w.header().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.header().Get("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(RouterTest, RedirectsKeepTheQueryAndEscapeTheLocation) {
  struct Case {
    std::string target, location;
  };
  // Cleaning comes before the lookup, so "/x//" is redirected although nothing serves "/x/".
  // Escapes are decoded and written anew, which is why "%0d%0a" comes back as "%0D%0A".
  const Case cases[] = {
      {"/go/Mall", "/go/Mall/"},
      {"/go/Mall?a=1&b=2", "/go/Mall/?a=1&b=2"},
      {"/internal/debug/pprof", "/internal/debug/pprof/"},
      {"/go//Mall/GetList?x=y", "/go/Mall/GetList?x=y"},
      {"/go//Mall", "/go/Mall/"},
      {"/internal/./metric", "/internal/metric"},
      {"/a/../internal/metric", "/internal/metric"},
      {"/go/Mall/../../internal/metric", "/internal/metric"},
      {"/x/", "/x/"},  // clean already: 404, checked below
      {"/x//", "/x/"},
      {"/go//a%0d%0aSet-Cookie:%20a=b", "/go/a%0D%0ASet-Cookie:%20a=b"},
      {"/go//%22%3E%3Cscript%3E", "/go/%22%3E%3Cscript%3E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ResponseRecorder w = Serve("GET", c.target);
    if (c.target == c.location) {
      EXPECT_EQ(w.status(), 404);
      continue;
    }
    EXPECT_EQ(hit_, "");
    EXPECT_EQ(w.status(), 301);
    EXPECT_EQ(w.header().Get("Location"), c.location);
    EXPECT_EQ(w.header().Get("Content-Type"), "text/html; charset=utf-8");
    // The body opens with the "<" of its link at index 0. Searching from 1, the next "<" must be
    // the one of "</a>"; an earlier one would have come from the location.
    EXPECT_EQ(w.body().find('<', 1), w.body().find("</a>"))
        << "the location must not open markup: " << w.body();
  }
  ResponseRecorder w = Serve("GET", "/go/Mall?q=1");
  EXPECT_EQ(w.body(), "<a href=\"/go/Mall/?q=1\">Moved Permanently</a>.\n\n");
}

TEST_F(RouterTest, RedirectBodyOnlyForGet) {
  ResponseRecorder post = Serve("POST", "/go/Mall");
  EXPECT_EQ(post.status(), 301);
  EXPECT_EQ(post.header().Get("Location"), "/go/Mall/");
  // A POST gets neither a type nor a body, whereas HEAD below gets the type that GET would have,
  // without the body.
  EXPECT_FALSE(post.header().Has("Content-Type"));
  EXPECT_EQ(post.body(), "");

  ResponseRecorder head = Serve("HEAD", "/go/Mall");
  EXPECT_EQ(head.header().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.body(), "");
}

TEST_F(RouterTest, UnsafeQueryBytesAreEscapedInLocation) {
  Request r;
  r.method = "GET";
  ASSERT_THAT(SetTarget(r, "/go/Mall"), IsOk());
  // Set directly, after SetTarget, so that the router's own encoding of the query is what is
  // tested. CR, LF and the blank are encoded; "=" and ":" stay.
  r.raw_query = "a=1\r\nSet-Cookie: x";
  ResponseRecorder w;
  router_.ServeHTTP(Context::Background(), w, r);
  EXPECT_EQ(w.header().Get("Location"), "/go/Mall/?a=1%0D%0ASet-Cookie:%20x");
}

TEST_F(RouterTest, DuplicatePatternPanics) {
  // The null handlers are never stored, since both calls throw on the pattern: the first is a
  // duplicate, the second has no leading slash.
  EXPECT_THROW(router_.Handle("/internal/metric", nullptr), Panic);
  EXPECT_THROW(router_.Handle("no-slash", nullptr), Panic);
}

TEST(CleanPath, Forms) {
  struct Case {
    std::string in, out;
  };
  // Only whole parts count as dots, so "/.a/..b" and "/a/b." stay as they are. The final slash
  // follows the input's last character: "/a/./" keeps it, while "/a/." and "/a/b/.." end in a dot
  // and have none.
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a/b", "/a/b"},
      {"/a/./b/", "/a/b/"},
      {"/a/../..", "/"},
      {"/../a", "/a"},
      {"//a//b//", "/a/b/"},
      {"/a/b/..", "/a"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      // Paths that are clean already, and near misses.
      {"/go/Mall/GetList", "/go/Mall/GetList"},
      {"/a/", "/a/"},
      {"/a//", "/a/"},
      {"/.a/..b", "/.a/..b"},
      {"/a/..", "/"},
      {"/..", "/"},
      {"/.", "/"},
      {"/a/b.", "/a/b."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.out);
  }
}

}  // namespace
}  // namespace mallsvc::platform::httpd
