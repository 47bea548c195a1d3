/*
 * Picks a user's language from the request or the stored settings. One table of codes decides
 * which header values are accepted, and headerToLang() is derived from it, so a new language is
 * added there only. GetUserLang tries the header first and reads the database only when that
 * fails.
 */
#include "common/user/lang/lang.h"

#include "common/user/models/zorvan/zv_user_settings.h"
#include "util/rpc_util/http_request.h"
#include "util/strings/ascii.h"

namespace mallsvc::common::user::lang {

const std::map<std::string, uint8_t>& LangToBigArea() {
  // Keys have to be lower-case, because the header is lower-cased before the lookup. Codes may
  // share an area, as the Chinese ones do with 2.
  static const std::map<std::string, uint8_t> m{
      {"en", 1}, {"cn", 2}, {"zh_cn", 2}, {"zh_tw", 2}, {"ar", 3},  {"ko", 4},  {"id", 5},
      {"th", 6}, {"vi", 7}, {"tr", 8},    {"ms", 9},    {"ja", 10}, {"pt", 11}, {"es", 12}};
  return m;
}

// style: contract name
const std::map<std::string, std::string>& headerToLang() {
  static const std::map<std::string, std::string> m = [] {
    std::map<std::string, std::string> out;
    for (const auto& [code, area] : LangToBigArea()) out.emplace(code, code);
    return out;
  }();
  return m;
}

Result<std::string> GetUserLangClientHeader(const Context& ctx) {
  const platform::httpd::Request* r = util::rpc_util::GetHTTPRequest(ctx);
  if (r == nullptr) return Error::New("GetUserLangClientHeader: no raw request found");
  std::string value = util::strings::ToLower(r->header.Get("user-language"));
  auto it = headerToLang().find(value);
  if (it == headerToLang().end()) return Error::New("GetUserLangClientHeader: not valid lang");
  return it->second;
}

Result<std::string> GetUserLangSetting(const Context& ctx, orm::quelm::ContextExecutor& exec,
                                       uint64_t uid) {
  auto row = models::zorvan::FindZVUserSetting(ctx, exec, static_cast<int64_t>(uid));
  if (!row.ok()) return row.error();
  if (!(*row)->Language.has_value()) return Error::New("!userSettings.Language.Valid");
  return *(*row)->Language;
}

Error GetUserLang(const Context& ctx, orm::quelm::ContextExecutor& exec, uint64_t uid,
                  std::string& out) {
  // The header's error is dropped: a missing or unknown code is no failure, just the reason to
  // read the settings.
  if (Result<std::string> header = GetUserLangClientHeader(ctx); header.ok()) {
    out = *header;
    return Error();
  }
  Result<std::string> setting = GetUserLangSetting(ctx, exec, uid);
  if (setting.ok()) {
    out = *setting;
    return Error();
  }
  // The caller gets a usable language along with the error, so the error need not stop the
  // request.
  out = "en";
  return setting.error();
}

}  // namespace mallsvc::common::user::lang
