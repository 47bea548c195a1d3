#include "platform/httpd/refusal.h"

namespace mallsvc::platform::httpd {
namespace {

struct Facts {
  std::string_view status;
  std::string_view name;
  std::string_view text;
};

Facts FactsOf(Refusal r) {
  switch (r) {
    case Refusal::kBadRequest:
      return {"400", "bad_request", "a malformed request line, head or framing"};
    case Refusal::kBodyTooLarge:
      return {"413", "body_too_large", "a request body beyond the server's limit"};
    case Refusal::kExpectation:
      return {"417", "expectation_unsupported", "an Expect other than 100-continue"};
    case Refusal::kHeaderTooLarge:
      return {"431", "header_too_large",
              "a request head, header field line or number of fields beyond the server's limit"};
    case Refusal::kNotImplemented:
      return {"501", "transfer_coding_unsupported",
              "a Transfer-Encoding other than a final chunked"};
    case Refusal::kVersion:
      return {"505", "version_unsupported", "an HTTP version other than 1.0 and 1.1"};
    case Refusal::kRequestMemory:
      return {"503", "request_memory", "the request memory budget could not hold the request"};
    case Refusal::kQueueWait:
      return {"503", "queue_wait", "the request waited too long for a thread"};
    case Refusal::kStopping:
      return {"503", "stopping", "the server stopped before the request ran"};
    case Refusal::kHeadTimeout:
      return {"none", "head_timeout", "no whole request head within the head time-out"};
    case Refusal::kBodyTimeout:
      return {"408", "body_timeout", "no whole request body within the body time-out"};
    case Refusal::kIdleTimeout:
      return {"none", "idle_timeout", "a keep-alive connection idle for the idle time-out"};
    case Refusal::kWriteTimeout:
      return {"none", "write_timeout", "a reply not taken by its client within the write time-out"};
    case Refusal::kReplyMemory:
      return {"none", "reply_memory",
              "a reply whose client had stalled gave its room in the request memory budget up"};
    case Refusal::kReplyRefused:
      return {"503", "reply_memory",
              "the request memory budget had no room for a reply before its first byte"};
    case Refusal::kClientLeft:
      return {"none", "client_left", "the client closed the connection before its reply"};
  }
  return {"none", "unknown", "unknown"};
}

}  // namespace

std::string_view RefusalStatusText(Refusal r) { return FactsOf(r).status; }
std::string_view RefusalName(Refusal r) { return FactsOf(r).name; }
std::string_view RefusalText(Refusal r) { return FactsOf(r).text; }

Refusal RefusalOfCodecStatus(int status) {
  switch (status) {
    case 413:
      return Refusal::kBodyTooLarge;
    case 417:
      return Refusal::kExpectation;
    case 431:
      return Refusal::kHeaderTooLarge;
    case 501:
      return Refusal::kNotImplemented;
    case 503:
      return Refusal::kRequestMemory;
    case 505:
      return Refusal::kVersion;
    default:
      return Refusal::kBadRequest;
  }
}

}  // namespace mallsvc::platform::httpd
