/*
 * Checks the profile handler by calling it directly, with no server or socket: the request is
 * built in memory and the reply is read back from a recorder. The tests share one mount path and
 * one helper that parses the target, runs a fresh handler and returns the recorder. They cover the
 * index, how the detail level changes a page, what the list of running requests shows and hides,
 * and the 404 reply.
 */
#include "util/error_util/pprof.h"

#include <gtest/gtest.h>

#include "platform/httpd/inflight.h"
#include "platform/httpd/recorder.h"
#include "platform/httpd/reply_codec.h"
#include "testing/matchers.h"

namespace mallsvc::util::error_util {
namespace {

using testenv::IsOk;

constexpr char kPath[] = "/internal/debug/pprof/";

platform::httpd::ResponseRecorder Get(const std::string& target,
                                      const std::string& method = "GET") {
  platform::httpd::Request r;
  r.method = method;
  // EXPECT rather than ASSERT, since a failing ASSERT returns no value and does not compile in a
  // function that returns one.
  EXPECT_THAT(platform::httpd::SetTarget(r, target), IsOk());
  platform::httpd::ResponseRecorder w;
  CustomIndex(kPath)(Context::Background(), w, r);
  return w;
}

TEST(Pprof, IndexListsProfilesSortedWithLinks) {
  platform::httpd::ResponseRecorder w = Get(kPath);
  EXPECT_EQ(w.status(), 200);
  EXPECT_FALSE(w.header().Has("Content-Type")) << "the server detects the HTML";
  EXPECT_EQ(platform::httpd::DetectContentType(w.body()), "text/html; charset=utf-8");
  const std::string& page = w.body();
  EXPECT_NE(page.find("<title>pprof</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>pprof</h1>"), std::string::npos);
  EXPECT_NE(page.find("<h2>profiles:</h2>"), std::string::npos);
  size_t last = 0;
  for (const char* name : {"fds", "heap", "requests", "threads"}) {
    size_t at = page.find(std::string("<a href=\"") + name + "?debug=1\">" + name + "</a>");
    // Stops here on a missing link: npos is the largest size_t, so it would pass the order check
    // below.
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << "sorted by name";
    last = at;
  }
  EXPECT_NE(page.find("<a href=\"threads?debug=2\">"), std::string::npos);
  // The index serves any method and a path without a profile name.
  EXPECT_NE(Get(kPath, "POST").body().find("<h1>pprof</h1>"), std::string::npos);
  EXPECT_EQ(Get(std::string(kPath) + "?debug=1").status(), 200);
}

TEST(Pprof, ProfilePagesAndDetailLevels) {
  platform::httpd::ResponseRecorder heap0 = Get(std::string(kPath) + "heap");
  EXPECT_EQ(heap0.status(), 200);
  EXPECT_EQ(heap0.header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(heap0.body().find("# in_use_bytes = "), std::string::npos);
  EXPECT_EQ(heap0.body().find("# mappings"), std::string::npos);

  platform::httpd::ResponseRecorder heap1 = Get(std::string(kPath) + "heap?debug=1");
  EXPECT_NE(heap1.body().find("# mappings"), std::string::npos);
  EXPECT_NE(heap1.body().find("[stack]"), std::string::npos) << heap1.body();

  // A level that is not a number counts as 0, so no mappings are listed.
  EXPECT_EQ(Get(std::string(kPath) + "heap?debug=abc").body().find("# mappings"),
            std::string::npos);
  EXPECT_EQ(Get(std::string(kPath) + "heap?gc=1").status(), 200);

  platform::httpd::ResponseRecorder threads = Get(std::string(kPath) + "threads?debug=2");
  EXPECT_NE(threads.body().find("threads profile: total "), std::string::npos);
  EXPECT_NE(threads.body().find("wchan: "), std::string::npos);

  platform::httpd::ResponseRecorder fds = Get(std::string(kPath) + "fds?debug=1");
  EXPECT_NE(fds.body().find("fds profile: total "), std::string::npos);
}

TEST(Pprof, RequestsShowsInFlightWithoutHeadersOrQuery) {
  platform::httpd::Request r;
  r.method = "POST";
  ASSERT_THAT(platform::httpd::SetTarget(r, "/go/Mall/GetList?token=secret"), IsOk());
  r.header.Set("User-Token", "secret-token");
  r.remote_addr = "10.0.0.1:5555";
  platform::httpd::InFlightSlot slot;
  slot.Begin(r);
  // The page is fetched between Begin and End, so that the request still counts as being served.
  std::string body = Get(std::string(kPath) + "requests?debug=1").body();
  slot.End();
  EXPECT_NE(body.find("POST /go/Mall/GetList\tfrom 10.0.0.1:5555"), std::string::npos) << body;
  // One search covers both the query's token and the header's value, as each contains this word.
  EXPECT_EQ(body.find("secret"), std::string::npos);
}

TEST(Pprof, UnknownProfiles) {
  for (const char* name : {"profile", "heap/x", "goroutine", "a b"}) {
    SCOPED_TRACE(name);
    // The name is escaped to make a valid target, and the message must give it back decoded, with
    // the space of "a b".
    platform::httpd::ResponseRecorder w =
        Get(std::string(kPath) + platform::httpd::EscapePath(name));
    EXPECT_EQ(w.status(), 404);
    EXPECT_EQ(w.body(), std::string("Unknown profile: ") + name + "\n");
    EXPECT_EQ(w.header().Get("Content-Type"), "text/plain; charset=utf-8");
  }
}

}  // namespace
}  // namespace mallsvc::util::error_util
