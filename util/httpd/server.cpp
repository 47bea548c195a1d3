#include "util/httpd/server.h"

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
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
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

#include "util/httpd/conn_writer.h"
#include "util/httpd/inflight.h"
#include "util/log.h"
#include "util/strings/ascii.h"

namespace mallsvc::util::httpd {

namespace http = boost::beast::http;

namespace {

constexpr size_t kReadChunk = 16 * 1024;
// Bytes a connection holds for its request free of the memory budget: an
// ordinary request fits, so hostile ones holding the budget never starve it.
constexpr size_t kFreeBytes = 2 * kReadChunk;
// Most bytes the reactor reads for one connection before it turns to others.
constexpr size_t kReactorReadLimit = 256 * 1024;
// How long a connection thread waits once for the rest of a request that
// arrives in pieces before it leaves the connection to the reactor.
constexpr int kPieceWaitMs = 1;

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// strerror text with a lower-case first letter ("address already in use").
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = strings::AsciiLower(text[0]);
  return text;
}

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

// What a connection's thread is doing, for the shutdown: kWaiting while it
// waits for the first byte of a request; kShut once Shutdown has shut the
// reading side of such a connection to wake the thread.
enum ConnState : int { kBusy, kWaiting, kShut };

// Where a connection is, under the state's mutex: with its thread (or the
// reactor or accept loop, while they read or answer it), parked in the
// reactor, or waiting in the queue with a complete request.
enum Where : uint8_t { kOwned, kParked, kQueued };

// Whether a request of the connection runs; kGone once the reactor has seen
// its client close or reset the connection.
enum RunState : int { kIdle, kRunning, kGone };

namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kNever = Clock::time_point::max();

// Reactor event identifiers below those of connections.
constexpr uint64_t kShutdownEvent = 0;
constexpr uint64_t kTickEvent = 1;
constexpr uint64_t kFirstConnId = 2;

// A connection that a thread or the queue holds is watched only for its
// client going away.
constexpr uint32_t kOwnedEvents = EPOLLRDHUP | EPOLLET;

}  // namespace

struct Server::Conn {
  uint64_t id = 0;
  int fd = -1;
  std::atomic<int> state{kBusy};
  bool shut = false;  // the reading side was shut by Shutdown
  std::string remote;
  boost::beast::flat_buffer buf;
  // The request being read, from its first byte until it has been answered.
  std::optional<RequestParser> parser;
  bool expect_checked = false;
  size_t head_bytes = 0;  // size of the parsed head
  size_t charged = 0;     // bytes taken from the request memory budget
  // Reply bytes the socket has not taken yet. While there are any, no next
  // request is read: the connection waits in the reactor until the socket is
  // writable.
  Unsent unsent;
  bool close_when_sent = false;  // the connection closes once `unsent` is sent
  InFlightSlot in_flight;
  // When the request head being read must be complete (Clock epoch: not set).
  Clock::time_point head_deadline{};
  bool served = false;  // a request was answered: idle_timeout applies between requests
  // The running request's cancellation; `cancel` is written by the owner
  // before `run` becomes kRunning, and read by the reactor that turns it
  // from kRunning to kGone.
  std::atomic<int> run{kIdle};
  Context::Canceller cancel;
  // Guarded by the state's mutex.
  Where where = kOwned;
  Clock::time_point queued_at;
  std::list<Conn*>::iterator queue_pos;
  bool has_timer = false;
  std::multimap<Clock::time_point, Conn*>::iterator timer;
};

struct Server::IdleWorker {
  std::condition_variable cv;
  Conn* conn = nullptr;
  bool exit = false;
};

struct Server::State {
  std::string addr;
  Handler handler;
  Context base = Context::Background();
  ServerConfig config;
  int wake_fd = -1;  // readable once shutting down
  int tick_fd = -1;  // wakes the reactor to plan its next wait again
  std::atomic<bool> shutting_down{false};
  std::atomic<uint64_t> request_memory{0};
  std::atomic<uint64_t> over_budget{0};
  std::atomic<size_t> running{0};
  std::atomic<uint64_t> queue_timeouts{0};
  std::atomic<uint64_t> canceled{0};
  std::atomic<uint64_t> timed_out{0};
  // Written under the mutex, read without it by threads deciding whether to
  // wait for their connection's next request.
  std::atomic<size_t> threads{0};
  std::atomic<size_t> idle_count{0};
  std::atomic<size_t> queued{0};

  mutable std::mutex mu;  // guards everything below
  std::condition_variable conns_cv;
  uint64_t next_id = kFirstConnId;
  std::unordered_map<uint64_t, Conn*> conns;  // every open connection
  std::unordered_set<Conn*> parked;
  std::list<Conn*> queue;                          // complete requests, oldest first
  std::multimap<Clock::time_point, Conn*> timers;  // time-outs of parked connections
  Clock::time_point reactor_wake = kNever;         // when the reactor's wait ends
  int epoll_fd = -1;
  std::vector<IdleWorker*> idle;
  std::string listen_addr;
  int listen_fd = -1;  // opened by Listen, until Serve takes it

  size_t max_threads() const { return std::max<size_t>(1, config.max_running_requests); }
  // Wakes the reactor when `t` comes before the end of its wait.
  void WakeReactorBy(Clock::time_point t) {
    if (t >= reactor_wake) return;
    reactor_wake = t;
    uint64_t one = 1;
    (void)!::write(tick_fd, &one, sizeof one);
  }
  void EraseTimer(Conn* c) {
    if (!c->has_timer) return;
    timers.erase(c->timer);
    c->has_timer = false;
  }
};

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
      timeval quiet{};
      quiet.tv_sec = s_->config.park_after.count() / 1000;
      quiet.tv_usec = (s_->config.park_after.count() % 1000) * 1000;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
      auto* c = new Conn;
      c->fd = fd;
      c->remote = FormatAddr(sa);
      c->head_deadline = Clock::now() + s_->config.read_header_timeout;
      {
        std::lock_guard<std::mutex> lock(s_->mu);
        c->id = s_->next_id++;
        s_->conns.emplace(c->id, c);
        epoll_event ev{};
        ev.events = kOwnedEvents;
        ev.data.u64 = c->id;
        if (s_->epoll_fd >= 0) ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_ADD, fd, &ev);
      }
      // A connection gets a thread once its first request is whole.
      ReadParked(c);
    }
  }
}

void Server::StartReactor() {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) throw Panic("http: epoll_create1: " + ErrnoText(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kShutdownEvent;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, s_->wake_fd, &ev);
  ev.data.u64 = kTickEvent;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, s_->tick_fd, &ev);
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->epoll_fd = ep;
  }
  std::thread([self = shared_from_this()] { self->ReactorLoop(); }).detach();
}

void Server::ReactorLoop() {
  epoll_event events[64];
  for (;;) {
    int timeout;
    {
      std::unique_lock<std::mutex> lock(s_->mu);
      timeout = ExpireLocked(lock);
    }
    int n = ::epoll_wait(s_->epoll_fd, events, 64, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      log::Plain("http: epoll_wait: " + ErrnoText(errno));
      return;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t id = events[i].data.u64;
      if (id == kTickEvent) {
        uint64_t count;
        (void)!::read(s_->tick_fd, &count, sizeof count);
        continue;
      }
      std::unique_lock<std::mutex> lock(s_->mu);
      if (id == kShutdownEvent) {
        // Shutting down: close every parked connection, except those whose
        // next request has begun or already arrived: they are served first.
        std::vector<Conn*> pending;
        // Those waiting for the client to take a reply are closed too.
        for (Conn* p : s_->parked) {
          s_->EraseTimer(p);
          p->where = kOwned;
          pollfd readable{p->fd, POLLIN, 0};
          if (p->unsent.empty() &&
              (p->parser || (::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN) != 0))) {
            pending.push_back(p);
            continue;
          }
          DestroyLocked(p);
        }
        s_->parked.clear();
        ::close(s_->epoll_fd);
        s_->epoll_fd = -1;
        s_->conns_cv.notify_all();
        lock.unlock();
        for (Conn* p : pending) Dispatch(p);
        return;
      }
      auto it = s_->conns.find(id);
      if (it == s_->conns.end()) continue;  // closed since the event
      Conn* c = it->second;
      if (c->where != kParked) {
        if ((events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) PeerGoneLocked(c, lock);
        continue;
      }
      s_->parked.erase(c);
      s_->EraseTimer(c);
      c->where = kOwned;
      epoll_event ev{};
      ev.events = kOwnedEvents;
      ev.data.u64 = c->id;
      ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_MOD, c->fd, &ev);
      lock.unlock();
      if (!c->unsent.empty()) {
        SendParked(c);
      } else {
        ReadParked(c);
      }
    }
  }
}

int Server::ExpireLocked(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    Conn* c = nullptr;
    bool overdue = false;
    if (!s_->timers.empty() && s_->timers.begin()->first <= now) {
      c = s_->timers.begin()->second;
      s_->EraseTimer(c);
      s_->parked.erase(c);
      s_->timed_out.fetch_add(1);
    } else if (!s_->queue.empty() &&
               s_->queue.front()->queued_at + s_->config.max_queue_wait <= now) {
      c = s_->queue.front();
      s_->queue.pop_front();
      s_->queued.fetch_sub(1);
      s_->queue_timeouts.fetch_add(1);
      overdue = true;
    } else {
      Clock::time_point next = kNever;
      if (!s_->timers.empty()) next = s_->timers.begin()->first;
      if (!s_->queue.empty()) {
        next = std::min(next, s_->queue.front()->queued_at + s_->config.max_queue_wait);
      }
      s_->reactor_wake = next;
      if (next == kNever) return -1;
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      return static_cast<int>(std::min<int64_t>(ms, 3600 * 1000));
    }
    c->where = kOwned;
    lock.unlock();
    if (overdue) {
      AnswerUnserved(c, /*abandoned=*/false);
    } else {
      CloseConn(c);
    }
    lock.lock();
  }
}

void Server::PeerGoneLocked(Conn* c, std::unique_lock<std::mutex>& lock) {
  if (c->where == kQueued) {
    s_->queue.erase(c->queue_pos);
    s_->queued.fetch_sub(1);
    c->where = kOwned;
    s_->canceled.fetch_add(1);
    lock.unlock();
    AnswerUnserved(c, /*abandoned=*/true);
    return;
  }
  // Its owner closes the connection once the running request has returned;
  // until then `cancel` stays as it is.
  if (c->run.exchange(kGone) == kRunning) {
    Context::Canceller cancel = c->cancel;
    lock.unlock();
    cancel.Cancel();
  }
}

Clock::time_point Server::Deadline(Conn& c) {
  if (!c.unsent.empty() || (c.parser && c.parser->is_header_done())) return kNever;
  if (c.parser || !c.served) {
    if (c.head_deadline == Clock::time_point{}) {
      c.head_deadline = Clock::now() + s_->config.read_header_timeout;
    }
    return c.head_deadline;
  }
  return Clock::now() + s_->config.idle_timeout;
}

void Server::Park(Conn* c) {
  c->buf.shrink_to_fit();
  (void)Charge(*c);  // holds no more than before
  const Clock::time_point deadline = Deadline(*c);
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (!s_->shutting_down && s_->epoll_fd >= 0) {
      epoll_event ev{};
      ev.events = c->unsent.empty() ? EPOLLIN | EPOLLRDHUP | EPOLLONESHOT : EPOLLOUT | EPOLLONESHOT;
      ev.data.u64 = c->id;
      if (::epoll_ctl(s_->epoll_fd, EPOLL_CTL_MOD, c->fd, &ev) == 0) {
        c->where = kParked;
        s_->parked.insert(c);
        if (deadline != kNever) {
          c->timer = s_->timers.emplace(deadline, c);
          c->has_timer = true;
          s_->WakeReactorBy(deadline);
        }
        return;
      }
    }
    if (!c->parser && c->unsent.empty()) {
      DestroyLocked(c);
      return;
    }
  }
  // Shutting down: a thread reads a begun request to its end and sends what
  // is unsent.
  Dispatch(c);
}

void Server::SendParked(Conn* c) {
  if (c->unsent.Flush(c->fd, /*wait=*/false)) {
    CloseConn(c);  // the client is gone
  } else if (!c->unsent.empty()) {
    Park(c);
  } else if (c->close_when_sent) {
    CloseConn(c);
  } else {
    ReadParked(c);  // a next request, begun or already read, or the wait for one
  }
}

void Server::CloseConn(Conn* c) {
  if (!c->unsent.empty()) {
    c->close_when_sent = true;
    Park(c);
    return;
  }
  std::lock_guard<std::mutex> lock(s_->mu);
  DestroyLocked(c);
}

void Server::DestroyLocked(Conn* c) {
  if (c->charged > 0) s_->request_memory.fetch_sub(c->charged);
  s_->EraseTimer(c);
  s_->conns.erase(c->id);
  ::close(c->fd);
  delete c;
  if (s_->conns.empty()) s_->conns_cv.notify_all();
}

void Server::Dispatch(Conn* c) {
  {
    std::unique_lock<std::mutex> lock(s_->mu);
    if (!s_->queue.empty() || (s_->idle.empty() && s_->threads.load() >= s_->max_threads())) {
      if (c->run.load() == kGone && c->parser && c->parser->is_done()) {
        // Its client has already gone: nothing waits for the answer.
        s_->canceled.fetch_add(1);
        lock.unlock();
        AnswerUnserved(c, /*abandoned=*/true);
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
    c = nullptr;
    std::unique_lock<std::mutex> lock(s_->mu);
    if (!s_->queue.empty()) {
      c = s_->queue.front();
      s_->queue.pop_front();
      s_->queued.fetch_sub(1);
      c->where = kOwned;
      continue;
    }
    if (s_->shutting_down || s_->idle.size() >= s_->config.max_idle_threads) break;
    s_->idle.push_back(&me);
    s_->idle_count.fetch_add(1);
    me.cv.wait_for(lock, s_->config.thread_linger, [&] { return me.conn != nullptr || me.exit; });
    std::swap(c, me.conn);
    if (c == nullptr && std::erase(s_->idle, &me) > 0) s_->idle_count.fetch_sub(1);
  }
  std::lock_guard<std::mutex> lock(s_->mu);
  s_->threads.fetch_sub(1);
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
        // Shutdown woke this thread; bytes that came first are still served.
        c.shut = true;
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
        return true;  // the reactor waits for the rest
      case Progress::kComplete:
        break;
    }
    if (!ServeRequest(c)) return false;
    served = true;
  }
}

namespace {

// Answers a request that could not be read, and asks to close. What the
// socket does not take at once waits in `unsent`.
void ReplyProtocolError(int fd, Unsent& unsent, int status, std::string_view extra = {}) {
  std::string reason(
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
  std::string body = std::to_string(status) + " " + reason + std::string(extra);
  (void)unsent.Send(fd, {"HTTP/1.1 " + std::to_string(status) + " " + reason +
                         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body});
}

// True when the request line in `buf` ends in a well-formed "HTTP/d.d".
bool HasHttpVersion(const boost::beast::flat_buffer& buf) {
  std::string_view data(static_cast<const char*>(buf.data().data()), buf.size());
  std::string_view line = data.substr(0, data.find("\r\n"));
  std::string_view version = line.substr(line.rfind(' ') + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) &&
         version[6] == '.' && digit(version[7]);
}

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

void PlainUnavailable(const Context&, ResponseWriter& w, const Request&) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(503);
  (void)w.Write("503 Service Unavailable\n");
}

}  // namespace

bool Server::Charge(Conn& c) {
  size_t held = c.buf.capacity();
  if (c.parser) {
    // A declared length is held in full once the body begins: count it now.
    uint64_t body = c.parser->get().body().capacity();
    if (c.parser->is_header_done()) body = std::max(body, c.parser->content_length().value_or(0));
    held += c.head_bytes + body;
  }
  const size_t want = held > kFreeBytes ? held - kFreeBytes : 0;
  if (want == c.charged) return true;
  if (want < c.charged) {
    s_->request_memory.fetch_sub(c.charged - want);
    c.charged = want;
    return true;
  }
  const uint64_t more = want - c.charged;
  uint64_t used = s_->request_memory.load();
  do {
    if (used + more > s_->config.max_request_memory) return false;
  } while (!s_->request_memory.compare_exchange_weak(used, used + more));
  c.charged = want;
  return true;
}

Server::Progress Server::Parse(Conn& c) {
  if (!c.parser) {
    if (c.buf.size() == 0) return Progress::kMore;
    c.parser.emplace();
    c.parser->header_limit(s_->config.max_header_bytes);
    c.parser->body_limit(s_->config.max_body_bytes);
    c.parser->eager(true);
    c.expect_checked = false;
    c.head_bytes = 0;
  }
  RequestParser& parser = *c.parser;
  while (c.buf.size() > 0 && !parser.is_done()) {
    boost::beast::error_code ec;
    const bool had_head = parser.is_header_done();
    size_t used = parser.put(c.buf.data(), ec);
    c.buf.consume(used);
    if (!had_head && parser.is_header_done()) c.head_bytes = used;
    if (ec == http::error::need_more) ec = {};
    if (ec) {
      if (ec == http::error::header_limit) {
        ReplyProtocolError(c.fd, c.unsent, 431);
      } else if (ec == http::error::body_limit) {
        ReplyProtocolError(c.fd, c.unsent, 413);
      } else if (ec == http::error::bad_version && HasHttpVersion(c.buf)) {
        ReplyProtocolError(c.fd, c.unsent, 505, ": unsupported protocol version");
      } else {
        ReplyProtocolError(c.fd, c.unsent, 400);
      }
      return Progress::kClose;
    }
    if (parser.is_done()) break;
    if (parser.is_header_done() && !c.expect_checked) {
      c.expect_checked = true;
      const auto& m = parser.get();
      std::string_view expect = m[http::field::expect];
      if (!expect.empty() && m.version() >= 11) {
        if (!strings::EqualsIgnoreCase(expect, "100-continue")) {
          ReplyProtocolError(c.fd, c.unsent, 417);
          return Progress::kClose;
        }
        if (c.buf.size() == 0) (void)c.unsent.Send(c.fd, {"HTTP/1.1 100 Continue\r\n\r\n"});
      }
    }
    if (used == 0) break;
  }
  if (!Charge(c)) {
    s_->over_budget.fetch_add(1);
    ReplyProtocolError(c.fd, c.unsent, 503);
    return Progress::kClose;
  }
  return parser.is_done() ? Progress::kComplete : Progress::kMore;
}

Server::Progress Server::ReadRequest(Conn& c) {
  bool waited = false;
  for (;;) {
    Progress progress = Parse(c);
    if (progress != Progress::kMore) return progress;
    // While shutting down the connection cannot be parked: reads wait (the
    // socket's quiet-time limit does not apply inside a request).
    const bool closing = s_->shutting_down.load();
    auto space = c.buf.prepare(kReadChunk);
    ssize_t n = ::recv(c.fd, space.data(), space.size(), closing ? 0 : MSG_DONTWAIT);
    if (n > 0) {
      c.buf.commit(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (closing) continue;
      if (waited) return Progress::kMore;
      waited = true;
      pollfd rest{c.fd, POLLIN, 0};
      ::poll(&rest, 1, kPieceWaitMs);
      continue;
    }
    if (n == 0 && c.shut) {
      // The reading side was shut just as this request began: its remaining
      // bytes are still delivered, but reads no longer wait for them.
      ::poll(nullptr, 0, 1);
      continue;
    }
    return Progress::kClose;  // closed or failed before the request was complete
  }
}

void Server::ReadParked(Conn* c) {
  size_t read = 0;
  for (;;) {
    switch (Parse(*c)) {
      case Progress::kComplete:
        Dispatch(c);
        return;
      case Progress::kClose:
        CloseConn(c);
        return;
      case Progress::kMore:
        break;
    }
    if (read >= kReactorReadLimit) break;
    auto space = c->buf.prepare(kReadChunk);
    ssize_t n = ::recv(c->fd, space.data(), space.size(), MSG_DONTWAIT);
    if (n > 0) {
      c->buf.commit(static_cast<size_t>(n));
      read += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    CloseConn(c);  // closed, or failed before the request was complete
    return;
  }
  Park(c);
}

void Server::EndRequest(Conn& c) {
  // Once answered, the request's memory goes back to the budget.
  c.parser.reset();
  if (c.buf.capacity() > kFreeBytes) c.buf.shrink_to_fit();
  (void)Charge(c);
  c.head_deadline = {};
  c.served = true;
}

bool Server::BuildRequest(Conn& c, Request& req) {
  auto& m = c.parser->get();
  if (m.version() != 10 && m.version() != 11) {
    ReplyProtocolError(c.fd, c.unsent, 505, ": unsupported protocol version");
    return false;
  }
  if (SetTarget(req, m.target())) {
    ReplyProtocolError(c.fd, c.unsent, 400);
    return false;
  }
  req.method = std::string(m.method_string());
  req.version = static_cast<int>(m.version());
  size_t hosts = 0;
  for (const auto& f : m) {
    if (f.name() == http::field::host) ++hosts;
    req.header.Add(std::string(f.name_string()), std::string(f.value()));
  }
  if (req.version == 11 && hosts != 1) {
    ReplyProtocolError(c.fd, c.unsent, 400,
                       hosts == 0 ? ": missing required Host header" : ": too many Host headers");
    return false;
  }
  req.body = std::move(m.body());
  req.remote_addr = c.remote;
  return true;
}

bool Server::ServeRequest(Conn& c) {
  struct Done {
    Server& server;
    Conn& c;
    ~Done() { server.EndRequest(c); }
  } done{*this, c};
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

void Server::AnswerUnserved(Conn* c, bool abandoned) {
  bool keep = false;
  {
    struct Done {
      Server& server;
      Conn& c;
      ~Done() { server.EndRequest(c); }
    } done{*this, *c};
    Request req;
    if (BuildRequest(*c, req)) {
      Context ctx = s_->base;
      if (abandoned) {
        auto [canceled, cancel] = s_->base.WithCancel();
        cancel.Cancel();
        ctx = canceled;
      }
      ConnWriter w(c->fd, c->unsent, req.version, c->parser->get().keep_alive(),
                   req.method == "HEAD", &ctx);
      const Handler& unserved = s_->config.unserved ? s_->config.unserved : PlainUnavailable;
      keep = CallHandler(unserved, ctx, w, req, c->remote) && w.Finish(s_->shutting_down);
    }
  }
  if (keep) {
    Release(c);
  } else {
    CloseConn(c);
  }
}

Error Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  s_->shutting_down = true;
  uint64_t one = 1;
  (void)!::write(s_->wake_fd, &one, sizeof one);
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
  if (!s_->conns_cv.wait_until(lock, deadline, [&] { return s_->conns.empty(); })) {
    return Error::New("context deadline exceeded");
  }
  return Error();
}

}  // namespace mallsvc::util::httpd
