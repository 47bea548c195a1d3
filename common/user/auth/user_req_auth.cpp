/*
 * Turns the raw HTTP request held by a context into an AuthResult, and issues app tokens.
 * Authenticate sets the device flags first, then decodes the token and compares it with the
 * account row, and last reads the client headers; a refused login shows as an absent TokenDetail,
 * not as an error. Only an account read that fails for a reason other than a missing row is
 * returned as an error. Ctx, DBMasterZorvan and Secrets must be set before either job is done.
 */
#include "common/user/auth/user_req_auth.h"

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <utility>

#include "orm/queries/qm/qm.h"
#include "platform/httpd/request.h"
#include "util/device.h"
#include "util/error.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/net.h"
#include "util/random.h"
#include "util/repeat_log.h"
#include "util/rpc_util/http_request.h"
#include "util/strings/ascii.h"
#include "util/time_util/clock.h"

namespace mallsvc::common::user::auth {
namespace {

// The client expressions, compiled once.
struct Expressions {
  RE2 user_agent{R"((?i)Zv (ios|android|pc|win32) V([0-9\.]+) \/ Js V([0-9\.]+))"};
  RE2 version{R"(^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$)"};
  RE2 version2{R"(^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$)"};
};

const Expressions& Exprs() {
  // A function-local static is initialised once even when threads race for it. If the initialiser
  // throws, the next call tries again. The object is never destroyed, so it stays usable during
  // process exit.
  static const Expressions* const kExprs = [] {
    auto* e = new Expressions;
    for (const RE2* re : {&e->user_agent, &e->version, &e->version2}) {
      if (!re->ok())
        throw Panic("UserReqAuth: bad expression " + re->pattern() + ": " + re->error());
    }
    return e;
  }();
  return *kExprs;
}

constexpr std::string_view kAllZeroTag = "00000000-0000-0000-0000-000000000000";

// The first value of query parameter `name`, and whether it is present.
std::optional<std::string> FirstQueryValue(const platform::httpd::FormValues& query,
                                           std::string_view name) {
  // An empty value that is present is returned as an empty string, distinct from an absent name,
  // and later duplicates are ignored.
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// style: contract name
bool isSimulator(const platform::httpd::Request& r, const platform::httpd::FormValues& query) {
  if (r.header.Get("User-Issimulator") == "true") return true;
  return util::NewDeviceInfo(FirstQueryValue(query, "emulatorInfo").value_or("")).IsEmulator();
}

// style: contract name
bool isRooted(const platform::httpd::Request& r, const platform::httpd::FormValues& query) {
  if (r.header.Get("User-Isroot") == "true") return true;
  return !FirstQueryValue(query, "isRooted").value_or("").empty();
}

using models::zorvan::ZVUserIndex;

// The account row of `uid`, read on `ctx`; a failure is logged with the id.
Result<std::unique_ptr<ZVUserIndex>> ReadAccount(const Context& ctx,
                                                 orm::quelm::ContextExecutor& db, int64_t uid) {
  Result<std::unique_ptr<ZVUserIndex>> row =
      models::zorvan::ZVUserIndices({orm::queries::qm::Where("uid = ?", uid)}).One(ctx, db);
  if (!row.ok()) {
    util::LogBounded(
        log::Level::kErr, "UserReqAuth: Authenticate: account read failed", {}, row.error(), [&] {
          return "UserReqAuth: Authenticate: account read failed, uid: " + std::to_string(uid) +
                 ", err: " + row.error().Text();
        });
  }
  return row;
}

// The error of a failed account read: none for a missing row (the caller is
// refused), the read's own otherwise (the login could not be decided).
Error ReadFailure(const Error& err) { return err.Is(orm::quelm::ErrNoRows()) ? Error() : err; }

// Sets Agent and the versions from a matched User-Agent; false when neither
// version rule fits.
bool SetVersions(AuthResult& result, const std::string& agent, std::string native,
                 const std::string& js) {
  const Expressions& ex = Exprs();
  // Both versions are checked before `result` is touched, so a false return leaves it as it was.
  if (!RE2::FullMatch(js, ex.version)) return false;
  if (!RE2::FullMatch(native, ex.version)) {
    if (!RE2::FullMatch(native, ex.version2)) return false;
    native += ".0";
  }
  result.Agent = agent;
  result.NativeVersion = util::IP4ToLong(native).value;
  result.JsVersion = util::IP4ToLong(js).value;
  result.NativeMainVersion = util::IP4ToLong(native.substr(0, native.rfind('.')) + ".0").value;
  return true;
}

}  // namespace

void Init() { Exprs(); }

Error ZVUserSafeSaltAddSafeSalt(const Context& ctx, orm::quelm::ContextExecutor& db,
                                const std::string& salt, const std::string& device,
                                const std::string& mac, models::zorvan::ZVUserSafeSalt& row) {
  // Clears whatever the caller's record held, so that no old field value goes into the insert.
  row = models::zorvan::ZVUserSafeSalt();
  row.Salt = salt;
  row.Device = device;
  row.Mac = mac;
  row.Dateline = util::time_util::Now().Unix();
  return row.Insert(ctx, db, orm::quelm::Columns::Infer());
}

AuthResult UserReqAuth::Authenticate(const Context& ctx) const {
  AuthResult result;
  (void)Authenticate(ctx, result);  // a failed read leaves the caller logged out
  return result;
}

Error UserReqAuth::Authenticate(const Context& ctx, AuthResult& result) const {
  // Resetting first means that each early return below leaves only what this call has set.
  result = AuthResult();
  const platform::httpd::Request* r = util::rpc_util::GetHTTPRequest(ctx);
  if (r == nullptr) return {};
  const platform::httpd::Headers& h = r->header;
  platform::httpd::FormValues query;
  (void)platform::httpd::ParseQuery(r->raw_query, query);  // pairs before a bad one count
  result.IsSimulator = isSimulator(*r, query);
  result.IsRoot = isRooted(*r, query);

  if (std::string_view token = h.Get("User-Token"); !token.empty()) {
    TokenDetail detail;
    // An undecodable token is logged and then treated like a missing one; the client headers are
    // still read.
    if (Error err = detail.Decode(token, Secrets); err) {
      util::LogBounded(log::Level::kErr, "UserReqAuth: Authenticate:", {}, err,
                       [&err] { return "UserReqAuth: Authenticate: " + err.Text(); });
    } else {
      result.TokenDetail = std::move(detail);
    }
  }
  if (result.TokenDetail) {
    TokenDetail& detail = *result.TokenDetail;
    // The id must be copied before it is zeroed. TokenDetail stays present for a guest, with
    // UserID 0.
    if (detail.UserID == MaxUserID) {
      result.GuestUserID = detail.UserID;
      detail.UserID = 0;
      util::LogBounded(log::Level::kErr, "UserReqAuth: authResult.TokenDetail.UserID>MaxUserID: " +
                                             std::to_string(result.GuestUserID));
    } else {
      // The read runs on the member Ctx, not on the request's `ctx`; the two names differ only in
      // case.
      Result<std::unique_ptr<ZVUserIndex>> account =
          ReadAccount(Ctx, *DBMasterZorvan, detail.UserID);
      if (!account.ok()) {
        // `detail` refers into the optional and must not be used after this reset. The return also
        // skips the client headers, so the caller gets only the two device flags.
        result.TokenDetail.reset();
        return ReadFailure(account.error());
      }
      if ((*account)->Deleted == 4) {
        result.TokenDetail.reset();
      } else if (result.checkSaltFailed(**account)) {
        // The fresh row replaces the first one, and only a second mismatch drops the login.
        account = ReadAccount(Ctx, *DBMasterZorvan, detail.UserID);
        if (!account.ok()) {
          result.TokenDetail.reset();
          return ReadFailure(account.error());
        }
        if (result.checkSaltFailed(**account)) result.TokenDetail.reset();
      }
    }
  }

  std::string agent, native, js;
  std::string_view user_agent = h.Get("User-Agent");
  // Without a recognised User-Agent the fields below keep their defaults, so even Language stays
  // unset instead of becoming "en".
  if (user_agent.empty() ||
      !RE2::PartialMatch(user_agent, Exprs().user_agent, &agent, &native, &js)) {
    return {};
  }
  // When the versions do not fit, they keep their defaults and Agent is set only if the Referrer
  // names one of the two paths.
  if (!SetVersions(result, agent, native, js)) {
    std::string_view referrer = h.Get("Referrer");
    if (referrer.find("/pc") != std::string_view::npos ||
        referrer.find("/kyrwebc") != std::string_view::npos) {
      result.Agent = "pc";
    }
  }
  result.MAC = std::string(h.Get("User-Tag"));
  if (result.MAC == kAllZeroTag) result.MAC.clear();
  result.DeviceName = std::string(h.Get("User-Model"));
  // Trimming comes before the empty test, so a header of blanks alone also gives "en". The header
  // is not split: a list of languages is kept whole, in lower case.
  result.Language = util::strings::ToLower(util::strings::TrimAsciiSpace(h.Get("Accept-Language")));
  if (result.Language.empty()) result.Language = "en";
  result.DID = std::string(h.Get("User-Did"));
  result.Channel = util::strings::ToLower(util::strings::TrimAsciiSpace(h.Get("User-Channel")));
  return {};
}

Result<std::string> UserReqAuth::CreateDToken(int64_t uid, const std::string& device_name,
                                              const std::string& mac) const {
  // One clock reading serves both the salt and the token's Timestamp; the stored row takes its own
  // reading for Dateline.
  const int64_t now = util::time_util::Now().Unix();
  const std::string salt =
      util::GetMD5(util::GetRandomString(10, "01234567890abcdefghijklmnopqrstuvwxyz") +
                   std::to_string(uid) + std::to_string(now));
  models::zorvan::ZVUserSafeSalt row;
  (void)ZVUserSafeSaltAddSafeSalt(Context::Background(), *DBMasterZorvan, salt, device_name, mac,
                                  row);
  TokenDetail detail{uid, salt, "app", now, ""};
  return detail.Encode(Secrets);
}

}  // namespace mallsvc::common::user::auth
