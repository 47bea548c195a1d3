// The `mall` process's descriptors and its end by a fatal signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/mall_process.h"

namespace mallsvc {
namespace {

using testenv::MallProcess;

// Standard input and output closed at start get /dev/null: what the service
// opens later never lands on them.
TEST(MallProcessE2E, ClosedStandardDescriptorsGetDevNull) {
  MallProcess mall("", "", MallProcess::Streams::kClosedInputAndOutput);
  ASSERT_TRUE(mall.WaitReady());
  for (int fd : {0, 1}) {
    SCOPED_TRACE(fd);
    const std::string path = "/proc/" + std::to_string(mall.pid()) + "/fd/" + std::to_string(fd);
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(path, ec), "/dev/null") << ec.message();
  }
  EXPECT_TRUE(mall.WaitForOutput("Initiated: ", /*in_stderr=*/true));
  mall.Signal(SIGTERM);
  EXPECT_EQ(mall.WaitExit(), 0);
}

// A fatal signal writes a FATAL line naming it on standard error, and the
// process ends by it.
TEST(MallProcessE2E, AFatalSignalIsNamedAndEndsTheProcess) {
  const rlimit no_core{0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);  // the children dump no core
  struct Case {
    int signal;
    std::string line;
  };
  for (const Case& c : {Case{SIGSEGV, "[FATAL]:\tfatal signal SIGSEGV (segmentation fault)"},
                        Case{SIGABRT, "[FATAL]:\tfatal signal SIGABRT (abort)"}}) {
    SCOPED_TRACE(c.line);
    MallProcess mall;
    ASSERT_TRUE(mall.WaitReady());
    mall.Signal(c.signal);
    EXPECT_EQ(mall.WaitExit(), 128 + c.signal);
    EXPECT_NE(mall.Stderr().find(c.line), std::string::npos) << mall.Stderr();
    EXPECT_NE(mall.Stdout().find("starts to serve"), std::string::npos) << mall.Stdout();
  }
}

}  // namespace
}  // namespace mallsvc
