#include "mall/server/settings.h"

namespace mallsvc::server {

ServerSettings ServerSettings::Read(const util::ConfigStore& store) {
  ServerSettings s;
  s.addr = store.GetString("server.addr");
  s.idle_timeout = store.GetInt("server.idle_timeout");
  s.max_header_field_bytes = store.GetInt("server.max_header_field_bytes");
  s.max_header_fields = store.GetInt("server.max_header_fields");
  s.max_queue_wait = store.GetInt("server.max_queue_wait");
  s.max_request_memory = store.GetInt("server.max_request_memory");
  s.max_memo_memory = store.GetString("server.max_memo_memory").empty()
                          ? -1
                          : store.GetInt("server.max_memo_memory");
  s.max_running_requests = store.GetInt("server.max_running_requests");
  s.read_body_timeout = store.GetInt("server.read_body_timeout");
  s.read_header_timeout = store.GetInt("server.read_header_timeout");
  s.write_timeout = store.GetInt("server.write_timeout");
  return s;
}

}  // namespace mallsvc::server
