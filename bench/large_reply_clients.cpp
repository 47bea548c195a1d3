// Plays clients that each ask the service one large reply: COUNT clients,
// BATCH of them every INTERVAL_MS milliseconds, each on a connection with a
// 4 KiB receive buffer, sending one call (the METHOD:BODY pairs in turn) as
// the caller of TOKEN. `deaf` clients never read their replies; `read`
// clients read them as they come. Prints "ready" once every client has sent
// its call, goes on reading (`read`) until standard input closes, then prints
// what came to the readers: replies by status, and those cut before their
// end.
//
//   large_reply_clients 127.0.0.1:8080 "$TOKEN" deaf 300 10 500
//     'GetDataContent:{"section":"newArrival"}' 'GetList:{"tabType":"header"}'
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/call_request.h"
#include "testing/http_client.h"
#include "util/strings/ascii.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a reading client has received of its one reply.
struct Reader {
  std::string head;  // until the blank line that ends it
  bool head_done = false;
  int status = 0;
  size_t length = 0;  // Content-Length
  size_t body = 0;    // body bytes received
  bool ended = false;

  bool whole() const { return head_done && body >= length; }

  // Takes `n` bytes that arrived.
  void Take(const char* data, size_t n) {
    if (head_done) {
      body += n;
      return;
    }
    head.append(data, n);
    const size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) return;
    head_done = true;
    body = head.size() - end - 4;
    head.resize(end + 2);
    if (head.size() > 12) status = std::atoi(head.c_str() + 9);
    const std::string lower = mallsvc::util::strings::ToLower(head);
    const size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr,
                 "usage: %s host:port token deaf|read count batch interval_ms method:body...\n",
                 argv[0]);
    return 2;
  }
  const std::string addr = argv[1];
  const std::string token = argv[2];
  const bool read = std::string_view(argv[3]) == "read";
  const int count = std::atoi(argv[4]);
  const int batch = std::max(1, std::atoi(argv[5]));
  const auto interval = std::chrono::milliseconds(std::atoi(argv[6]));
  std::vector<std::string> calls;
  for (int i = 7; i < argc; ++i) calls.push_back(mallsvc::bench::CallRequest(argv[i], token));
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  std::vector<mallsvc::testenv::Client> clients;
  clients.reserve(static_cast<size_t>(count));
  std::vector<Reader> readers(static_cast<size_t>(count));
  int failed = 0;
  bool ready = false;
  bool input_open = true;
  ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  Clock::time_point next_batch = Clock::now();
  char chunk[65536];
  while (input_open) {
    if (clients.size() < static_cast<size_t>(count) && Clock::now() >= next_batch) {
      for (int i = 0; i < batch && clients.size() < static_cast<size_t>(count); ++i) {
        clients.emplace_back(addr, /*receive_buffer=*/4096);
        if (!clients.back().connected() ||
            !clients.back().Send(calls[clients.size() % calls.size()])) {
          ++failed;
        }
      }
      next_batch += interval;
    }
    if (!ready && clients.size() == static_cast<size_t>(count)) {
      std::printf("ready: %d %s clients (%d failed to send)\n", count, read ? "reading" : "deaf",
                  failed);
      std::fflush(stdout);
      ready = true;
    }
    // Waits for the next batch, standard input and the readers' bytes.
    std::vector<pollfd> polls{{0, POLLIN, 0}};
    std::vector<size_t> which;
    for (size_t k = 0; read && k < clients.size(); ++k) {
      if (readers[k].ended || !clients[k].connected()) continue;
      polls.push_back({clients[k].fd(), POLLIN, 0});
      which.push_back(k);
    }
    const int wait_ms =
        ready
            ? 500
            : static_cast<int>(std::max<int64_t>(
                  0,
                  std::chrono::ceil<std::chrono::milliseconds>(next_batch - Clock::now()).count()));
    ::poll(polls.data(), polls.size(), wait_ms);
    if ((polls[0].revents & (POLLIN | POLLHUP)) != 0 && ::read(0, chunk, sizeof chunk) <= 0) {
      input_open = false;
    }
    for (size_t i = 1; i < polls.size(); ++i) {
      if (polls[i].revents == 0) continue;
      Reader& r = readers[which[i - 1]];
      const ssize_t n = ::recv(polls[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        r.Take(chunk, static_cast<size_t>(n));
        if (r.whole()) r.ended = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        r.ended = true;
      }
    }
  }
  if (read) {
    std::map<int, int> by_status;
    int cut = 0;
    for (size_t k = 0; k < clients.size(); ++k) {
      ++by_status[readers[k].status];
      if (!readers[k].whole()) ++cut;
    }
    std::printf("replies by status (0: none):");
    for (const auto& [status, n] : by_status) std::printf(" %d:%d", status, n);
    std::printf("; not whole: %d\n", cut);
  }
  return 0;
}
