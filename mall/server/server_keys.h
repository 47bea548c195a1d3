// The numeric keys of the service's `server` settings, one row each
// (util/limit_row.h): the key, the member of ServiceLimits that it
// sets, its unit, what 0 means and its bound. A key's default is its
// member's initialiser (ServerConfig's, or the memo's bound below). The
// service reads each key by its row (settings.h), sets each member by it
// (ServerSettings::Limits) and gives the HTTP server its part
// (HttpServerConfig, whose one rule of its own is max_running_requests 0);
// the configuration template (config/mall.toml.in) and README.md state the
// same defaults (tests hold them equal).
//
// A new limit is its member, with its initialiser, and a row here; the
// template, the README's table of keys and the table of members of
// server_keys_test.cpp state it (tests hold each to the row).
//
//   kServerKeys[ServerKeyId("idle_timeout").index]   // its row; a name
//                                                    // without one does not compile
//   kServerKeys[ServerKeyId("idle_timeout").index].Default()   // 120
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>

#include "platform/httpd/server_config.h"
#include "util/limit_row.h"

namespace mallsvc::server {

// What the numeric keys set.
struct ServiceLimits {
  // The HTTP server's settings; set by the keys, its max_running_requests
  // may be 0, the service's choice, which HttpServerConfig makes.
  platform::httpd::ServerConfig http;
  // Bytes that the memos of all running calls may hold together (0: no
  // memo): 16 calls' worth of the 4 MiB one call may hold.
  size_t max_memo_memory = 64 << 20;
};

inline constexpr int64_t kMaxSeconds = 30 * 24 * 3600;  // 30 days
inline constexpr int64_t kMaxUint32 = std::numeric_limits<uint32_t>::max();

// The member of the HTTP server's settings `kMember` (&ServerConfig::...).
template <auto kMember>
consteval util::LimitMember<ServiceLimits> Http() {
  return util::MemberOf<&ServiceLimits::http, kMember>();
}

namespace server_keys_internal {

using platform::httpd::ServerConfig;
using util::KeyUnit;
using util::KeyZero;
using util::kUnbounded;
using util::MemberOf;

// In the byte order of the names.
inline constexpr util::LimitRow<ServiceLimits> kRows[] = {
    {"idle_timeout", Http<&ServerConfig::idle_timeout>(), KeyUnit::kSeconds, KeyZero::kDefault,
     kMaxSeconds},
    {"max_header_field_bytes", Http<&ServerConfig::max_header_field_bytes>(), KeyUnit::kBytes,
     KeyZero::kDefault, kMaxUint32},
    {"max_header_fields", Http<&ServerConfig::max_header_fields>(), KeyUnit::kCount,
     KeyZero::kDefault, kMaxUint32},
    {"max_memo_memory", MemberOf<&ServiceLimits::max_memo_memory>(), KeyUnit::kBytes, KeyZero::kOff,
     kUnbounded},
    {"max_queue_wait", Http<&ServerConfig::max_queue_wait>(), KeyUnit::kSeconds, KeyZero::kDefault,
     kMaxSeconds},
    {"max_request_memory", Http<&ServerConfig::max_request_memory>(), KeyUnit::kBytes,
     KeyZero::kDefault, kUnbounded},
    // 0: a MySQL pool's connections plus one per core (HttpServerConfig).
    {"max_running_requests", Http<&ServerConfig::max_running_requests>(), KeyUnit::kCount,
     KeyZero::kService, kUnbounded},
    {"read_body_timeout", Http<&ServerConfig::read_body_timeout>(), KeyUnit::kSeconds,
     KeyZero::kDefault, kMaxSeconds},
    {"read_header_timeout", Http<&ServerConfig::read_header_timeout>(), KeyUnit::kSeconds,
     KeyZero::kDefault, kMaxSeconds},
    {"write_timeout", Http<&ServerConfig::write_timeout>(), KeyUnit::kSeconds, KeyZero::kDefault,
     kMaxSeconds},
};

}  // namespace server_keys_internal

inline constexpr const auto& kServerKeys = server_keys_internal::kRows;
inline constexpr size_t kServerKeyCount = std::size(kServerKeys);

// The row of a key named at compile time: `ServerKeyId("idle_timeout")`
// compiles only when kServerKeys has a row of that name.
struct ServerKeyId {
  consteval ServerKeyId(const char* name) : index(IndexOf(name)) {}  // NOLINT: implicit
  size_t index;

 private:
  static consteval size_t IndexOf(std::string_view name) {
    for (size_t i = 0; i < kServerKeyCount; ++i) {
      if (kServerKeys[i].name == name) return i;
    }
    throw "kServerKeys has no row of this name";
  }
};

}  // namespace mallsvc::server
