// Opens N keep-alive connections to an HTTP server, makes one request on
// each, then holds them idle until standard input closes.
//
//   hold_idle_connections 127.0.0.1:8080 1000 /x
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/http_client.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s host:port count [path]\n", argv[0]);
    return 2;
  }
  std::string addr = argv[1];
  int count = std::atoi(argv[2]);
  std::string path = argc > 3 ? argv[3] : "/";
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  std::vector<mallsvc::testenv::Client> conns;
  conns.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    conns.emplace_back(addr);
    if (!conns.back().connected() ||
        !conns.back().Send("GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n") ||
        !conns.back().Read()) {
      std::fprintf(stderr, "connection %d failed\n", i);
      return 1;
    }
  }
  std::printf("ready %d\n", count);
  std::fflush(stdout);
  char buf[64];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  return 0;
}
