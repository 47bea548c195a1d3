// The HTTP server alone, serving replies of a size the request names, for
// bench/reply_probes.sh: the reply rule measured without the service's calls.
//
//   GET /<n>           a whole reply of n bytes (a Content-Length)
//   GET /stream/<n>    n bytes streamed: its head and first 16 KiB flushed,
//                      then the rest in 16 KiB parts, flushed each; on
//                      standard error, how long it held its thread
//
// The body is the same pattern for every size (byte i is 'a' + i % 26), so a
// client checks what it got without asking twice. Serves until SIGTERM or
// SIGINT, then stops as `mall` does (6 s deadline). Prints "listening ADDR".
//
//   reply_probe_server ADDR MAX_REQUEST_MEMORY THREADS
//   reply_probe_server 127.0.0.1:0 1048576 8
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/httpd/server.h"

namespace {

using mallsvc::Context;
namespace httpd = mallsvc::platform::httpd;

constexpr size_t kPart = 16 * 1024;

// Bytes [from, from + n) of the pattern.
std::string Pattern(size_t from, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (from + i) % 26);
  return s;
}

// The number that `s` is wholly, or none.
bool ParseSize(std::string_view s, size_t& n) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size() && n <= (size_t{1} << 30);
}

void Serve(const Context&, httpd::ResponseWriter& w, const httpd::Request& r) {
  std::string_view path = r.path;
  const bool stream = path.starts_with("/stream/");
  path.remove_prefix(stream ? 8 : 1);
  size_t n = 0;
  if (!ParseSize(path, n)) {
    w.WriteHeader(404);
    (void)w.Write("no such size\n");
    return;
  }
  w.Header().Set("Content-Type", "application/octet-stream");
  if (!stream) {
    (void)w.Write(Pattern(0, n));
    return;
  }
  w.Header().Set("Content-Length", std::to_string(n));
  const auto began = std::chrono::steady_clock::now();
  size_t at = 0;
  for (; at < n; at += kPart) {
    const size_t part = std::min(kPart, n - at);
    if (w.Write(Pattern(at, part)) || w.Flush()) break;  // its client is gone or stalled
  }
  // How long the reply held its thread.
  const std::chrono::duration<double> held = std::chrono::steady_clock::now() - began;
  std::fprintf(stderr, "stream %s: thread held %.2f s\n", at >= n ? "sent" : "ended", held.count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ADDR MAX_REQUEST_MEMORY THREADS\n", argv[0]);
    return 2;
  }
  httpd::ServerConfig config;
  config.max_request_memory = std::strtoull(argv[2], nullptr, 10);
  config.max_running_requests = std::strtoul(argv[3], nullptr, 10);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::shared_ptr<httpd::Server> server =
      httpd::Server::Create(argv[1], Serve, Context::Background(), config);
  if (mallsvc::Error err = server->Listen(); err) {
    std::fprintf(stderr, "listen: %s\n", err.Text().c_str());
    return 1;
  }
  std::printf("listening %s\n", server->ListenAddr().c_str());
  std::fflush(stdout);
  std::thread serving([&] { (void)server->Serve(); });
  int sig = 0;
  sigwait(&stop, &sig);
  (void)server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(6));
  serving.join();
  return 0;
}
