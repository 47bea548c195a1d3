// What one request may hold (RequestLimits): the request codec holds each
// request to them, and the server takes them from its settings
// (RequestLimitsOf, server_config.h).
#pragma once

#include <cstdint>

namespace mallsvc::platform::httpd {

struct RequestLimits {
  uint32_t max_head_bytes;        // request line and header fields
  uint32_t max_field_line_bytes;  // one field line as it came, without CRLF
  uint32_t max_fields;            // fields of the head and trailer together
  uint64_t max_body_bytes;        // the body (after chunked decoding)
};

}  // namespace mallsvc::platform::httpd
