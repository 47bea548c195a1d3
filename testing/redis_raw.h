// Direct commands to the test Redis server, to look behind the client under test.
#pragma once

#include <hiredis/hiredis.h>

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

}  // namespace mallsvc::testenv
