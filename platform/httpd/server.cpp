#include "platform/httpd/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/httpd/server_state.h"
#include "util/log.h"
#include "util/strings/ascii.h"

namespace mallsvc::util::httpd {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = strings::AsciiLower(text[0]);
  return text;
}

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
  std::string host, port;
  if (Error err = SplitHostPort(a, host, port); err) return Error::Wrap("listen tcp", err);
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

// Sets the socket time-out `option` (SO_RCVTIMEO, SO_SNDTIMEO) of `fd`.
void SetSocketTimeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = t.count() / 1000;
  tv.tv_usec = (t.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool IsNetTemporary(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

Error SplitHostPort(std::string_view addr, std::string& host, std::string& port) {
  auto fail = [&](const char* why) {
    return Error::New("address " + std::string(addr) + ": " + why);
  };
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    if (close + 1 != colon) {
      return fail(close + 1 == addr.size() ? "missing port in address"
                                           : "too many colons in address");
    }
    host = std::string(addr.substr(1, close - 1));
  } else {
    host = std::string(addr.substr(0, colon));
    if (host.find(':') != std::string::npos) return fail("too many colons in address");
  }
  port = std::string(addr.substr(colon + 1));
  return Error();
}

std::shared_ptr<Server> Server::Create(std::string addr, Handler handler, Context base,
                                       ServerConfig config) {
  return std::shared_ptr<Server>(
      new Server(std::move(addr), std::move(handler), std::move(base), config));
}

Server::Server(std::string addr, Handler handler, Context base, ServerConfig config)
    : s_(std::make_unique<State>()) {
  s_->addr = std::move(addr);
  s_->handler = std::move(handler);
  s_->base = std::move(base);
  s_->config = std::move(config);
  s_->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  s_->tick_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s_->wake_fd < 0 || s_->tick_fd < 0) throw Panic("http: eventfd: " + ErrnoText(errno));
}

Server::~Server() {
  if (s_->listen_fd >= 0) ::close(s_->listen_fd);
  if (s_->epoll_fd >= 0) ::close(s_->epoll_fd);
  ::close(s_->wake_fd);
  ::close(s_->tick_fd);
}

std::string Server::ListenAddr() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->listen_addr;
}

Server::Stats Server::GetStats() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  Stats st;
  st.open_connections = s_->conns.size();
  st.parked_connections = s_->parked.size();
  for (Conn* c : s_->parked) st.parked_writing += c->unsent.empty() ? 0 : 1;
  st.threads = s_->threads.load();
  st.idle_threads = s_->idle.size();
  st.request_memory = s_->request_memory.load();
  st.over_budget = s_->over_budget.load();
  st.running = s_->running.load();
  st.queued = s_->queue.size();
  st.queue_timeouts = s_->queue_timeouts.load();
  st.canceled = s_->canceled.load();
  st.timed_out = s_->timed_out.load();
  return st;
}

Error Server::ListenAndServe() {
  if (s_->shutting_down) return Error();
  if (Error err = Listen(); err) return err;
  return Serve();
}

Error Server::Listen() {
  Result<int> fd = OpenListener(s_->addr);
  if (!fd.ok()) return fd.error();
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  ::getsockname(*fd, reinterpret_cast<sockaddr*>(&sa), &len);
  std::lock_guard<std::mutex> lock(s_->mu);
  s_->listen_fd = *fd;
  s_->listen_addr = FormatAddr(sa);
  return Error();
}

Error Server::Serve() {
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    fd = std::exchange(s_->listen_fd, -1);
  }
  if (fd < 0) return Error::New("http: Serve before a successful Listen");
  Error err;
  if (!s_->shutting_down) {
    StartReactor();
    err = AcceptLoop(fd);
  }
  ::close(fd);
  return err;
}

Error Server::AcceptLoop(int listen_fd) {
  int backoff_ms = 0;
  for (;;) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {s_->wake_fd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Error::New("accept: poll: " + ErrnoText(errno));
    }
    if (p[1].revents != 0) return Error();
    for (;;) {
      sockaddr_storage sa{};
      socklen_t len = sizeof sa;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
      if (fd < 0) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        if (err == EINTR || err == ECONNABORTED) continue;
        if (IsNetTemporary(err)) {
          backoff_ms = std::min(backoff_ms == 0 ? 5 : backoff_ms * 2, 1000);
          log::Plain("http: Accept error: accept: " + ErrnoText(err) + "; retrying in " +
                     std::to_string(backoff_ms) + "ms");
          pollfd w{s_->wake_fd, POLLIN, 0};
          ::poll(&w, 1, backoff_ms);
          break;
        }
        return Error::New("accept tcp " + s_->listen_addr + ": accept: " + ErrnoText(err));
      }
      backoff_ms = 0;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // A wait for the next request gives up after park_after, so that the
      // connection can be parked; it is not a time-out of the connection.
      SetSocketTimeout(fd, SO_RCVTIMEO, s_->config.park_after);
      // A send that waits (a streamed part, a reply while stopping) gives up
      // after write_timeout.
      SetSocketTimeout(fd, SO_SNDTIMEO, s_->config.write_timeout);
      auto* c = new Conn;
      c->fd = fd;
      c->remote = FormatAddr(sa);
      c->head_deadline = Clock::now() + s_->config.read_header_timeout;
      {
        std::lock_guard<std::mutex> lock(s_->mu);
        if (s_->shutting_down || s_->epoll_fd < 0) {
          ::close(fd);  // the reactor may have ended already
          delete c;
          continue;
        }
        c->id = s_->next_id++;
        s_->conns.emplace(c->id, c);
        epoll_event ev{};
        ev.events = kOwnedEvents;
        ev.data.u64 = c->id;
        ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_ADD, fd, &ev);
      }
      // A connection gets a thread once its first request is whole.
      ReadParked(c);
    }
  }
}

void Server::Dispatch(Conn* c) {
  {
    std::unique_lock<std::mutex> lock(s_->mu);
    if (s_->shutting_down) {
      // Stopping: a request that has not begun to run is answered unserved.
      lock.unlock();
      AnswerUnservedLater(c, ClientLeft(*c));
      return;
    }
    if (!s_->queue.empty() || (s_->idle.empty() && s_->threads.load() >= s_->max_threads())) {
      if (c->parser && c->parser->is_done() && ClientLeft(*c)) {
        // Its client has already gone: nothing waits for the answer.
        lock.unlock();
        AnswerUnservedLater(c, /*abandoned=*/true);
        return;
      }
      // Every thread is busy: wait, without one, behind the requests before.
      c->where = kQueued;
      c->queued_at = Clock::now();
      c->queue_pos = s_->queue.insert(s_->queue.end(), c);
      s_->queued.fetch_add(1);
      s_->WakeReactorBy(c->queued_at + s_->config.max_queue_wait);
      return;
    }
    c->where = kOwned;
    if (!s_->idle.empty()) {
      IdleWorker* w = s_->idle.back();
      s_->idle.pop_back();
      s_->idle_count.fetch_sub(1);
      w->conn = c;
      w->cv.notify_one();
      return;
    }
    s_->threads.fetch_add(1);
  }
  try {
    std::thread([self = shared_from_this(), c] { self->WorkerMain(c); }).detach();
  } catch (const std::system_error& e) {
    log::Plain(std::string("http: cannot start a connection thread: ") + e.what());
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      s_->threads.fetch_sub(1);
    }
    CloseConn(c);
  }
}

void Server::WorkerMain(Conn* c) {
  IdleWorker me;
  while (c != nullptr) {
    if (ServeConn(*c)) {
      Release(c);
    } else {
      CloseConn(c);
    }
    c = NextConn(me);
  }
}

Server::Conn* Server::NextConn(IdleWorker& me) {
  std::unique_lock<std::mutex> lock(s_->mu);
  while (!s_->queue.empty()) {
    Conn* next = s_->queue.front();
    s_->queue.pop_front();
    s_->queued.fetch_sub(1);
    next->where = kOwned;
    lock.unlock();
    if (!ClientLeft(*next)) return next;
    // Its client left before the reactor saw it go.
    AnswerUnservedLater(next, /*abandoned=*/true);
    lock.lock();
  }
  if (!s_->shutting_down && s_->idle.size() < s_->config.max_idle_threads) {
    s_->idle.push_back(&me);
    s_->idle_count.fetch_add(1);
    me.cv.wait_for(lock, s_->config.thread_linger, [&] { return me.conn != nullptr || me.exit; });
    if (me.conn != nullptr) return std::exchange(me.conn, nullptr);
    if (std::erase(s_->idle, &me) > 0) s_->idle_count.fetch_sub(1);
  }
  // The slot goes back under the lock under which the queue was found
  // empty: a request dispatched after this starts a thread of its own.
  s_->threads.fetch_sub(1);
  return nullptr;
}

void Server::Release(Conn* c) {
  if (!c->unsent.empty()) {
    Park(c);
  } else {
    ReadParked(c);
  }
}

bool Server::ServeConn(Conn& c) {
  bool served = false;
  for (;;) {
    if (!c.unsent.empty()) {
      // The client has not taken the last reply yet: the connection waits for
      // it without a thread, except during a shutdown.
      if (!s_->shutting_down) return true;
      if (c.unsent.Flush(c.fd, /*wait=*/true)) return false;
    }
    if (c.close_when_sent) return false;
    // Requests waiting for a thread go first: this connection waits for its
    // next one in the reactor, behind them.
    if (served && s_->queued.load(std::memory_order_relaxed) > 0) return true;
    if (!c.parser && c.buf.size() == 0) {
      // Wait for the next request, while another thread is free for other
      // connections. During a shutdown only one that has already arrived is
      // taken; Shutdown wakes a waiting thread by shutting the socket's
      // reading side.
      c.state.store(kWaiting);
      const bool closing = s_->shutting_down.load();
      const bool wait =
          !closing && (s_->idle_count.load(std::memory_order_relaxed) > 0 ||
                       s_->threads.load(std::memory_order_relaxed) < s_->max_threads());
      auto space = c.buf.prepare(kReadChunk);
      ssize_t n = ::recv(c.fd, space.data(), space.size(), wait ? 0 : MSG_DONTWAIT);
      int err = errno;
      int expected = kWaiting;
      if (!c.state.compare_exchange_strong(expected, kBusy)) {
        // Shutdown woke this thread by shutting the reading side; bytes that
        // came first are still read.
        c.state.store(kBusy);
      }
      errno = err;
      if (n > 0) {
        c.buf.commit(static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return !closing && !s_->shutting_down;  // quiet: park it
      } else {
        return false;
      }
    }
    switch (ReadRequest(c)) {
      case Progress::kClose:
        return false;
      case Progress::kMore:
        // The reactor waits for the rest; while stopping it is not waited for.
        return !s_->shutting_down;
      case Progress::kComplete:
        break;
    }
    if (s_->shutting_down) {
      // Stopping: a request that has not begun to run is answered unserved.
      (void)ReplyUnserved(c, ClientLeft(c));
      return false;
    }
    if (!ServeRequest(c)) {
      // A reply that ran is sent whole, also while stopping (the socket's
      // send time-out bounds the wait).
      if (s_->shutting_down && !c.unsent.empty()) (void)c.unsent.Flush(c.fd, /*wait=*/true);
      return false;
    }
    served = true;
  }
}

namespace {

// Calls `handler`; false when it threw (the connection then closes).
bool CallHandler(const Handler& handler, const Context& ctx, ConnWriter& w, const Request& req,
                 const std::string& remote) {
  try {
    handler(ctx, w, req);
    return true;
  } catch (const std::exception& e) {
    log::Plain("http: panic serving " + remote + ": " + e.what());
  } catch (...) {
    log::Plain("http: panic serving " + remote + ": unknown exception");
  }
  return false;
}

// Calls `f` when it goes out of scope.
template <typename F>
struct AtExit {
  F f;
  ~AtExit() { f(); }
};

void PlainUnavailable(const Context&, ResponseWriter& w, const Request&) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(503);
  (void)w.Write("503 Service Unavailable\n");
}

}  // namespace

bool Server::ServeRequest(Conn& c) {
  AtExit done{[&] { EndRequest(c); }};
  Request req;
  if (!BuildRequest(c, req)) return false;

  // The reactor cancels the request's context when its client goes away.
  auto [ctx, cancel] = s_->base.WithCancel();
  c.cancel = cancel;
  int idle = kIdle;
  if (!c.run.compare_exchange_strong(idle, kRunning)) cancel.Cancel();  // gone already
  s_->running.fetch_add(1);
  ConnWriter w(c.fd, c.unsent, req.version, c.parser->get().keep_alive(), req.method == "HEAD",
               &ctx);
  c.in_flight.Begin(req);
  const bool ok = CallHandler(s_->handler, ctx, w, req, c.remote);
  c.in_flight.End();
  s_->running.fetch_sub(1);
  int running = kRunning;
  if (!c.run.compare_exchange_strong(running, kIdle)) {
    s_->canceled.fetch_add(1);  // the client closed before its reply
    return false;
  }
  return ok && w.Finish(s_->shutting_down);
}

bool Server::ClientLeft(const Conn& c) {
  if (c.run.load() == kGone) return true;
  pollfd p{c.fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void Server::AnswerUnservedLater(Conn* c, bool abandoned) {
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (abandoned) s_->canceled.fetch_add(1);
    s_->unserved.emplace_back(c, abandoned);
    if (s_->answering_unserved) return;
    s_->answering_unserved = true;
  }
  try {
    std::thread([self = shared_from_this()] { self->AnswerUnservedInTurn(); }).detach();
  } catch (const std::system_error&) {
    AnswerUnservedInTurn();  // no thread to spare: answer them here
  }
}

void Server::AnswerUnservedInTurn() {
  std::unique_lock<std::mutex> lock(s_->mu);
  while (!s_->unserved.empty()) {
    auto [c, abandoned] = s_->unserved.front();
    s_->unserved.pop_front();
    lock.unlock();
    AnswerUnserved(c, abandoned);
    lock.lock();
  }
  s_->answering_unserved = false;
}

void Server::AnswerUnserved(Conn* c, bool abandoned) {
  if (ReplyUnserved(*c, abandoned)) {
    Release(c);
  } else {
    CloseConn(c);
  }
}

bool Server::ReplyUnserved(Conn& c, bool abandoned) {
  AtExit done{[&] { EndRequest(c); }};
  Request req;
  if (!BuildRequest(c, req)) return false;
  Context ctx = s_->base;
  if (abandoned) {
    auto [canceled, cancel] = s_->base.WithCancel();
    cancel.Cancel();
    ctx = canceled;
  }
  ConnWriter w(c.fd, c.unsent, req.version, c.parser->get().keep_alive(), req.method == "HEAD",
               &ctx);
  const Handler& unserved = s_->config.unserved ? s_->config.unserved : PlainUnavailable;
  return CallHandler(unserved, ctx, w, req, c.remote) && w.Finish(s_->shutting_down);
}

Error Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  s_->shutting_down = true;
  uint64_t one = 1;
  (void)!::write(s_->wake_fd, &one, sizeof one);
  std::vector<Conn*> queued;
  std::unique_lock<std::mutex> lock(s_->mu);
  for (IdleWorker* w : s_->idle) {
    w->exit = true;
    w->cv.notify_one();
  }
  s_->idle.clear();
  s_->idle_count.store(0);
  // Wake the threads that wait for a next request that has not begun to
  // arrive; their connections then close.
  for (const auto& [id, c] : s_->conns) {
    int pending = 0;
    if (c->state.load() != kWaiting || ::ioctl(c->fd, FIONREAD, &pending) != 0 || pending > 0) {
      continue;
    }
    int expected = kWaiting;
    if (c->state.compare_exchange_strong(expected, kShut)) ::shutdown(c->fd, SHUT_RD);
  }
  // The requests waiting for a thread are answered now, none of them run:
  // their clients may try elsewhere.
  for (Conn* c : s_->queue) {
    c->where = kOwned;
    queued.push_back(c);
  }
  s_->queue.clear();
  s_->queued.store(0);
  lock.unlock();
  for (Conn* c : queued) AnswerUnservedLater(c, ClientLeft(*c));
  lock.lock();
  if (!s_->conns_cv.wait_until(lock, deadline, [&] { return s_->conns.empty(); })) {
    return Error::New("context deadline exceeded");
  }
  return Error();
}

}  // namespace mallsvc::util::httpd
