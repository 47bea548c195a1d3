// One client looping on a request that writes a log line, for
// bench/log_growth.sh: the requests of mall/business/mall/log_loops_testing.h,
// with tokens under the service's secrets.
//
//   log_loop list                      # the requests' names, one a line
//   log_loop prepare                   # their rows beside the demo shop (then: clear)
//   log_loop run 127.0.0.1:8080 KEY SALT 'no token' 20
//                                      # sends it for 20 s; prints how many were sent
//   log_loop pace 127.0.0.1:8080 KEY SALT 10 60 'no token' 'guest' ...
//                                      # sends the named requests in turn for 60 s,
//                                      # each once every 10 s; prints how many were sent
//
// `prepare` and `clear` use the servers of $MALL_TEST_MYSQL_* (scripts/servers.sh's env).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mall/business/mall/log_loops_testing.h"

namespace mallsvc::bench {
namespace {

using business::api::testing::LoopRequest;
using business::api::testing::LoopRequests;
using business::api::testing::LoopTokensUnder;

// `pace`: the requests named by argv[7...] in turn for argv[6] seconds, each
// once every argv[5] seconds: one every period / n, each moved by up to 5 %
// of the period either way (a fixed seed), so that the same request comes 9
// to 11 s apart for a period of 10 s.
int Pace(int argc, char** argv) {
  const std::string addr = argv[2];
  const std::chrono::duration<double> period(std::atof(argv[5]));
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(std::atoi(argv[6]));
  const std::vector<LoopRequest> all = LoopRequests(LoopTokensUnder({argv[3], argv[4]}));
  std::vector<const LoopRequest*> paced;
  for (int i = 7; i < argc; ++i) {
    const std::string name = argv[i];
    auto it = std::find_if(all.begin(), all.end(), [&](const LoopRequest& r) { return r.name == name; });
    if (it == all.end()) {
      std::fprintf(stderr, "no request named '%s'\n", name.c_str());
      return 2;
    }
    paced.push_back(&*it);
  }
  std::mt19937 random(20240601);
  std::uniform_real_distribution<double> moved(-0.05, 0.05);
  long sent = 0;
  for (long j = 0;; ++j) {
    const auto at = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                period * (static_cast<double>(j) / paced.size() + moved(random)));
    if (at >= end) break;
    std::this_thread::sleep_until(at);
    (void)business::api::testing::SendLoopRequest(addr, *paced[j % paced.size()]);
    ++sent;
  }
  std::printf("%ld\n", sent);
  return 0;
}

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
  if (command == "pace" && argc >= 8) return Pace(argc, argv);
  if (command != "run" || argc != 7) {
    std::fprintf(stderr,
                 "usage: %s list | prepare | clear | run host:port token_key verify_salt name "
                 "seconds | pace host:port token_key verify_salt period seconds name...\n",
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
