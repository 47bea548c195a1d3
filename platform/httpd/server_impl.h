// Internal to the HTTP server: the implementation behind `Server`. Its types
// and files:
//   - ServerImpl's listener and accept loop, statistics and the stop
//     (server.cpp); the accept loop adds each connection to the reactor and
//     reads its first request (ReadParked).
//   - Reactor (reactor.h): the epoll descriptor, the connections' deadlines
//     (DeadlineSet) and the wake-ups; no HTTP. It reports readiness and gives
//     back expired watches; it calls nothing of the server.
//   - The reactor's thread (reactor_loop.cpp, ServerImpl::ReactorLoop): waits
//     on the Reactor and decides: a parked connection that is ready is read
//     (ReadParked) or sent to (SendParked); an expired one is timed out
//     (TimeOut); a queued request that waited too long is answered by
//     `unserved`; a client that left cancels its request (PeerGoneLocked);
//     the stop reads or closes the parked ones (StopParked). Park hands a
//     connection to the Reactor (Watch) until it is ready or times out.
//   - Scheduler (scheduler.h): the bound on running requests, the first-come
//     queue, the hand-off to threads. Dispatch submits a complete request; a
//     queued one asks the Reactor to wake by its queue time-out.
//   - Request threads (request_threads.cpp): serve a connection's requests
//     (RunConn, ServeConn), then park it or close it.
//   - Request reading (request_reader.cpp): feeds a connection's bytes to
//     its RequestCodec (request_codec.h: parsing, limits, framing, protocol
//     errors, no socket), charges the memory budget, answers refusals;
//     ReadParked gives a complete request to Dispatch.
//   - Each connection (server_state.h) with its state (conn_state.h: the
//     states, the moves between them, each state's time-out).
// A connection belongs to one party at a time: a thread (also the accept
// loop or the reactor's thread while they read or answer it), the
// scheduler's queue, or the Reactor while it is watched (parked). Only the
// reactor's thread takes a watched connection back (Unwatch, TakeExpired,
// TakeAll), so whoever gets its key from those owns it.
//
// Locks: ServerImpl::mu_ guards the connection table and what follows it
// below; the Reactor's and the Scheduler's mutexes guard their own state.
// Order: mu_ before either of them; those two are leaves, never held
// together and never held while calling out. mu_ is held where a decision
// must agree with the table: parking (Watch), taking a parked connection
// back, the stop, the statistics.
//
// Its threads (the reactor's, the request threads, the one that answers
// unserved requests) hold it by a shared pointer, so it lives until the
// last of them ends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/httpd/reactor.h"
#include "platform/httpd/scheduler.h"
#include "platform/httpd/server.h"
#include "platform/httpd/server_state.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::platform::httpd {

class ServerImpl : public std::enable_shared_from_this<ServerImpl> {
 public:
  // See Server::Create; throws Panic when its reactor's descriptors cannot
  // be had.
  ServerImpl(std::string addr, Handler handler, Context base, ServerConfig config);
  ~ServerImpl();
  ServerImpl(const ServerImpl&) = delete;
  ServerImpl& operator=(const ServerImpl&) = delete;

  // What Server's methods of the same names do.
  Error ListenAndServe();
  Error Listen();
  Error Serve();
  Error Shutdown(std::chrono::steady_clock::time_point deadline);
  std::string ListenAddr() const;
  Server::Stats GetStats() const;

 private:
  Error AcceptLoop(int listen_fd);
  // Starts the reactor's thread, once.
  void StartReactor();
  // The reactor's thread: expires time-outs, waits on the Reactor and acts on
  // what it reports, until the server has stopped and no connection is left.
  void ReactorLoop();
  // Gives `c`, which holds a complete request, to the scheduler (an idle
  // thread, a new one within the bound, or the queue); while stopping it is
  // answered by `unserved` instead.
  void Dispatch(Conn* c);
  // Serves a connection that the scheduler gives a thread: a request that
  // waited is dropped when its client has left meanwhile.
  void RunConn(Conn* c);
  // Leaves a connection that its thread gives up to the reactor: its
  // buffered or arriving request joins the queue's end once complete.
  void Release(Conn* c);
  // True when the client of `c` has closed or shut its sending side: the
  // reactor saw it, or the socket says so now. Asked only of a whole request
  // about to wait or to run after waiting (a system call), so that a client
  // gone in the meantime costs no handler run.
  static bool ClientLeft(const Conn& c);
  // Answers the complete request of `c` with the `unserved` handler and lets
  // the connection go on or closes it.
  void AnswerUnserved(Conn* c, bool abandoned);
  // Answers the complete request of `c` with the `unserved` handler (with a
  // cancelled context when `abandoned`); false when the connection must close.
  bool ReplyUnserved(Conn& c, bool abandoned);
  // Leaves `c` to be answered by AnswerUnserved on a thread that answers
  // such requests one after another, started when none runs: the reactor
  // never waits for a handler, even when thousands of queued clients leave
  // at once. An abandoned request (its client left) is counted as cancelled.
  // The caller holds no lock.
  void AnswerUnservedLater(Conn* c, bool abandoned);
  // Answers the requests left by AnswerUnservedLater until none is left.
  void AnswerUnservedInTurn();
  // Closes the parked connections whose time-out has passed and answers the
  // requests that waited too long; gives when the next queued request will
  // have waited too long (kNever: none waits).
  Clock::time_point ExpireLocked(std::unique_lock<std::mutex>& lock);
  // The reactor's step at shutdown: closes the parked connections, except
  // that a whole request that has arrived on one is answered by `unserved`.
  void StopParked();
  // Closes `c` for a time-out; a request whose body is late is answered 408
  // first, when no reply bytes wait on the connection.
  void TimeOut(Conn* c);
  // The reactor's event for a connection that is not parked: its client
  // closed or reset it. Leaves `lock` unlocked when it acted.
  void PeerGoneLocked(Conn* c, std::unique_lock<std::mutex>& lock);
  // Serves `c` until it closes (gives false), goes quiet or waits for the
  // rest of a request (gives true: park it).
  bool ServeConn(Conn& c);
  enum class Progress { kComplete, kMore, kClose };
  // Feeds the bytes buffered in `c` to its request codec and answers the
  // requests it refuses (then kClose). Replies never block.
  Progress Parse(Conn& c);
  // Reads the request of `c` in a connection thread until it is complete,
  // or gives kMore when the rest has not arrived.
  Progress ReadRequest(Conn& c);
  // Reads a parked connection's request in the reactor as far as it has come.
  void ReadParked(Conn* c);
  // Sends in the reactor what a parked connection's socket takes of its
  // unsent reply bytes; once all are sent, the connection goes on.
  void SendParked(Conn* c);
  // Charges what `c` holds to the request memory budget; false when that
  // would overrun it (the charge is then unchanged).
  bool Charge(Conn& c);
  // Answers the complete request of `c`; false when the connection must close.
  bool ServeRequest(Conn& c);
  // Gives the request's memory back and starts the wait for the next one.
  void EndRequest(Conn& c);
  // When the parked `c` is closed for a time-out (max(): never).
  std::chrono::steady_clock::time_point Deadline(Conn& c);
  // Leaves `c` to the reactor until it is readable, or writable when it has
  // unsent reply bytes.
  void Park(Conn* c);
  // Closes `c`, once its unsent reply bytes are sent.
  void CloseConn(Conn* c);
  // Closes and frees `c`, which the reactor does not watch; the caller
  // holds `mu_`.
  void DestroyLocked(Conn* c);

  const std::string addr_;
  const Handler handler_;
  const Context base_;
  const ServerConfig config_;
  const RequestLimits request_limits_;
  Scheduler scheduler_;
  // Watches the connections (key: their id); its stop descriptor is
  // readable once shutting down.
  Reactor reactor_;
  std::atomic<bool> shutting_down_{false};
  SharedBudget request_memory_;
  std::atomic<uint64_t> over_budget_{0};
  std::atomic<size_t> running_{0};
  std::atomic<uint64_t> queue_timeouts_{0};
  std::atomic<uint64_t> canceled_{0};
  std::atomic<uint64_t> timed_out_{0};

  mutable std::mutex mu_;  // guards what follows (taken before the reactor's and scheduler's)
  std::condition_variable conns_cv_;
  uint64_t next_id_ = kFirstConnId;
  std::unordered_map<uint64_t, Conn*> conns_;  // every open connection
  bool reactor_started_ = false;
  // Requests to answer with the `unserved` handler (true: its client left),
  // oldest first, and whether a thread is answering them.
  std::deque<std::pair<Conn*, bool>> unserved_;
  bool answering_unserved_ = false;
  std::string listen_addr_;
  int listen_fd_ = -1;  // opened by Listen, until Serve takes it
};

}  // namespace mallsvc::platform::httpd
