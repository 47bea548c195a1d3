// Internal to the HTTP server: the implementation behind `Server`, which
// hands connections from one owner to the next. Its types and files:
//   - ServerImpl: the listener and the accept loop, statistics and the stop
//     (server.cpp); the reactor's thread (reactor_loop.cpp); the hand-off to
//     request threads and to the thread that answers unserved requests
//     (request_threads.cpp). Its methods only move ownership: accept,
//     dispatch, park, destroy, stop.
//   - Connection (connection.h): one connection's socket, bytes, request,
//     unsent reply and state, with the steps of its life; each step says
//     what its owner does next (Continue acts on that).
//   - Reactor (reactor.h): the epoll descriptor, the connections' deadlines
//     (KeysByTime) and the wake-ups; no HTTP. It reports readiness and gives
//     back expired watches; it calls nothing of the server.
//   - Scheduler (scheduler.h): the bound on running requests, the first-come
//     queue, the hand-off to threads.
//   - ServerShared (server_state.h): what the server and its connections
//     share.
//
// A connection belongs to one party at a time: a thread (also the accept
// loop or the reactor's thread while they read or answer it), the
// scheduler's queue, or the Reactor while it is watched (parked). Only the
// reactor's thread takes a watched connection back (Unwatch, TakeExpired,
// TakeAll), so whoever gets its key from those owns it.
//
// Memory: the reply rule (ReplyRoom, reply_room.h) keeps the parked
// connections whose waiting replies hold part of the request memory budget
// (Park lists them) and chooses those whose clients stalled to give their
// room up; the reactor's thread ends them (EndStalled). A reply that waits
// for room parks, and the reactor resumes it when it asks again.
//
// Locks: ServerImpl::mu_ guards the connection table and what follows it
// below; the Reactor's and the Scheduler's mutexes guard their own state.
// Order: mu_ before either of them; those two are leaves, never held
// together and never held while calling out. mu_ is held where a decision
// must agree with the table: parking (Watch), taking a parked connection
// back, the stop, the statistics.
//
// The stop (Shutdown): the listener takes no new connection (their clients
// are refused); those it had already taken (its backlog, handshakes under
// way) are accepted and read as idle ones are in the grace below, and then
// it closes. Requests waiting for a thread are answered by `unserved` at
// once; running requests finish, their replies saying "Connection: close";
// replies that wait are sent until the stop's deadline. For the stop's grace
// (ServerConfig::stop_grace, 1 s by default, within the deadline)
// connections that wait for a request are still read, and a request that
// arrives whole is answered by `unserved` (503, "Connection: close"), never
// run: a client that sent its next request as the stop came gets an answer,
// not the connection's end. At the grace's end the reactor closes those left
// (Connection::TimeOut) and the stop wakes the threads that wait for a next
// request (Connection::WakeForStop). The stop ends once the listener has
// closed and no connection is left, or at its deadline.
//
// Its threads (the reactor's, the request threads, the one that answers
// unserved requests) hold it by a shared pointer, so it lives until the
// last of them ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/httpd/clock.h"
#include "platform/httpd/connection.h"
#include "platform/httpd/reactor.h"
#include "platform/httpd/server.h"
#include "platform/httpd/server_state.h"
#include "platform/httpd/socket.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::platform::httpd {

class ServerImpl final : public std::enable_shared_from_this<ServerImpl> {
 public:
  // See Server::Create; `io` makes the calls on connected sockets (tests
  // stand in for the network with their own). Throws Panic when its
  // reactor's descriptors cannot be had.
  ServerImpl(std::string addr, Handler handler, Context base, ServerConfig config,
             SocketIo& io = SystemSocketIo());
  ~ServerImpl();
  ServerImpl(const ServerImpl&) = delete;
  ServerImpl& operator=(const ServerImpl&) = delete;

  // What Server's methods of the same names do.
  Error ListenAndServe();
  Error Listen();
  Error Serve();
  Error Shutdown(Clock::time_point deadline);
  std::string ListenAddr() const;
  Server::Stats GetStats() const;
  // Shutdown was called.
  bool Stopping() const { return shared_.stopping.load(); }

 private:
  // Accepts connections and reads each one's first request, until the stop;
  // then takes no new connection and accepts those under way (see the stop
  // above).
  Error AcceptLoop(int listen_fd);
  // Accepts what the listener holds until it has nothing; gives an error when
  // accepting fails for good. After a passing failure (out of descriptors) it
  // waits `backoff_ms`, grown, or until `wake_fd` is readable.
  Error AcceptPending(int listen_fd, int& backoff_ms, int wake_fd);
  // Starts the reactor's thread, once.
  void StartReactor();
  // The reactor's thread: expires time-outs, waits on the Reactor and hands
  // on what it reports, until the server has stopped and no connection is
  // left.
  void ReactorLoop();
  // Closes the parked connections whose time-out has passed and answers the
  // requests that waited too long; gives when the next queued request will
  // have waited too long (kNever: none waits).
  Clock::time_point ExpireLocked(std::unique_lock<std::mutex>& lock);
  // The reactor's step at the stop: takes every parked connection back and
  // resumes it (what has arrived is read, what waits is sent; Park decides
  // what is waited for while stopping).
  void StopParked();
  // The reactor's event for a connection that is not parked: its client
  // closed or reset it. A queued request is dropped, a running one
  // cancelled. Leaves `lock` unlocked when it acted.
  void ClientGoneLocked(Connection* c, std::unique_lock<std::mutex>& lock);

  // Does with `c`, which the caller owns, what its last step said.
  void Continue(Connection* c, Connection::Next next);
  // Gives `c`, which holds a complete request, to the scheduler (an idle
  // thread, a new one within the bound, or the queue); while stopping, or
  // when its client left before it would wait, it is answered by `unserved`.
  void Dispatch(Connection* c);
  // Starts a thread that serves `c` first, then what the scheduler gives
  // it; false when it could not.
  bool StartThread(Connection* c);
  // Serves a connection that the scheduler gives a thread: a request that
  // waited is dropped when its client has left meanwhile.
  void RunConn(Connection* c);
  // Leaves `c` to the reactor as it says (Connection::Park) until it is
  // ready or times out; while stopping, until the stop's deadline at most
  // (the grace's end for a connection that waits for a request, as
  // Connection::Park says). Closes it when the reactor cannot watch it.
  void Park(Connection* c);
  // Closes and frees `c`, which the reactor does not watch; the caller
  // holds `mu_`.
  void DestroyLocked(Connection* c);
  // Ends the parked connections that the reply rule chose (their clients
  // stalled) to give their room up; the reactor's thread.
  void EndStalled();
  // Leaves `c` to be answered by `unserved` on a thread that answers such
  // requests one after another, started when none runs: the reactor never
  // waits for a handler, even when thousands of queued clients leave at
  // once. An abandoned request (its client left) is counted as cancelled.
  // The caller holds no lock.
  void AnswerUnservedLater(Connection* c, bool abandoned);
  // Answers the requests left by AnswerUnservedLater until none is left.
  void AnswerUnservedInTurn();

  const std::string addr_;
  ServerShared shared_;
  // Watches the connections (key: their id); its stop descriptor is
  // readable once stopping.
  Reactor reactor_;
  std::atomic<uint64_t> queue_timeouts_{0};
  std::atomic<uint64_t> timed_out_{0};

  mutable std::mutex mu_;  // guards what follows (taken before the reactor's and scheduler's)
  std::condition_variable conns_cv_;
  uint64_t next_id_ = kFirstConnId;
  std::unordered_map<uint64_t, Connection*> conns_;  // every open connection
  bool reactor_started_ = false;
  // The earliest deadline given to Shutdown: replies that wait are sent
  // until then at most.
  Clock::time_point stop_deadline_ = kNever;
  // Requests to answer with the `unserved` handler (true: its client left),
  // oldest first, and whether a thread is answering them.
  std::deque<std::pair<Connection*, bool>> unserved_;
  bool answering_unserved_ = false;
  std::string listen_addr_;
  int listen_fd_ = -1;  // opened by Listen, until Serve takes it
  // Serve's accept loop runs (until the listener has closed): connections may
  // still be added, also while stopping.
  bool accepting_ = false;
};

}  // namespace mallsvc::platform::httpd
