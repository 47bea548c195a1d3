// Direct commands to the test Redis server, to look behind the client under test.
#pragma once

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/servers.h"

namespace mallsvc::testenv {

// Runs `words` on database `db` of the test server; gives the reply as text
// (integers in decimal, nil as nullopt). Throws when the server cannot be reached.
inline std::optional<std::string> RedisRaw(int db, const std::vector<std::string>& words) {
  std::string addr = RedisAddr();
  size_t colon = addr.rfind(':');
  redisContext* c =
      redisConnect(addr.substr(0, colon).c_str(), std::atoi(addr.c_str() + colon + 1));
  if (c == nullptr || c->err) {
    if (c) redisFree(c);
    throw std::runtime_error("test redis unreachable");
  }
  auto run = [c](const std::vector<std::string>& w) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const std::string& s : w) {
      argv.push_back(s.data());
      lens.push_back(s.size());
    }
    return static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()));
  };
  freeReplyObject(run({"SELECT", std::to_string(db)}));
  redisReply* r = run(words);
  std::optional<std::string> out;
  if (r != nullptr) {
    if (r->type == REDIS_REPLY_INTEGER) {
      out = std::to_string(r->integer);
    } else if (r->type != REDIS_REPLY_NIL && r->str != nullptr) {
      out = std::string(r->str, r->len);
    }
    freeReplyObject(r);
  }
  redisFree(c);
  return out;
}

// Expects `key` of database `db` to live from `low` to `high` more, less the
// time since `set_after` (taken before the command that set it): a bound that
// holds however long a busy machine took since.
inline void ExpectTimeToLive(int db, const std::string& key,
                             std::chrono::steady_clock::time_point set_after,
                             std::chrono::seconds low, std::chrono::seconds high) {
  const std::optional<std::string> reply = RedisRaw(db, {"PTTL", key});
  ASSERT_TRUE(reply.has_value()) << key;
  const int64_t pttl = std::stoll(*reply);
  EXPECT_NE(pttl, -1) << key << " lives for ever";
  const int64_t left_ms = std::max<int64_t>(pttl, 0);  // -2: expired since
  const int64_t since_ms =
      std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - set_after)
          .count();
  // Redis counts whole milliseconds: one more of rounding.
  EXPECT_GE(left_ms, std::chrono::milliseconds(low).count() - since_ms - 1)
      << key << ", " << since_ms << " ms after it was set";
  EXPECT_LE(left_ms, std::chrono::milliseconds(high).count()) << key;
}

}  // namespace mallsvc::testenv
