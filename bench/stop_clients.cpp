// Plays keep-alive clients through a stop of the service: CONNECTIONS
// connections, each sending the calls (METHOD:BODY pairs, in turn from its
// own first) as the caller of TOKEN, the next as soon as the reply before it
// has come whole. A reply that says "Connection: close", or the connection's
// end, makes the client connect again; a connect that fails (the listener
// has closed) ends it. It ends once every client has ended, or after LIMIT
// seconds, and prints one line of counts. Connects do not block: a client
// whose connect waits holds up none of the others.
//
//   sent       requests written whole
//   whole      replies that came whole, by status ("503c": a 503 that says
//              "Connection: close")
//   no_reply   requests whose connection ended before a byte of their reply
//   cut        replies whose connection ended before their end
//   unsent     requests whose write failed (their connection had ended)
//   late       of no_reply and cut, those on a connection opened after the
//              client first met a 503 or a connection's end: a connect that
//              the listener took just before it closed
//   lost_at    the wall-clock times (s since the epoch) of the first and the
//              last no_reply or cut, "-" when none
//
// The replies are framed by their Content-Length (the service's replies
// always are).
//
//   stop_clients 127.0.0.1:8080 "$TOKEN" 64 60 'GetData:{}' 'GetList:{"tabType":"header"}'
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/call_request.h"
#include "util/strings/ascii.h"

namespace {

using Clock = std::chrono::steady_clock;

double WallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Counts {
  long sent = 0, no_reply = 0, cut = 0, unsent = 0, late = 0;
  std::map<std::string, long> whole;
  double first_loss = 0, last_loss = 0;

  void Lost(bool late_conn) {
    if (late_conn) ++late;
    const double t = WallNow();
    if (first_loss == 0) first_loss = t;
    last_loss = t;
  }
};

// One client: its connection, the request it writes and the reply it reads.
struct Client {
  int fd = -1;
  bool connecting = false;  // its connect has not ended yet
  bool ended = false;
  bool late = false;  // connected after the stop was first seen
  size_t next_call = 0;
  std::string out;  // the request being written
  size_t written = 0;
  bool waiting = false;  // a request is written and its reply not whole
  std::string in;        // bytes of that reply so far
};

// A whole reply at the front of `in`: its length, status and whether it
// says close; 0 while it is not whole.
size_t WholeReply(const std::string& in, int& status, bool& close) {
  const size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  const std::string head = mallsvc::util::strings::ToLower(in.substr(0, end + 2));
  status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
  close = head.find("\r\nconnection: close\r\n") != std::string::npos;
  const size_t at = head.find("\r\ncontent-length:");
  const size_t length = at == std::string::npos ? 0 : std::strtoull(&head[at + 17], nullptr, 10);
  return in.size() >= end + 4 + length ? end + 4 + length : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s host:port token connections limit_s method:body...\n", argv[0]);
    return 2;
  }
  const std::string addr = argv[1];
  const std::string token = argv[2];
  const int count = std::atoi(argv[3]);
  const auto limit = std::chrono::seconds(std::atoi(argv[4]));
  std::vector<std::string> calls;
  for (int i = 5; i < argc; ++i) calls.push_back(mallsvc::bench::CallRequest(argv[i], token));

  Counts counts;
  bool stop_seen = false;  // a 503 or a connection's end came
  std::vector<Client> clients(static_cast<size_t>(count));
  // Every descriptor stays open until the end, so none is reused meanwhile.
  std::vector<int> sockets;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port =
      htons(static_cast<uint16_t>(std::atoi(addr.substr(addr.rfind(':') + 1).c_str())));
  inet_pton(AF_INET, addr.substr(0, addr.rfind(':')).c_str(), &server.sin_addr);
  auto connect = [&](Client& c) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int rc = ::connect(c.fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    if (rc != 0 && errno != EINPROGRESS) {
      ::close(c.fd);
      c.ended = true;
      c.fd = -1;
      return;
    }
    sockets.push_back(c.fd);
    c.connecting = rc != 0;
    c.late = stop_seen;
    c.out = calls[c.next_call++ % calls.size()];
    c.written = 0;
    c.waiting = true;
    c.in.clear();
  };
  // The connection of `c` ended (the server closed it, or said it would).
  auto reconnect = [&](Client& c) {
    stop_seen = true;
    ::shutdown(c.fd, SHUT_RDWR);
    connect(c);
  };
  for (size_t k = 0; k < clients.size(); ++k) {
    clients[k].next_call = k;
    connect(clients[k]);
  }
  const Clock::time_point give_up = Clock::now() + limit;
  char chunk[65536];
  while (Clock::now() < give_up) {
    std::vector<pollfd> polls;
    std::vector<size_t> which;
    for (size_t k = 0; k < clients.size(); ++k) {
      const Client& c = clients[k];
      if (c.ended) continue;
      polls.push_back(
          {c.fd,
           static_cast<short>(c.connecting ? POLLOUT
                                           : POLLIN | (c.written < c.out.size() ? POLLOUT : 0)),
           0});
      which.push_back(k);
    }
    if (polls.empty()) break;
    ::poll(polls.data(), polls.size(), 100);
    for (size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].revents == 0) continue;
      Client& c = clients[which[i]];
      if (c.connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {  // refused: the listener has closed
          c.ended = true;
          continue;
        }
        c.connecting = false;
      }
      if (c.written < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          ++counts.unsent;
          reconnect(c);
          continue;
        }
        if (n > 0) c.written += static_cast<size_t>(n);
        if (c.written == c.out.size()) ++counts.sent;
      }
      const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        c.in.append(chunk, static_cast<size_t>(n));
        int status = 0;
        bool close = false;
        const size_t whole = WholeReply(c.in, status, close);
        if (whole == 0) continue;
        ++counts.whole[std::to_string(status) + (status == 503 && close ? "c" : "")];
        if (status == 503) stop_seen = true;
        if (close || whole != c.in.size()) {
          reconnect(c);
          continue;
        }
        c.in.clear();
        c.out = calls[c.next_call++ % calls.size()];
        c.written = 0;
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (c.written < c.out.size()) {
          ++counts.unsent;
        } else {
          ++(c.in.empty() ? counts.no_reply : counts.cut);
          counts.Lost(c.late);
        }
        reconnect(c);
      }
    }
  }
  std::printf("sent %ld whole", counts.sent);
  for (const auto& [status, n] : counts.whole) std::printf(" %s:%ld", status.c_str(), n);
  std::printf(" no_reply %ld cut %ld unsent %ld late %ld lost_at ", counts.no_reply, counts.cut,
              counts.unsent, counts.late);
  if (counts.first_loss == 0) {
    std::printf("-\n");
  } else {
    std::printf("%.3f..%.3f\n", counts.first_loss, counts.last_loss);
  }
  for (int fd : sockets) ::close(fd);
  return 0;
}
