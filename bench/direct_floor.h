// The floor of a call: its recorded statements and commands issued directly,
// in order, through the MariaDB C API (server-side prepared statements,
// prepared once per connection, every row fetched into bound buffers) and
// hiredis (argv commands; those the service sends in one write, sent in one
// write), with no work between them.
//
// One MySQL connection per database handle key, as the service holds one
// pool per key, and one Redis connection; all connected up front.
//
//   DirectFloor floor(settings);
//   if (Error err = floor.Run(ops); err) ...
#pragma once

#include <hiredis/hiredis.h>
#include <mysql.h>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/call_recorder.h"
#include "mall/deps/settings.h"
#include "util/error.h"

namespace mallsvc::bench {

class DirectFloor {
 public:
  // Connects to the servers of `settings` (the DSN of each handle key, the
  // Redis address); throws Panic when one cannot be reached.
  explicit DirectFloor(const deps::Settings& settings);
  ~DirectFloor();
  DirectFloor(const DirectFloor&) = delete;
  DirectFloor& operator=(const DirectFloor&) = delete;

  // Issues `ops` in order; gives the first failure (a server error, an error
  // reply of Redis; a nil reply is no failure).
  Error Run(const std::vector<RecordedOp>& ops);

 private:
  struct Statement;
  struct Connection {
    MYSQL* mysql = nullptr;
    std::map<std::string, std::unique_ptr<Statement>> statements;  // by SQL text
  };
  Error RunSql(const RecordedOp& op);
  // Sends `ops` in one write and reads their replies; the first error reply
  // is the failure.
  Error RunRedis(std::span<const RecordedOp> ops);

  std::map<std::string, std::string> dsn_by_key_;
  std::map<std::string, Connection> connections_;  // by handle key
  redisContext* redis_ = nullptr;
};

}  // namespace mallsvc::bench
