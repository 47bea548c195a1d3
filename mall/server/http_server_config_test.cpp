// The HTTP server's limits as the `server` settings give them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "mall/server/mall_server.h"

namespace mallsvc::server {
namespace {

using namespace std::chrono_literals;

TEST(HttpServerConfig, DefaultsAndSettings) {
  struct Case {
    const char* name;
    ServerSettings settings;
    unsigned cores;
    size_t running;
  };
  ServerSettings set;
  set["max_running_requests"] = 40;
  set["read_body_timeout"] = 5;
  set["write_timeout"] = 7;
  set["max_queue_wait"] = 3;
  set["max_header_field_bytes"] = 8000;
  set["max_header_fields"] = 0xffffffff;  // the most the server counts
  set["max_request_memory"] = 1 << 20;
  const Case cases[] = {
      // A MySQL pool's 50 connections and one request per core.
      {"8 cores", {}, 8, 58},
      {"2 cores", {}, 2, 52},
      {"no core count", {}, 0, 51},
      {"set", set, 8, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::httpd::ServerConfig config = HttpServerConfig(c.settings, c.cores);
    EXPECT_EQ(config.max_running_requests, c.running);
    const bool given = c.settings["max_running_requests"] > 0;
    EXPECT_EQ(config.read_body_timeout, given ? 5s : 60s);
    EXPECT_EQ(config.write_timeout, given ? 7s : 60s);
    EXPECT_EQ(config.max_queue_wait, given ? 3s : 10s);
    EXPECT_EQ(config.read_header_timeout, 30s);
    EXPECT_EQ(config.max_header_field_bytes, given ? 8000u : 16384u);
    EXPECT_EQ(config.max_header_fields, given ? 0xffffffffu : 100u);
    EXPECT_EQ(config.max_request_memory, given ? 1u << 20 : 256u << 20);
  }
}

// All calls' memos share one bound: 64 MiB by default, none at all when
// the setting is 0.
TEST(MemoMemory, FromTheSettings) {
  const struct {
    std::optional<int64_t> setting;
    size_t limit;
  } cases[] = {{std::nullopt, 64 << 20}, {0, 0}, {2 << 20, 2 << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or(-1));
    ServerSettings s;
    if (c.setting) s["max_memo_memory"] = *c.setting;
    EXPECT_EQ(MemoMemory(s)->limit(), c.limit);
  }
}

}  // namespace
}  // namespace mallsvc::server
