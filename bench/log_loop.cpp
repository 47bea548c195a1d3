// One client looping on a request that writes a log line, for
// bench/log_growth.sh: the requests of mall/business/mall/log_loops_testing.h,
// with tokens under the service's secrets.
//
//   log_loop list                      # the requests' names, one a line
//   log_loop prepare                   # their rows beside the demo shop (then: clear)
//   log_loop run 127.0.0.1:8080 KEY SALT 'no token' 20
//                                      # sends it for 20 s; prints how many were sent
//
// `prepare` and `clear` use the servers of $MALL_TEST_MYSQL_* (scripts/servers.sh's env).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mall/business/mall/log_loops_testing.h"

namespace mallsvc::bench {
namespace {

using business::api::testing::LoopRequest;
using business::api::testing::LoopRequests;
using business::api::testing::LoopTokensUnder;

int Run(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "list") {
    for (const LoopRequest& r : LoopRequests(LoopTokensUnder({"k", "s"}))) {
      std::printf("%s\n", r.name.c_str());
    }
    return 0;
  }
  if (command == "prepare") {
    business::api::testing::PrepareLoopData();
    return 0;
  }
  if (command == "clear") {
    business::api::testing::ClearLoopData();
    return 0;
  }
  if (command != "run" || argc != 7) {
    std::fprintf(stderr,
                 "usage: %s list | prepare | clear | run host:port token_key verify_salt name "
                 "seconds\n",
                 argv[0]);
    return 2;
  }
  const std::string addr = argv[2];
  const std::string name = argv[5];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[6]));
  for (const LoopRequest& r : LoopRequests(LoopTokensUnder({argv[3], argv[4]}))) {
    if (r.name != name) continue;
    long sent = 0;
    for (; std::chrono::steady_clock::now() < end; ++sent) {
      (void)business::api::testing::SendLoopRequest(addr, r);
    }
    std::printf("%ld\n", sent);
    return 0;
  }
  std::fprintf(stderr, "no request named '%s'\n", name.c_str());
  return 2;
}

}  // namespace
}  // namespace mallsvc::bench

int main(int argc, char** argv) { return mallsvc::bench::Run(argc, argv); }
