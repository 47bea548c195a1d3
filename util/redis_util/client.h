// The Redis client handle that components receive under the key "RedisCache".
//
// Commands run on pooled hiredis connections (argv form only), connected on
// first use; each new connection authenticates when a password is set and
// selects the database when it is above 0; a connect that met itself
// (util::ConnectedToItself) fails as a refused one. A broken connection is dropped and
// the command is retried once on a new one. Connecting times out after 5 s, a
// command after 3 s ("redis: i/o timeout", not retried); with every pooled
// connection busy a command waits its turn up to 4 s, or until its context is
// cancelled. A command under a cancelled context is not sent; one that has
// been sent is finished (its reply read) whatever the context does meanwhile.
// SIGPIPE is ignored process-wide once a client exists. Error texts never
// contain the password. In a branch of a wave (util/wave.h) a command waits
// for those of the other branches and they go out together, in one write on
// one connection, their replies read in order (util::JoinBatch); a failure of
// that exchange is each one's error, an error reply only its own command's.
//
//   Result<std::string> v = client->Get(ctx, "commodity.shoptype.new11");
//   if (!v.ok() && v.error().Is(redis_util::ErrNil())) { /* not cached */ }
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/context.h"
#include "util/error.h"

namespace mallsvc::util::redis_util {

// The nil reply of a missing key; its text is "redis: nil".
const Error& ErrNil();

// A value sent to Redis: absent (empty text), text/bytes, whole numbers in
// decimal, floating point in shortest plain notation (no exponent), bool as 1/0.
using Value = std::variant<std::monostate, std::string, int64_t, uint64_t, double, bool>;
// The Redis string form of `v`.
std::string ValueText(const Value& v);

// A hash's fields and values, in the order the server gives them.
using HashFields = std::vector<std::pair<std::string, std::string>>;

class IClient {
 public:
  virtual ~IClient() = default;
  // The value of `key`; ErrNil() when it does not exist.
  virtual Result<std::string> Get(const Context& ctx, std::string_view key) = 0;
  // SET key value [EX ttl] (no expiry when ttl is 0).
  virtual Error Set(const Context& ctx, std::string_view key, std::string_view value,
                    std::chrono::seconds ttl) = 0;
  // The whole hash; empty for a missing key.
  virtual Result<std::map<std::string, std::string>> HGetAll(const Context& ctx,
                                                             std::string_view key) = 0;
  // The same HGETALL, the pairs left in the server's order (no map to build);
  // by default the entries of HGetAll.
  virtual Result<HashFields> HGetAllFields(const Context& ctx, std::string_view key);
  virtual Error HMSet(const Context& ctx, std::string_view key,
                      const std::vector<std::pair<std::string, Value>>& fields) = 0;
  // One entry per field asked, in order; nullopt for a missing field.
  virtual Result<std::vector<std::optional<std::string>>> HMGet(
      const Context& ctx, std::string_view key, const std::vector<std::string>& fields) = 0;
  virtual Error HSet(const Context& ctx, std::string_view key,
                     const std::vector<std::pair<std::string, Value>>& fields) = 0;
  virtual Error Expire(const Context& ctx, std::string_view key, std::chrono::seconds ttl) = 0;
  // HMSET key fields… then EXPIRE key ttl as one transaction (MULTI, HMSET,
  // EXPIRE, EXEC in one write): the hash never stays without its expiry,
  // whatever happens to `ctx` once the write has begun. Errors: ctx.Err()
  // when `ctx` is cancelled before (nothing sent); the server's error of the
  // HMSET (no fields: nothing runs; WRONGTYPE: the expiry still applies to
  // the key), else of the EXPIRE; the connection's.
  virtual Error HMSetExpire(const Context& ctx, std::string_view key,
                            const std::vector<std::pair<std::string, Value>>& fields,
                            std::chrono::seconds ttl) = 0;
  // HGETALL of each of `keys`, the commands sent together and their replies
  // read in one round trip: one entry per key in order, its pairs in the
  // server's order, empty for a missing key. No keys send nothing. Error:
  // the first error reply in the order of `keys` (a key of another kind),
  // or the connection's; then no entries.
  virtual Result<std::vector<HashFields>> HGetAllMany(const Context& ctx,
                                                      const std::vector<std::string>& keys) = 0;
  // MGET: the values of `keys` in one command, one entry per key in order;
  // nullopt for a missing key or one that holds no string. No keys send
  // nothing.
  virtual Result<std::vector<std::optional<std::string>>> MGet(
      const Context& ctx, const std::vector<std::string>& keys) = 0;
  // Closes the idle connections.
  virtual Error Close() = 0;
};

// A client for the server at `addr`; connects lazily. It keeps at most
// `pool_size` connections open (0: ten per core, at least ten). An address
// is "host:port" ("[v6]:port"; an empty host is 127.0.0.1; the host a name
// or an IP address, util::HostProblem, the port 1 to 65535) or, beginning
// with "/", the path of a Unix socket; "" is "localhost:6379". Another
// address fails every command.
std::shared_ptr<IClient> NewClient(std::string addr, std::string password, int64_t db,
                                   int pool_size = 0);

// No error when `addr` is an address as above, "" not included; else an
// error that says what an address is (without quoting it).
Error CheckAddr(std::string_view addr);

}  // namespace mallsvc::util::redis_util
