#include "util/config.h"

#include <fmt/format.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "util/strings/ascii.h"

namespace mallsvc::util {
namespace {

std::string NodeText(const toml::node& n) {
  if (auto v = n.as_string()) return v->get();
  if (auto v = n.as_integer()) return std::to_string(v->get());
  if (auto v = n.as_floating_point()) {
    // A fraction stays one even when whole ("1.0"): it must not read as an integer.
    std::string text = fmt::format("{}", v->get());
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
  }
  if (auto v = n.as_boolean()) return v->get() ? "true" : "false";
  std::ostringstream out;
  if (auto v = n.as_date())
    out << *v;
  else if (auto v = n.as_time())
    out << *v;
  else if (auto v = n.as_date_time())
    out << *v;
  else if (auto v = n.as_array())
    out << *v;
  return out.str();
}

void Flatten(const toml::table& t, const std::string& prefix,
             std::map<std::string, std::string>& out) {
  for (auto&& [k, v] : t) {
    std::string key =
        prefix.empty() ? strings::ToLower(k.str()) : prefix + "." + strings::ToLower(k.str());
    if (auto sub = v.as_table()) {
      Flatten(*sub, key, out);
    } else {
      out[key] = NodeText(v);
    }
  }
}

// Whether `text` quotes nothing of a parsed file, as far as toml++'s
// descriptions go: they put what they quote between quote marks ("saw 'T'",
// "'1234...' is not representable", "cannot redefine existing table 'auth'")
// or end with a number read ("saw 13" of a month); a text of printable
// bytes with neither a quote mark nor a digit quotes nothing.
bool QuotesNothing(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '\'' && c != '"' && c != '`' && !strings::IsAsciiDigit(c);
  });
}

// What is wrong, by toml++'s description of a parse error ("Error while
// parsing <kind>: <reason>") when that quotes nothing of the file (a secret
// may stand on any line); else by the kind it names, or by nothing.
std::string WhatIsWrong(std::string_view description) {
  if (QuotesNothing(description)) return std::string(description);
  constexpr std::string_view kLeftOut = "; what the parser saw is left out, as it may be a secret";
  constexpr std::string_view kKindStart = "Error while parsing ";
  if (description.starts_with(kKindStart)) {
    const std::string_view rest = description.substr(kKindStart.size());
    const std::string_view kind = rest.substr(0, rest.find(':'));
    if (kind.size() < rest.size() && QuotesNothing(kind)) {
      return std::string(kKindStart) + std::string(kind) + std::string(kLeftOut);
    }
  }
  return "not valid TOML" + std::string(kLeftOut);
}

}  // namespace

Error ConfigStore::LoadToml(std::string_view toml_text) {
  // The packaged toml++ library is built with exceptions: parse errors throw.
  toml::table table;
  try {
    table = toml::parse(toml_text);
  } catch (const toml::parse_error& err) {
    return Error::New(fmt::format("While parsing config: line {}: {}", err.source().begin.line,
                                  WhatIsWrong(err.description())));
  }
  std::map<std::string, std::string> values;
  Flatten(table, "", values);
  values_ = std::move(values);
  return Error();
}

ConfigStore::Value ConfigStore::Find(std::string_view key) const {
  if (read_log_ != nullptr) read_log_->insert(strings::ToLower(key));
  if (const char* env = std::getenv(strings::ToUpper(key).c_str()); env && *env) {
    return {.text = env, .from = Value::From::kEnvironment};
  }
  auto it = values_.find(strings::ToLower(key));
  if (it == values_.end() || it->second.empty()) return {};
  return {.text = it->second, .from = Value::From::kFile};
}

bool ConfigStore::Has(std::string_view key) const {
  return values_.contains(strings::ToLower(key));
}

std::vector<std::string> ConfigStore::EnvironmentKeys() {
  // A part of a dotted key in capitals.
  auto is_part = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || strings::IsAsciiDigit(c) || c == '_' || c == '-';
    });
  };
  std::vector<std::string> keys;
  for (char** var = environ; *var != nullptr; ++var) {
    const std::string_view entry(*var);
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq + 1 == entry.size()) continue;  // empty
    const std::string_view name = entry.substr(0, eq);
    const std::vector<std::string_view> parts = strings::Split(name, '.');
    if (parts.size() < 2 || !std::all_of(parts.begin(), parts.end(), is_part)) continue;
    keys.push_back(strings::ToLower(name));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::string> ConfigStore::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(values_.size());
  for (const auto& [key, value] : values_) keys.push_back(key);
  return keys;
}

void ConfigStore::SetForTest(std::map<std::string, std::string> values) {
  values_.clear();
  for (auto& [k, v] : values) values_[strings::ToLower(k)] = v;
}

ConfigStore& Config() {
  static ConfigStore store;
  return store;
}

}  // namespace mallsvc::util
