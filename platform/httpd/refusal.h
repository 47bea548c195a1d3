// What the HTTP server tells its owner each time it refuses a request or
// ends a connection before its request is answered: the refusal, and the
// client's address. The owner gives the observer in ServerConfig::on_refusal
// and counts or logs what it is told; the server itself keeps no record.
//
//   config.on_refusal = [](Refusal r, std::string_view client) {
//     refused->WithLabelValues({RefusalStatusText(r), RefusalName(r)}).Inc();
//   };
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string_view>

namespace mallsvc::platform::httpd {

enum class Refusal : uint8_t {
  kBadRequest,      // 400: a malformed request line, head or framing
  kBodyTooLarge,    // 413: a body beyond max_body_bytes
  kExpectation,     // 417: an Expect other than 100-continue
  kHeaderTooLarge,  // 431: a head, field line or field count beyond its limit
  kNotImplemented,  // 501: a transfer coding other than a final chunked
  kVersion,         // 505: an HTTP version other than 1.0 and 1.1
  kRequestMemory,   // 503: the request memory budget could not hold it
  kQueueWait,       // 503 (`unserved`): it waited max_queue_wait for a thread
  kStopping,        // 503 (`unserved`, or plain at the stop's grace's end): stopped before it ran
  kHeadTimeout,     // closed: no whole head within read_header_timeout
  kBodyTimeout,     // 408: no whole body within read_body_timeout
  kIdleTimeout,     // closed: idle between requests for idle_timeout
  kWriteTimeout,    // closed: a waiting reply not taken for write_timeout
  kReplyMemory,     // closed: a waiting reply whose client stalled gave its room up to another
  kReplyRefused,    // 503: the request memory budget had no room for a reply before its head
  kClientLeft,      // the client closed before its reply: none is sent
};

// Every refusal, in the order above.
inline constexpr Refusal kRefusals[] = {
    Refusal::kBadRequest,     Refusal::kBodyTooLarge,   Refusal::kExpectation,
    Refusal::kHeaderTooLarge, Refusal::kNotImplemented, Refusal::kVersion,
    Refusal::kRequestMemory,  Refusal::kQueueWait,      Refusal::kStopping,
    Refusal::kHeadTimeout,    Refusal::kBodyTimeout,    Refusal::kIdleTimeout,
    Refusal::kWriteTimeout,   Refusal::kReplyMemory,    Refusal::kReplyRefused,
    Refusal::kClientLeft,
};
static_assert(
    std::size(kRefusals) == static_cast<size_t>(Refusal::kClientLeft) + 1 &&
        [] {
          for (size_t i = 0; i < std::size(kRefusals); ++i) {
            if (kRefusals[i] != static_cast<Refusal>(i)) return false;
          }
          return true;
        }(),
    "kRefusals lists every refusal once, in the enum's order");

// The status of the reply sent, or "none" when the connection was closed
// without one.
std::string_view RefusalStatusText(Refusal r);
// Its name in snake_case ("queue_wait"), a metric label.
std::string_view RefusalName(Refusal r);
// What happened, for a log line ("the request waited too long for a
// thread").
std::string_view RefusalText(Refusal r);
// The refusal of a request that the request codec refused with `status`;
// kBadRequest for a status it does not know.
Refusal RefusalOfCodecStatus(int status);

// Told of each refusal, with the client's address ("ip:port"), on the thread
// that makes it (the accept loop, the reactor's, a request thread or the one
// that answers unserved requests), holding none of the server's locks. Must
// not block.
using RefusalObserver = std::function<void(Refusal, std::string_view client)>;

}  // namespace mallsvc::platform::httpd
