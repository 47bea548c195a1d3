/*
 * Checks that the wrapping handler's request is found again by address, and that a bare context
 * gives null and exactly one debug line.
 */
#include "util/rpc_util/http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/httpd/recorder.h"
#include "testing/log_capture.h"

namespace mallsvc::util::rpc_util {
namespace {

TEST(GetHTTPRequest, TheLayerStoresTheRequestItServes) {
  platform::httpd::Request r;
  r.method = "POST";
  platform::httpd::ResponseRecorder w;
  // Set inside the handler, because its expectations would go unchecked without notice if the base
  // were not called.
  bool called = false;
  WithHTTPRequest([&](const Context& ctx, platform::httpd::ResponseWriter&,
                      const platform::httpd::Request& seen) {
    called = true;
    EXPECT_EQ(&seen, &r);
    EXPECT_EQ(GetHTTPRequest(ctx), &r);
  })(Context::Background(), w, r);
  EXPECT_TRUE(called);
}

TEST(GetHTTPRequest, WithoutTheLayerGivesNullAndLogsDebugLine) {
  std::vector<std::string> lines;
  {
    testenv::LogCapture log;
    EXPECT_EQ(GetHTTPRequest(Context::Background()), nullptr);
    // Copied out here, since the capture ends with this block.
    lines = log.Lines();
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[DEBG]"), std::string::npos);
  EXPECT_NE(lines[0].find("rpc_util.GetHTTPRequest: <nil>"), std::string::npos);
}

}  // namespace
}  // namespace mallsvc::util::rpc_util
