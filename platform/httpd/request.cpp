/*
 * Turns the text of a request into fields that handlers can use: headers looked up without regard
 * to case, a target split into path and query, and form values decoded from body and query.
 * SetTarget fills `raw_query`, which ParseForm later reads together with the method, headers and
 * body, so the target must be set first. Parsing of pairs is lenient: a bad one is left out, the
 * rest are kept, and the first error is returned beside them.
 */
#include "platform/httpd/request.h"

#include <algorithm>

#include "util/strings/ascii.h"
#include "util/strings/percent.h"

namespace mallsvc::platform::httpd {
namespace {

bool IsTokenChar(char c) {
  // Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned (above
  // 0x7f).
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

std::string_view TrimSpace(std::string_view s) {
  return util::strings::Trim(s, util::strings::kBlankTab);
}

size_t TokenLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  return n;
}

// Checks a Content-Type value and gives its media type, lower-cased.
Result<std::string> ParseMediaType(std::string_view v) {
  size_t semi = v.find(';');
  std::string_view base = TrimSpace(v.substr(0, semi));
  size_t t = TokenLength(base);
  if (t == 0) return Error::New("mime: no media type");
  if (t == base.size() || base[t] != '/')
    return Error::New("mime: expected slash after first token");
  size_t sub = TokenLength(base.substr(t + 1));
  if (sub == 0) return Error::New("mime: expected token after slash");
  if (t + 1 + sub != base.size()) return Error::New("mime: unexpected content after media subtype");
  std::string media = util::strings::ToLower(base);
  if (semi == std::string_view::npos) return media;
  std::vector<std::string> seen;
  std::string_view rest = v.substr(semi);
  while (!rest.empty()) {
    rest = TrimSpace(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return Error::New("mime: invalid media parameter");
    rest = TrimSpace(rest.substr(1));
    // A trailing ';' with nothing after it is accepted.
    if (rest.empty()) break;
    size_t k = TokenLength(rest);
    if (k == 0 || k == rest.size() || rest[k] != '=') {
      return Error::New("mime: invalid media parameter");
    }
    std::string key = util::strings::ToLower(rest.substr(0, k));
    rest = rest.substr(k + 1);
    if (!rest.empty() && rest.front() == '"') {
      // Starts past the opening quote. A backslash skips the character after it, so an escaped
      // quote does not end the value; that step may pass the end, hence the >= below.
      size_t i = 1;
      while (i < rest.size() && rest[i] != '"') i += rest[i] == '\\' ? 2 : 1;
      if (i >= rest.size()) return Error::New("mime: invalid media parameter");
      rest = rest.substr(i + 1);
    } else {
      size_t n = TokenLength(rest);
      if (n == 0) return Error::New("mime: invalid media parameter");
      rest = rest.substr(n);
    }
    // Keys are compared lower-cased, so "a=1; A=2" is a duplicate.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      return Error::New("mime: duplicate parameter name");
    }
    seen.push_back(std::move(key));
  }
  return media;
}

constexpr size_t kMaxFormBody = 10 << 20;

}  // namespace

// Gives the first match. A missing header and an empty one look alike here; Has tells them apart.
std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : entries_) {
    if (util::strings::EqualsIgnoreCase(k, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return util::strings::EqualsIgnoreCase(e.first, name);
  });
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : entries_) {
    if (util::strings::EqualsIgnoreCase(k, name)) out.push_back(v);
  }
  return out;
}

// Replaces every entry of that name, whatever its case, and puts the new one last.
void Headers::Set(std::string name, std::string value) {
  Del(name);
  entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::Add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(entries_,
                [&](const Entry& e) { return util::strings::EqualsIgnoreCase(e.first, name); });
}

// '+' stays a plus in a path; only ParseQuery reads it as a blank.
Result<std::string> UnescapePath(std::string_view escaped) {
  return util::strings::PercentDecode(escaped, util::strings::Plus::kKeep);
}

std::string EscapePath(std::string_view path) {
  return util::strings::PercentEncode(path, "-._~$&+,/:;=@");
}

Error SetTarget(Request& r, std::string_view target) {
  if (target.empty()) return Error::New("empty request target");
  r.target = std::string(target);
  std::string_view rest = target;
  if (rest.front() != '/' && rest != "*") {
    // Absolute form: scheme "://" authority, then the path.
    size_t scheme_end = rest.find("://");
    // Refuses a target such as "index.html" or "://host".
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
      return Error::New("invalid request target");
    }
    rest = rest.substr(scheme_end + 3);
    size_t path_start = rest.find_first_of("/?");
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  size_t q = rest.find('?');
  std::string_view raw_path = rest.substr(0, q);
  r.raw_query = q == std::string_view::npos ? std::string() : std::string(rest.substr(q + 1));
  Result<std::string> path = UnescapePath(raw_path);
  // On this error `target` and `raw_query` are already new, while `raw_path` and `path` keep their
  // old values.
  if (!path.ok()) return path.error();
  // Kept beside the decoded path because decoding loses a difference: "/a%2Fb" and "/a/b" both
  // give "/a/b".
  r.raw_path = std::string(raw_path);
  r.path = std::move(path).value();
  return Error();
}

// Appends to `out` without clearing it. "a=1&b;c=2&d" adds a = "1" and d = "" and returns the
// semicolon error.
Error ParseQuery(std::string_view query, FormValues& out) {
  Error first;
  for (std::string_view pair : util::strings::Split(query, '&')) {
    if (pair.find(';') != std::string_view::npos) {
      if (!first) first = Error::New("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    // Splits at the first '=', so "a=b=c" gives a the value "b=c".
    size_t eq = pair.find('=');
    std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    Result<std::string> key =
        util::strings::PercentDecode(pair.substr(0, eq), util::strings::Plus::kBlank);
    if (!key.ok()) {
      if (!first) first = key.error();
      continue;
    }
    Result<std::string> value =
        util::strings::PercentDecode(raw_value, util::strings::Plus::kBlank);
    if (!value.ok()) {
      if (!first) first = value.error();
      continue;
    }
    out.emplace_back(std::move(key).value(), std::move(value).value());
  }
  return first;
}

Error ParseForm(const Request& r, FormValues& out) {
  Error first;
  if (r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
    std::string_view type = r.header.Get("Content-Type");
    Result<std::string> media = type.empty()
                                    ? Result<std::string>(std::string("application/octet-stream"))
                                    : ParseMediaType(type);
    if (!media.ok()) {
      first = media.error();
    } else if (*media == "application/x-www-form-urlencoded") {
      if (r.body.size() > kMaxFormBody) {
        first = Error::New("http: POST too large");
      } else {
        first = ParseQuery(r.body, out);
      }
    }
  }
  // The query is parsed even when the body failed. Its pairs come after the body's, and the body's
  // error is returned first.
  Error query_err = ParseQuery(r.raw_query, out);
  return first ? first : query_err;
}

// Parses the form anew on each call and ignores its errors. The first match wins, so a body value
// hides a query value of the same name.
std::string FormValue(const Request& r, std::string_view name) {
  FormValues values;
  (void)ParseForm(r, values);
  for (const auto& [k, v] : values) {
    if (k == name) return v;
  }
  return {};
}

}  // namespace mallsvc::platform::httpd
