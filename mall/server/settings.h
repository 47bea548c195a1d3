// The `server` section of the configuration: the listen address and the
// limits of the HTTP server (HttpServerConfig) and of the calls' memo, read
// once at start-up. The numeric keys are the rows of the keys' table
// (server_keys.h), which gives each the member it sets, its unit, default,
// meaning of 0 and bound.
//
//   ServerSettings s;                  // every key at its default
//   s["idle_timeout"] = 90;            // a name without a row does not compile
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "mall/server/server_keys.h"
#include "util/settings_reader.h"

namespace mallsvc::server {

struct ServerSettings {
  // server.addr: listen address "host:port" ("[v6]:port", an empty host for
  // every address; the port from 1 to 65535 or a service name); missing or
  // "" = ":80".
  std::string addr;
  // The value in effect of each numeric key, in the order of the table's
  // rows: the row's default when the key is missing (or 0, where 0 means
  // the default), at most the row's bound.
  std::array<int64_t, kServerKeyCount> values = Defaults();

  int64_t& operator[](ServerKeyId id) { return values[id.index]; }
  int64_t operator[](ServerKeyId id) const { return values[id.index]; }

  // What the numeric keys set: each row's member at its key's value; the
  // members that no key sets at their initialisers.
  ServiceLimits Limits() const;

  // The section's keys from `in`; a value that does not read (an address
  // that does not split or has no port, a number that is not a whole one of
  // at least 0) is recorded in `in` and leaves the default.
  static ServerSettings Read(util::SettingsReader& in);

 private:
  static std::array<int64_t, kServerKeyCount> Defaults();
};

}  // namespace mallsvc::server
