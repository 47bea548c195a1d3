// The numeric keys of the service's `server` settings: one row per key, with
// its unit, its default, what 0 means and its bound. Every other statement of
// a default follows the rows: ServerConfig's members take theirs from here,
// the service reads each key by its row (mall/server/settings.h), and the
// configuration template (config/mall.toml.in) and README.md state the same
// defaults (tests hold them equal). Adding a limit is a row and its use.
//
// The table sits beside ServerConfig, the lowest of its users, so that every
// user may include it. One row, max_memo_memory, bounds the service's memo of
// reads rather than this server.
//
//   ServerKeyDefault("idle_timeout")                 // 120, at compile time
//   kServerKeys[ServerKeyId("idle_timeout").index]   // its row; a name
//                                                    // without one does not compile
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

namespace mallsvc::platform::httpd {

enum class KeyUnit { kBytes, kCount, kSeconds };

// What a key set to 0 means.
enum class KeyZero {
  kDefault,  // the default, as when the key is missing
  kOff,      // what the key bounds is turned off
  kService,  // the service chooses the value (the default is 0 too)
};

struct ServerKey {
  std::string_view name;  // the key within the `server` section
  KeyUnit unit;
  int64_t default_value;  // taken when the key is missing
  KeyZero zero;
  int64_t most;  // a larger value is taken as this one

  // The value in effect when the key reads as `read` (nullopt: missing).
  constexpr int64_t InEffect(std::optional<int64_t> read) const {
    if (!read || (*read == 0 && zero == KeyZero::kDefault)) return default_value;
    return std::min(*read, most);
  }
};

inline constexpr int64_t kKiB = 1024;
inline constexpr int64_t kMiB = 1024 * kKiB;
inline constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMaxSeconds = 30 * 24 * 3600;  // 30 days
inline constexpr int64_t kMaxUint32 = std::numeric_limits<uint32_t>::max();

// In the byte order of the names. What each key sets: ServerConfig's member
// of the same name, or the comment of its row.
inline constexpr ServerKey kServerKeys[] = {
    {"idle_timeout", KeyUnit::kSeconds, 120, KeyZero::kDefault, kMaxSeconds},
    // Twice the field line that common servers take by default, and as many fields.
    {"max_header_field_bytes", KeyUnit::kBytes, 16 * kKiB, KeyZero::kDefault, kMaxUint32},
    {"max_header_fields", KeyUnit::kCount, 100, KeyZero::kDefault, kMaxUint32},
    // Bytes that the memos of all running calls may hold together: 16 calls'
    // worth of the 4 MiB one call may hold.
    {"max_memo_memory", KeyUnit::kBytes, 64 * kMiB, KeyZero::kOff, kUnbounded},
    {"max_queue_wait", KeyUnit::kSeconds, 10, KeyZero::kDefault, kMaxSeconds},
    {"max_request_memory", KeyUnit::kBytes, 256 * kMiB, KeyZero::kDefault, kUnbounded},
    // The service's choice: a MySQL pool's connections plus one per core.
    {"max_running_requests", KeyUnit::kCount, 0, KeyZero::kService, kUnbounded},
    {"read_body_timeout", KeyUnit::kSeconds, 60, KeyZero::kDefault, kMaxSeconds},
    {"read_header_timeout", KeyUnit::kSeconds, 30, KeyZero::kDefault, kMaxSeconds},
    {"write_timeout", KeyUnit::kSeconds, 60, KeyZero::kDefault, kMaxSeconds},
};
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

// The default of the key `id`.
consteval int64_t ServerKeyDefault(ServerKeyId id) { return kServerKeys[id.index].default_value; }

}  // namespace mallsvc::platform::httpd
