// The settings of the HTTP server (Server::Create), with their defaults, and
// the limits of a request under them (RequestLimitsOf). A service sets the
// numbers from its configuration by rows that name the members
// (util/limit_row.h); a key's default is its member's initialiser here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/httpd/refusal.h"
#include "platform/httpd/request_limits.h"
#include "platform/httpd/response_writer.h"

namespace mallsvc::platform::httpd {

struct ServerConfig {
  // Largest request head (request line and header fields), in bytes; a
  // chunked body's trailer is held to it too, and so are its chunk lines'
  // bytes beyond their sizes' digits, in all.
  uint32_t max_header_bytes = 1 << 20;
  // Largest header field line as it came (name, colon, blanks and value,
  // without its CRLF), in bytes, and most fields of a request's head and
  // trailer together; a request beyond either is answered 431. Twice the
  // field line that common servers take by default, and as many fields.
  uint32_t max_header_field_bytes = 16 << 10;
  uint32_t max_header_fields = 100;
  // Largest request body, in bytes.
  uint64_t max_body_bytes = 32 << 20;
  // Bytes that all requests together may hold beyond their first 32 KiB
  // each, the reply bytes that wait for their clients included (how replies
  // share it: the reply rule, reply_room.h).
  uint64_t max_request_memory = 256 << 20;
  // Quiet time after which a connection without a pending request is parked.
  std::chrono::milliseconds park_after{1000};
  // Idle threads kept for later connections; an idle thread beyond this
  // number, or idle for longer than `thread_linger`, ends.
  size_t max_idle_threads = 64;
  std::chrono::milliseconds thread_linger{60000};
  // Most connection threads, hence most requests running at once. The
  // service chooses its own (server.max_running_requests); this one serves
  // other users of the server.
  size_t max_running_requests = 256;
  // Longest wait of a complete request for a thread.
  std::chrono::milliseconds max_queue_wait{10000};
  // Longest time for a request head to arrive, and for a keep-alive
  // connection to stay idle between requests.
  std::chrono::milliseconds read_header_timeout{30000};
  std::chrono::milliseconds idle_timeout{120000};
  // Longest time for a request body to arrive once its head is complete.
  std::chrono::milliseconds read_body_timeout{60000};
  // Longest time a waiting reply may go without its socket taking a byte of
  // it (a client that has stopped reading); a client that reads, however
  // slowly, is not cut.
  std::chrono::milliseconds write_timeout{60000};
  // The stop's grace: for this long from Shutdown (its deadline at most),
  // connections that wait for a request (idle, or one that has begun to
  // arrive) are still read. A request that arrives whole meanwhile is
  // answered by `unserved` ("Connection: close"), never run; at the grace's
  // end an idle connection closes and one whose request has not come whole
  // is answered 503 and closed. Clients that send their next request as a
  // reply without "Connection: close" arrives thus get an answer, not the
  // connection's end.
  std::chrono::milliseconds stop_grace{1000};
  // How long a client may take no byte of a reply that waits for it before
  // it counts as stalled, and how long a thread may wait for room in the
  // memory budget (the reply rule, reply_room.h; why 6 s: README.md,
  // "Serving and slow clients").
  std::chrono::milliseconds reply_stall{6000};
  // Answers a request that is not run: it waited longer than
  // `max_queue_wait` or the server is shutting down (the base context), or
  // its client closed the connection while it waited (a cancelled context:
  // nothing is sent). Must not block nor stream (Flush): its reply waits
  // parked whatever the memory budget holds. Unset: PlainUnavailable
  // (server.h).
  Handler unserved;
  // Told of each request refused and each connection ended before its
  // request was answered (refusal.h). Unset: nobody is told.
  RefusalObserver on_refusal;
};

// The limits of a request under `config`.
inline RequestLimits RequestLimitsOf(const ServerConfig& config) {
  return {.max_head_bytes = config.max_header_bytes,
          .max_field_line_bytes = config.max_header_field_bytes,
          .max_fields = config.max_header_fields,
          .max_body_bytes = config.max_body_bytes};
}

}  // namespace mallsvc::platform::httpd
