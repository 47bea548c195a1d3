/*
 * Converts a TokenDetail to a sealed user token and back. Encoding writes the fields as a URL
 * form, appends a short verification code and seals the whole with authCode. Decode undoes these
 * steps in reverse, then strips backslashes and runs check before it accepts the record. Each
 * thread remembers its last accepted token, so that a repeated one skips the work.
 */
#include "common/user/auth/token_detail.h"

#include <boost/json/object.hpp>
#include <utility>

#include "common/user/auth/auth_code.h"
#include "platform/httpd/request.h"
#include "util/error_util/invalid_req_param.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/repeat_log.h"
#include "util/strings/ascii.h"
#include "util/strings/percent.h"
#include "util/time_util/clock.h"

namespace mallsvc::common::user::auth {
namespace {

using util::error_util::InvalidParam;
using util::strings::QueryEscape;

constexpr size_t kCodeLen = 5;

// The code covers the form followed by the salt, cut to five characters. Payload and Decode must
// both use this function, or tokens minted here would not verify.
std::string VerifyCode(std::string_view form, std::string_view verify_salt) {
  return util::GetMD5(std::string(form) + std::string(verify_salt)).substr(0, kCodeLen);
}

// Fills `d` from the parsed form: keys match without regard to letter case,
// the last value of a key counts, an empty value gives zero or empty.
Error DecodeForm(const platform::httpd::FormValues& values, TokenDetail& d) {
  // Later pairs overwrite earlier ones: "u=1&U=2" leaves UserID at 2.
  for (const auto& [key, value] : values) {
    // A key longer than one letter, or an empty one, becomes '\0' and ends in the unknown key
    // error.
    const char k = key.size() == 1 ? util::strings::AsciiLower(key[0]) : '\0';
    int64_t* number = k == 'u' ? &d.UserID : k == 't' ? &d.Timestamp : nullptr;
    std::string* text = k == 's'   ? &d.Salt
                        : k == 'p' ? &d.Platform
                        : k == 'c' ? &d.Channel
                                   : nullptr;
    if (number) {
      *number = 0;
      // An empty number passes here as 0, so "u=" or "t=" is refused only later, by check.
      if (!value.empty() && !ParseInt64(value, *number)) {
        return Error::New("form: invalid integer \"" + value + "\" for key \"" + key + "\"");
      }
    } else if (text) {
      *text = value;
    } else {
      return Error::New("form: unknown key \"" + key + "\"");
    }
  }
  return Error();
}

// The parsed form for a log line, the salt's value left out.
std::string FormForLog(const platform::httpd::FormValues& values) {
  // The pairs u=42 and s=abc come out as "map[u:[42] s:[<hidden>]]".
  std::string out = "map[";
  for (size_t i = 0; i < values.size(); ++i) {
    const auto& [key, value] = values[i];
    if (i > 0) out += ' ';
    const bool salt = key.size() == 1 && util::strings::AsciiLower(key[0]) == 's';
    out += key + ":[" + (salt ? std::string("<hidden>") : value) + "]";
  }
  return out + "]";
}

}  // namespace

// User 42 with salt "abc", platform "app", timestamp 1 and no channel gives
// "c=&p=app&s=abc&t=1&u=42".
std::string TokenDetail::FormText() const {
  // Keys in sorted order: c, p, s, t, u.
  return "c=" + QueryEscape(Channel) + "&p=" + QueryEscape(Platform) + "&s=" + QueryEscape(Salt) +
         "&t=" + std::to_string(Timestamp) + "&u=" + std::to_string(UserID);
}

// The code is taken over the escaped form text and appended without a separator; Decode finds it
// by its fixed length.
std::string TokenDetail::Payload(std::string_view verify_salt) const {
  std::string form = FormText();
  return form + VerifyCode(form, verify_salt);
}

Result<std::string> TokenDetail::Encode(const AuthSecrets& secrets) const {
  return authCode("encode", Payload(secrets.verify_salt), secrets.token_key, kDefaultExpiry);
}

Result<std::string> TokenDetail::AuthCodeEncode(std::string_view input, std::string_view key,
                                                int64_t expiry) const {
  return authCode("encode", input, key, expiry);
}

namespace {

// The last token a thread read with success, with the secrets it was read
// under: a client sends the same token with each request, and reading it
// again gives the same record until its stamp passes.
struct LastToken {
  bool filled = false;
  std::string token;
  AuthSecrets secrets;
  SealStamp stamp;
  TokenDetail detail;
};

// One record per thread, so reading and replacing it needs no lock.
LastToken& ThreadLastToken() {
  thread_local LastToken last;
  return last;
}

}  // namespace

// Replaces this record only on success; after any error it keeps its old content. Failed tokens
// are not remembered, so each repeat goes through all the steps again.
Error TokenDetail::Decode(std::string_view token, const AuthSecrets& secrets) {
  token = util::strings::TrimAsciiSpace(token);
  if (token.empty()) return InvalidParam("tokenPayload", "empty");
  LastToken& last = ThreadLastToken();
  // The secrets are compared too, because objects with different secrets may run on the same
  // thread. The stamp is tested against the present time on each hit, so a remembered token still
  // expires.
  if (last.filled && ConstantTimeEquals(last.token, token) &&
      last.secrets.token_key == secrets.token_key &&
      last.secrets.verify_salt == secrets.verify_salt &&
      last.stamp.CurrentAt(util::time_util::Now().Unix())) {
    *this = last.detail;
    return Error();
  }
  SealStamp stamp;
  // The -1 only affects error values; the expiry that counts is the one sealed in the token,
  // returned through stamp for later hits.
  Result<std::string> payload = authCodeDecode(token, secrets.token_key, -1, &stamp);
  if (!payload.ok()) {
    util::LogBounded(
        log::Level::kErr, "UserReqAuth: authCodeDecode, err:", {}, payload.error(),
        [&] { return log::Join("UserReqAuth: authCodeDecode, err: ", payload.error()); });
    return payload.error();
  }
  // Must precede the subtraction below, which would wrap around for a payload under five bytes.
  if (payload->size() < kCodeLen) return InvalidParam("tokenPayload", "too short");
  const std::string_view form = std::string_view(*payload).substr(0, payload->size() - kCodeLen);
  const std::string_view code = std::string_view(*payload).substr(form.size());
  // Computed over the form exactly as received, before parsing, so the order of its keys does not
  // matter here.
  if (!ConstantTimeEquals(code, VerifyCode(form, secrets.verify_salt))) {
    return InvalidParam("Decode: salt", "doesn't match");
  }
  platform::httpd::FormValues values;
  if (Error err = platform::httpd::ParseQuery(form, values); err) {
    util::LogBounded(log::Level::kErr, "UserReqAuth: url.ParseQuery, err:", {}, err,
                     [&err] { return log::Join("UserReqAuth: url.ParseQuery, err: ", err); });
    return err;
  }
  // Work goes on in a temporary so that a form refused halfway leaves this record untouched.
  TokenDetail tmp;
  if (Error err = DecodeForm(values, tmp); err) {
    util::LogBounded(log::Level::kErr, "UserReqAuth: decoder.Decode, err:", {}, err, [&] {
      return log::Join("UserReqAuth: decoder.Decode, err: ", FormForLog(values), err);
    });
    return err;
  }
  // Runs before check, so a salt made only of backslashes is refused as empty.
  tmp.stripSlashes();
  if (Error err = check(&tmp); err) {
    util::LogBounded(log::Level::kErr, "UserReqAuth: tmpDetail.check, err:", {}, err, [&] {
      return log::Join("UserReqAuth: tmpDetail.check, err: ", tmp.LogText(), err);
    });
    return err;
  }
  last.filled = false;  // stays unfilled should a copy below throw
  last.token = token;
  last.secrets = secrets;
  last.stamp = stamp;
  last.detail = tmp;
  last.filled = true;
  *this = std::move(tmp);
  return Error();
}

// style: contract name
void TokenDetail::stripSlashes() {
  // Every backslash goes, including both of a doubled pair.
  for (std::string* s : {&Salt, &Platform, &Channel}) std::erase(*s, '\\');
}

// Leaves out Salt, since the text is meant for log lines.
std::string TokenDetail::LogText() const {
  return "{UserID:" + std::to_string(UserID) + " Platform:" + Platform +
         " Timestamp:" + std::to_string(Timestamp) + " Channel:" + Channel + "}";
}

// Reports the first rule broken. MaxUserID itself is allowed, as it is the id carried by guest
// tokens.
Error check(const TokenDetail* o) {
  if (o == nullptr) return InvalidParam("TokenDetail", "is nil", nullptr);
  if (o->UserID <= 0) return InvalidParam("TokenDetail", "UserID <= 0", *o);
  if (o->UserID > MaxUserID) return InvalidParam("TokenDetail", "UserID > MaxUserID", *o);
  if (o->Salt.empty()) return InvalidParam("TokenDetail", "Salt == \"\"", *o);
  if (o->Timestamp == 0) return InvalidParam("TokenDetail", "o.Timestamp == 0", *o);
  if (o->Platform != "app" && o->Platform != "web") {
    return InvalidParam("TokenDetail", "Platform != \"app\" && Platform != \"web\"", *o);
  }
  return Error();
}

// Found by boost::json::value_from through argument-dependent lookup. Salt is omitted, so JSON
// made from a record does not reveal it.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const TokenDetail& d) {
  jv = boost::json::object{{"UserID", d.UserID},
                           {"Platform", d.Platform},
                           {"Timestamp", d.Timestamp},
                           {"Channel", d.Channel}};
}

}  // namespace mallsvc::common::user::auth
