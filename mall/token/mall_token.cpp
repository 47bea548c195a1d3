/*
 * Turns a command line into one token operation: RunMallToken strips an optional config flag,
 * checks the command's shape, loads the secrets and hands the remaining arguments to Encode or
 * Decode. Results go to `out` and failures to `err`, so standard output carries nothing but the
 * result. The shape check has to come first, because both helpers rely on it for the number of
 * arguments they index.
 */
#include "mall/token/mall_token.h"

#include <fstream>
#include <sstream>
#include <string_view>

#include "common/user/auth/auth_code.h"
#include "common/user/auth/secrets.h"
#include "common/user/auth/settings.h"
#include "common/user/auth/token_detail.h"
#include "mall/deps/settings.h"
#include "rpc/errors.h"
#include "util/config.h"
#include "util/log.h"
#include "util/settings_reader.h"
#include "util/time_util/clock.h"

namespace mallsvc::token {
namespace {

using common::user::auth::AuthSecrets;
using common::user::auth::TokenDetail;

constexpr std::string_view kUsage =
    "usage: mall_token [-config FILE] encode UID SALT PLATFORM [CHANNEL [TIMESTAMP]]\n"
    "       mall_token [-config FILE] decode TOKEN\n";

// The secrets of the TOML file at `path`; an error text names the file or the key.
bool LoadSecrets(const std::string& path, AuthSecrets& secrets, std::ostream& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << "mall_token: cannot read " << path << "\n";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  util::ConfigStore store;
  if (Error e = store.LoadToml(text.str()); e) {
    err << "mall_token: " << path << ": " << e.Text() << "\n";
    return false;
  }
  util::SettingsReader reader(store);
  Result<AuthSecrets> loaded =
      common::user::auth::AuthSecretsFrom(common::user::auth::AuthSettings::Read(reader));
  if (!loaded.ok()) {
    err << "mall_token: " << path << ": " << loaded.error().Text() << "\n";
    return false;
  }
  secrets = std::move(loaded).value();
  return true;
}

// `a` holds the three to five arguments after the command, so `encode 7 al+t web` leaves UID in
// a[0] and a TIMESTAMP, if given, in a[4].
int Encode(const std::vector<std::string>& a, const AuthSecrets& secrets, std::ostream& out,
           std::ostream& err) {
  TokenDetail d;
  d.Salt = a[1];
  d.Platform = a[2];
  d.Channel = a.size() > 3 ? a[3] : "";
  d.Timestamp = util::time_util::Now().Unix();
  // Text that is no number is a usage error (2). A UID of 0 parses, so it passes here and is
  // refused by check() below with status 1.
  if (!common::user::auth::ParseInt64(a[0], d.UserID) ||
      (a.size() > 4 && !common::user::auth::ParseInt64(a[4], d.Timestamp))) {
    err << "mall_token: UID and TIMESTAMP are decimal integers\n" << kUsage;
    return 2;
  }
  if (Error e = common::user::auth::check(&d); e) {
    err << "mall_token: " << e.Text() << "\n";
    return 1;
  }
  Result<std::string> token = d.Encode(secrets);
  if (!token.ok()) {
    err << "mall_token: " << token.error().Text() << "\n";
    return 1;
  }
  out << *token << "\n";
  return 0;
}

int Decode(const std::string& token, const AuthSecrets& secrets, std::ostream& out,
           std::ostream& err) {
  TokenDetail d;
  Error e = d.Decode(token, secrets);
  if (e) {
    const auto* re = e.As<rpc::RpcError>();
    std::string field = re ? re->GetMeta("argument") : "";
    std::string reason = re ? re->Msg() : e.Text();
    // The field has its own line, so its name is cut from the reason: with field "Token", a
    // leading "Token " loses 6 characters. A reason that starts otherwise stays whole.
    if (!field.empty() && reason.rfind(field + " ", 0) == 0) reason.erase(0, field.size() + 1);
    err << "field: " << field << "\nreason: " << reason << "\n";
    return 1;
  }
  out << "UserID: " << d.UserID << "\nSalt: " << d.Salt << "\nPlatform: " << d.Platform
      << "\nTimestamp: " << d.Timestamp << "\nChannel: " << d.Channel << "\n";
  return 0;
}

}  // namespace

int RunMallToken(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> a = args;
  std::string config = "mall.toml";
  // The flag counts only in first place. A lone "-config" fails the size test and ends in the
  // usage text.
  if (a.size() >= 2 && (a[0] == "-config" || a[0] == "--config")) {
    config = a[1];
    a.erase(a.begin(), a.begin() + 2);
  }
  // The sizes include the command word: encode with 3 to 5 arguments gives 4 to 6.
  if (a.empty() || !((a[0] == "encode" && a.size() >= 4 && a.size() <= 6) ||
                     (a[0] == "decode" && a.size() == 2))) {
    err << kUsage;
    return 2;
  }
  // The token code logs its refusals; the tool reports them itself.
  log::SetLevel(log::Level::kFatal);
  AuthSecrets secrets;
  if (!LoadSecrets(config, secrets, err)) return 2;
  const std::string command = a[0];
  a.erase(a.begin());
  if (command == "encode") return Encode(a, secrets, out, err);
  return Decode(a[0], secrets, out, err);
}

}  // namespace mallsvc::token
