// The `server` section of the configuration: the listen address and the
// limits of the HTTP server (HttpServerConfig), read once at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "util/config.h"

namespace mallsvc::server {

struct ServerSettings {
  std::string addr;                // server.addr: listen address "host:port"
  int64_t max_request_memory = 0;  // server.max_request_memory: bytes requests may hold together
  // server.max_memo_memory: bytes the memos of all calls may hold together;
  // 0 turns the memo off, negative (or missing) keeps the default.
  int64_t max_memo_memory = -1;
  // 0 or less: the server's default for each of these.
  int64_t max_header_field_bytes = 0;  // server.max_header_field_bytes: bytes of one field line
  int64_t max_header_fields = 0;       // server.max_header_fields: fields of one request
  int64_t idle_timeout = 0;            // server.idle_timeout: seconds a keep-alive connection idles
  int64_t max_queue_wait = 0;        // server.max_queue_wait: seconds a request waits for a thread
  int64_t max_running_requests = 0;  // server.max_running_requests: requests running at once
  int64_t read_body_timeout = 0;     // server.read_body_timeout: seconds for a body after its head
  int64_t read_header_timeout = 0;   // server.read_header_timeout: seconds for a request head
  int64_t write_timeout = 0;         // server.write_timeout: seconds a reply may go untaken

  // The section's keys from `store` (environment overrides applied); texts
  // missing = "", numbers missing or not a number = 0.
  static ServerSettings Read(const util::ConfigStore& store);
};

}  // namespace mallsvc::server
