// The operator's token tool `mall_token`: mints a user token with the
// service's secrets, or reads one back.
//
//   mall_token [-config FILE] encode UID SALT PLATFORM [CHANNEL [TIMESTAMP]]
//   mall_token [-config FILE] decode TOKEN
//
// The secrets are `auth.token_key` and `auth.verify_salt` of FILE (default
// "mall.toml"), with the service's environment overrides; they are never
// printed. `encode` prints the token (expiring in 30 days; TIMESTAMP, the
// issue time, defaults to now); `decode` prints the five fields, or the
// failure's field and reason.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace mallsvc::token {

// Runs the tool on `args` (without the program name). Returns the exit
// status: 0 on success, 1 when a token does not decode or cannot be made, 2
// for a usage or configuration error.
int RunMallToken(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace mallsvc::token
