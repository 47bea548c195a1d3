// The HTTP/1.1 server.
//
// A connection owns a thread while it is active: the thread reads a request,
// runs the handler and writes the reply, all synchronously, then waits for
// the next request. A connection that stays quiet for `park_after` is parked:
// its thread returns to a cache of idle threads and the socket waits in one
// epoll reactor until it is readable, then gets a thread again. Idle
// keep-alive connections thus cost no thread, and no request is handed from
// one thread to another. A request whose head or body is still arriving holds
// no thread either: when its next bytes are not there, the reactor reads them
// as they come and hands the connection to a thread once the request is
// whole. Nor does a client that does not read its replies: a reply that the
// socket does not take at once is kept with the connection, which reads no
// further request and waits in the reactor until the socket takes the rest.
// The bytes that requests hold beyond their first 32 KiB each (heads,
// bodies, read buffers, until the reply is written, and reply bytes that
// wait for their clients) share one budget; a request that would overrun it
// is answered 503 and its connection closed. No thread waits for a client
// that does not read; how replies share the budget, and what their clients
// see, is the reply rule of reply_room.h. Requests
// are read by RequestCodec (request_codec.h), which holds them to the limits
// below and to the framing of HTTP/1.1; the fields of a chunked body's
// trailer never reach a handler. Replies are written by ReplyCodec
// (reply_codec.h).
//
// At most `max_running_requests` connection threads exist. A complete request
// that finds them all busy waits, without a thread, in one first-come,
// first-served queue; a thread that finishes a request takes the queue's
// head before its own connection's next request, and waits for its own
// connection's next request only while another thread is free. A request
// that waits longer than `max_queue_wait` is answered by the `unserved`
// handler (503). Every connection stays registered in the reactor, so that a
// client that closes its connection cancels the context of its running
// request (nothing more is written for it) or drops its waiting one.
// A request head must be complete within `read_header_timeout` (counted from
// the connection's start for its first request), its body within
// `read_body_timeout` of its head, a waiting reply may go `write_timeout`
// without its socket taking a byte of it, and a keep-alive connection may
// stay idle for `idle_timeout`; the reactor closes the others (a late body is
// answered 408 when no reply bytes wait on the connection).
//
// A shutdown answers the requests waiting in the queue at once with the
// `unserved` handler ("Connection: close"; their handler never runs), closes
// the connections whose request is incomplete or idle, goes on sending the
// replies that wait for their clients until its deadline (a thread waiting
// for its socket to take a streamed part gives up then), and lets the
// running requests finish; the reactor keeps watching those until the last
// is done.
//
//   auto server = Server::Create(":8080", handler, base_ctx);
//   std::thread serving([&] { Error err = server->ListenAndServe(); });
//   ...
//   Error err = server->Shutdown(std::chrono::steady_clock::now() + 6s);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/httpd/response_writer.h"
#include "platform/httpd/server_config.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::platform::httpd {

class ServerImpl;

class Server {
 public:
  // A server for `addr` ("host:port"; an empty host is every interface, an
  // empty address every interface at port 80). `base` is the context of every
  // request. Opens no socket yet. Throws Panic when the descriptors of its
  // reactor (epoll, eventfd) cannot be had.
  static std::shared_ptr<Server> Create(std::string addr, Handler handler, Context base,
                                        ServerConfig config = {});
  // Unless `Shutdown` was called, stops the server as `Shutdown` does with
  // a deadline that has passed: the requests waiting for a thread are
  // answered unserved, replies that wait and threads waiting for their
  // sockets are given up, and nothing is waited for. Running requests finish
  // on their own threads, which keep what they use alive.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener and serves until `Shutdown`. Gives no error when it
  // ended because of `Shutdown` (also when that came first); otherwise the
  // listen error ("listen tcp <addr>: bind: address already in use", ...) or
  // the accept error that ended serving.
  Error ListenAndServe();

  // The two steps of `ListenAndServe`, for callers that must know that the
  // listener is open before serving starts. `Listen` opens the listener
  // (connections queue from then on) and gives the listen error; `Serve`
  // serves on it until `Shutdown` and gives what `ListenAndServe` gives.
  // Call `Listen` once, and `Serve` only after it succeeded.
  Error Listen();
  Error Serve();

  // Stops taking new connections, answers the requests waiting for a thread
  // with the `unserved` handler without running them, lets running requests
  // finish (their reply says "Connection: close"), and for the stop's grace
  // (ServerConfig::stop_grace) still reads the connections that wait for a
  // request, also those the listener had taken but not yet handed over: a
  // request that arrives is answered by `unserved`, not run. Then closes the
  // listener, and the idle connections and those whose request is
  // incomplete once the grace ends. Sends the replies that wait for their
  // clients, whether finished before the stop or after it, until `deadline`
  // at most (then their connections close, and a thread that waits for its
  // socket to take a streamed part gives up), and waits until every
  // connection is closed or `deadline` passes; then gives the error "context
  // deadline exceeded". Running requests are left running, and the reactor
  // goes on cancelling those whose client leaves.
  Error Shutdown(std::chrono::steady_clock::time_point deadline);

  // "ip:port" of the open listener (useful with port 0), "" before it opens.
  std::string ListenAddr() const;

  struct Stats {
    size_t open_connections = 0;
    size_t parked_connections = 0;
    size_t parked_writing = 0;  // parked until the socket takes the rest of a reply
    size_t threads = 0;
    size_t idle_threads = 0;
    uint64_t request_memory = 0;   // bytes charged to the request memory budget
    uint64_t over_budget = 0;      // requests refused because the budget was spent
    size_t running = 0;            // threads serving a request (not waiting for one)
    size_t queued = 0;             // complete requests waiting for a thread
    uint64_t queue_timeouts = 0;   // requests answered by `unserved` after max_queue_wait
    uint64_t canceled = 0;         // requests whose client closed before their reply
    uint64_t replies_dropped = 0;  // waiting replies whose clients stalled, ended for room
    uint64_t replies_refused = 0;  // replies refused (503) before their head: no room
    uint64_t timed_out = 0;        // connections closed by a read, write or idle time-out
  };
  Stats GetStats() const;

 private:
  explicit Server(std::shared_ptr<ServerImpl> impl) : impl_(std::move(impl)) {}

  // The reactor, the scheduler and the connections (server_impl.h); the
  // threads of the server hold it too, so it outlives this front.
  std::shared_ptr<ServerImpl> impl_;
};

// The answer to a request that is not run when ServerConfig::unserved is
// unset: 503 "503 Service Unavailable\n" as plain text.
void PlainUnavailable(const Context& ctx, ResponseWriter& w, const Request& r);

}  // namespace mallsvc::platform::httpd
