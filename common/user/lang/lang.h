// The caller's language: the request header "user-language" when it holds an
// accepted code, else the `language` of the user's settings row, else "en".
//
//   std::string lang;
//   Error err = GetUserLang(ctx, *db_readonly, uid, lang);  // `lang` is set either way
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::common::user::lang {

// The accepted header codes, each mapped to itself.
// style: contract name
const std::map<std::string, std::string>& headerToLang();
// The accepted codes and their big-area ids.
const std::map<std::string, uint8_t>& LangToBigArea();

// The lower-cased value of the header "user-language" of the raw request in
// `ctx` when it is an accepted code. Errors: "GetUserLangClientHeader: no raw
// request found", "GetUserLangClientHeader: not valid lang" (also for a
// missing header). The value is not trimmed.
Result<std::string> GetUserLangClientHeader(const Context& ctx);

// The `language` of the user's `zv_user_settings` row, as stored. Errors: the
// read's (ErrNoRows() itself without a row), "!userSettings.Language.Valid"
// for NULL.
Result<std::string> GetUserLangSetting(const Context& ctx, orm::quelm::ContextExecutor& exec,
                                       uint64_t uid);

// The header's language, else the settings language, else "en" together with
// the settings error (`out` is set in every case).
Error GetUserLang(const Context& ctx, orm::quelm::ContextExecutor& exec, uint64_t uid,
                  std::string& out);

}  // namespace mallsvc::common::user::lang
