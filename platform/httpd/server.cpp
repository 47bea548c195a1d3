// The server's front (`Server`), and the implementation's life: its
// creation, the listener and the accept loop, statistics, and the stop.
#include "platform/httpd/server.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/httpd/connection.h"
#include "platform/httpd/server_impl.h"
#include "platform/httpd/server_state.h"
#include "platform/httpd/socket.h"
#include "util/log.h"
#include "util/net.h"
#include "util/repeat_log.h"

namespace mallsvc::platform::httpd {

namespace {

std::string FormatAddr(const sockaddr_storage& sa) {
  char host[INET6_ADDRSTRLEN] = {};
  if (sa.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in.sin_port));
  }
  if (sa.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
    inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6.sin6_port));
  }
  return "";
}

// Opens a listening, non-blocking socket on `addr`.
Result<int> OpenListener(const std::string& addr) {
  const std::string a = addr.empty() ? ":80" : addr;
  util::HostPort parts;
  if (const char* why = util::SplitHostPort(a, parts)) {
    return Error::Wrap("listen tcp", Error::New("address " + a + ": " + why));
  }
  const std::string host(parts.BareHost());
  const std::string port(parts.port);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = host.empty() ? AF_INET6 : AF_UNSPEC;
  addrinfo* found = nullptr;
  const char* service = port.empty() ? "0" : port.c_str();
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service, &hints, &found);
  if (rc != 0 && host.empty()) {
    hints.ai_family = AF_INET;
    rc = getaddrinfo(nullptr, service, &hints, &found);
  }
  if (rc != 0) {
    return Error::New("listen tcp: lookup " + (host.empty() ? "tcp/" + port : host) + ": " +
                      gai_strerror(rc));
  }
  // Prefer an IPv4 address for a named host, as most clients do.
  addrinfo* pick = found;
  for (addrinfo* ai = found; ai && !host.empty(); ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;
      break;
    }
  }
  auto fail = [&](const char* op, int fd) -> Error {
    int err = errno;
    if (fd >= 0) ::close(fd);
    freeaddrinfo(found);
    return Error::New("listen tcp " + a + ": " + op + ": " + ErrnoText(err));
  };
  int fd = ::socket(pick->ai_family, pick->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("socket", -1);
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (pick->ai_family == AF_INET6 && host.empty()) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  if (::bind(fd, pick->ai_addr, pick->ai_addrlen) != 0) return fail("bind", fd);
  if (::listen(fd, SOMAXCONN) != 0) return fail("listen", fd);
  freeaddrinfo(found);
  return fd;
}

// Sets the socket time-out `option` (SO_RCVTIMEO) of `fd`.
void SetSocketTimeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = t.count() / 1000;
  tv.tv_usec = (t.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool IsNetTemporary(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Makes the listener drop the segments that open a connection (SYN without
// ACK), so that it takes no new connection; handshakes under way still end
// in its backlog. A client whose opening was dropped sends it again a second
// later and, the listener closed by then, is refused. False when the filter
// cannot be set.
bool TakeNoNewConnections(int listen_fd) {
  // A socket filter of a TCP socket sees the segment from its TCP header;
  // the flags are its byte 13 (ACK 0x10, SYN 0x02).
  static sock_filter kDropOpenings[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),           // the flags
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),        // SYN and ACK
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 0, 1),  // SYN alone:
      BPF_STMT(BPF_RET | BPF_K, 0),                     //   dropped
      BPF_STMT(BPF_RET | BPF_K, 0xffffffff),            // else kept whole
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(kDropOpenings)), kDropOpenings};
  return ::setsockopt(listen_fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// How long the listener, taking no new connection, is still accepted from
// once it has nothing left: for handshakes under way to end.
constexpr std::chrono::milliseconds kHandshakesEnd{50};

}  // namespace

void PlainUnavailable(const Context&, ResponseWriter& w, const Request&) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(503);
  (void)w.Write("503 Service Unavailable\n");
}

std::shared_ptr<Server> Server::Create(std::string addr, Handler handler, Context base,
                                       ServerConfig config) {
  return std::shared_ptr<Server>(new Server(std::make_shared<ServerImpl>(
      std::move(addr), std::move(handler), std::move(base), std::move(config))));
}

Server::~Server() {
  if (!impl_->Stopping()) (void)impl_->Shutdown(Clock::now());
}
Error Server::ListenAndServe() { return impl_->ListenAndServe(); }
Error Server::Listen() { return impl_->Listen(); }
Error Server::Serve() { return impl_->Serve(); }
Error Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  return impl_->Shutdown(deadline);
}
std::string Server::ListenAddr() const { return impl_->ListenAddr(); }
Server::Stats Server::GetStats() const { return impl_->GetStats(); }

ServerImpl::ServerImpl(std::string addr, Handler handler, Context base, ServerConfig config,
                       SocketIo& io)
    : addr_(std::move(addr)), shared_(std::move(config), std::move(handler), std::move(base), io) {
  // Stalled replies to end are the reactor's to end, at once.
  shared_.room.OnEnding([this] { reactor_.WakeBy(Clock::now()); });
  // Places that waiting replies give back may start threads for the queue.
  shared_.scheduler.OnNewThread(
      [this](Scheduler::Job* job) { return StartThread(static_cast<Connection*>(job)); });
}

ServerImpl::~ServerImpl() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string ServerImpl::ListenAddr() const {
  std::lock_guard<std::mutex> lock(mu_);
  return listen_addr_;
}

Server::Stats ServerImpl::GetStats() const {
  const Scheduler::Counts counts = shared_.scheduler.counts();
  std::lock_guard<std::mutex> lock(mu_);
  const Reactor::Counts parked = reactor_.counts();
  Server::Stats st;
  st.open_connections = conns_.size();
  st.parked_connections = parked.watched;
  st.parked_writing = parked.watched_writing;
  st.threads = counts.threads;
  st.idle_threads = counts.idle_threads;
  st.request_memory = shared_.request_memory.used();
  st.over_budget = shared_.over_budget.load();
  st.running = shared_.running.load();
  st.queued = counts.queued;
  st.queue_timeouts = queue_timeouts_.load();
  st.canceled = shared_.canceled.load();
  st.replies_dropped = shared_.replies_dropped.load();
  st.replies_refused = shared_.replies_refused.load();
  st.timed_out = timed_out_.load();
  return st;
}

Error ServerImpl::ListenAndServe() {
  if (shared_.stopping) return Error();
  if (Error err = Listen(); err) return err;
  return Serve();
}

Error ServerImpl::Listen() {
  Result<int> fd = OpenListener(addr_);
  if (!fd.ok()) return fd.error();
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  ::getsockname(*fd, reinterpret_cast<sockaddr*>(&sa), &len);
  std::lock_guard<std::mutex> lock(mu_);
  listen_fd_ = *fd;
  listen_addr_ = FormatAddr(sa);
  return Error();
}

Error ServerImpl::Serve() {
  int fd = -1;
  bool accept = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    fd = std::exchange(listen_fd_, -1);
    accept = fd >= 0 && !shared_.stopping;
    accepting_ = accept;
  }
  if (fd < 0) return Error::New("http: Serve before a successful Listen");
  Error err;
  if (accept) {
    StartReactor();
    err = AcceptLoop(fd);
  }
  ::close(fd);
  if (accept) {
    std::lock_guard<std::mutex> lock(mu_);
    accepting_ = false;
    if (conns_.empty()) {
      conns_cv_.notify_all();
      if (shared_.stopping) reactor_.WakeBy(Clock::now());  // it ends now
    }
  }
  return err;
}

Error ServerImpl::AcceptLoop(int listen_fd) {
  int backoff_ms = 0;
  for (;;) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {reactor_.stop_fd(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Error::New("accept: poll: " + ErrnoText(errno));
    }
    if (p[1].revents != 0) break;
    if (Error err = AcceptPending(listen_fd, backoff_ms, reactor_.stop_fd()); err) return err;
  }
  // The stop. Closing the listener now would reset the connections in its
  // backlog, whose clients may have sent a request: they are accepted and
  // answered as any connection in the stop's grace (503, "Connection:
  // close"), while new ones are no longer taken, until none has come for
  // kHandshakesEnd or the grace ends.
  const bool refusing = TakeNoNewConnections(listen_fd);
  const Clock::time_point grace_end = shared_.stop_grace_end.load();
  for (;;) {
    if (Error err = AcceptPending(listen_fd, backoff_ms, -1); err) return err;
    // Without the filter new connections keep coming: the listener closes now.
    if (!refusing) return Error();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(grace_end - Clock::now());
    const auto wait = std::min(left, kHandshakesEnd);
    if (wait.count() <= 0) return Error();
    pollfd p{listen_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready == 0 || (ready < 0 && errno != EINTR)) return Error();
  }
}

Error ServerImpl::AcceptPending(int listen_fd, int& backoff_ms, int wake_fd) {
  for (;;) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return Error();
      if (err == EINTR || err == ECONNABORTED) continue;
      if (IsNetTemporary(err)) {
        backoff_ms = std::min(backoff_ms == 0 ? 5 : backoff_ms * 2, 1000);
        const std::string what = "http: Accept error: accept: " + ErrnoText(err);
        util::LogBounded(log::Level::kPlain, what, {}, Error(), [&] {
          return what + "; retrying in " + std::to_string(backoff_ms) + "ms";
        });
        pollfd w{wake_fd, POLLIN, 0};
        ::poll(&w, 1, backoff_ms);
        return Error();
      }
      return Error::New("accept tcp " + listen_addr_ + ": accept: " + ErrnoText(err));
    }
    backoff_ms = 0;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A wait for the next request gives up after park_after, so that the
    // connection can be parked; it is not a time-out of the connection.
    SetSocketTimeout(fd, SO_RCVTIMEO, shared_.config.park_after);
    // The socket keeps few bytes that it has not sent yet, so that it
    // takes more of a waiting reply each time its client has read a
    // little: the write time-out then measures the client's idleness, not
    // how long the kernel's send buffer takes to drain.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kNotSentLowat, sizeof kNotSentLowat);
    std::string remote = FormatAddr(sa);
    const Clock::time_point now = Clock::now();
    Connection* c;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const uint64_t id = next_id_++;
      // Its client going away is watched for from now on.
      if (!reactor_.Add(fd, id)) {
        ::close(fd);  // the reactor has ended
        continue;
      }
      c = new Connection(shared_, id, fd, std::move(remote), now);
      conns_.emplace(id, c);
    }
    // A connection gets a thread once its first request is whole.
    Continue(c, c->Read(now));
  }
}

Error ServerImpl::Shutdown(Clock::time_point deadline) {
  Clock::time_point grace_end;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_deadline_ = std::min(stop_deadline_, deadline);
    grace_end = std::min(
        {shared_.stop_grace_end.load(), Clock::now() + shared_.config.stop_grace, stop_deadline_});
    shared_.stop_grace_end = grace_end;
  }
  shared_.stopping = true;
  reactor_.Stop();
  // Idle threads end; the requests waiting for a thread are answered now,
  // none of them run: their clients may try elsewhere.
  for (Scheduler::Job* job : shared_.scheduler.Stop()) {
    Connection* c = static_cast<Connection*>(job);
    AnswerUnservedLater(c, c->ClientLeft());
  }
  std::unique_lock<std::mutex> lock(mu_);
  // Connections that wait for a request are read until the grace ends
  // (their deadlines in the reactor end with it); then the threads that wait
  // for a next request that has not begun to arrive are woken, and their
  // connections close.
  const auto ended = [&] { return conns_.empty() && !accepting_; };
  if (!conns_cv_.wait_until(lock, grace_end, ended)) {
    for (const auto& [id, c] : conns_) c->WakeForStop();
  }
  if (!conns_cv_.wait_until(lock, deadline, ended)) {
    // Threads that wait for their sockets to take a reply's bytes give up.
    shared_.stop_passed = true;
    for (const auto& [id, c] : conns_) c->EndWaitForStop();
    return Error::New("context deadline exceeded");
  }
  return Error();
}

}  // namespace mallsvc::platform::httpd
