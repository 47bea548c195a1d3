#include "util/config.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cctype>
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

// The parts of a dotted key's text ("a . \"b.c\""), blanks around them and
// quotes dropped, lower case, joined with points.
std::string NormalizeKey(std::string_view text) {
  std::string key, part;
  char quote = 0;
  auto end_part = [&] {
    const size_t first = part.find_first_not_of(" \t");
    const size_t last = part.find_last_not_of(" \t");
    if (!key.empty()) key += '.';
    if (first != std::string::npos) key += strings::ToLower(part.substr(first, last - first + 1));
    part.clear();
  };
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        part += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '.') {
      end_part();
    } else {
      part += c;
    }
  }
  end_part();
  return key;
}

// Where a scan of a value stands at the end of a line.
struct ValueScan {
  enum class In { kNothing, kMultiLineBasic, kMultiLineLiteral } in = In::kNothing;
  int depth = 0;  // arrays and inline tables open
  bool Continues() const { return in != In::kNothing || depth > 0; }
};

// Scans `line`, part of a value, for the strings and brackets that make the
// value go on past it. A string that the line does not close ends with it
// (the file is broken there anyway).
void ScanValueLine(std::string_view line, ValueScan& scan) {
  using In = ValueScan::In;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (scan.in == In::kMultiLineBasic) {
      if (c == '\\') {
        ++i;
      } else if (line.substr(i, 3) == "\"\"\"") {
        scan.in = In::kNothing;
        i += 2;
      }
    } else if (scan.in == In::kMultiLineLiteral) {
      if (line.substr(i, 3) == "'''") {
        scan.in = In::kNothing;
        i += 2;
      }
    } else if (c == '#') {
      return;
    } else if (line.substr(i, 3) == "\"\"\"") {
      scan.in = In::kMultiLineBasic;
      i += 2;
    } else if (line.substr(i, 3) == "'''") {
      scan.in = In::kMultiLineLiteral;
      i += 2;
    } else if (c == '"' || c == '\'') {
      for (++i; i < line.size() && line[i] != c; ++i) {
        if (c == '"' && line[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      ++scan.depth;
    } else if ((c == ']' || c == '}') && scan.depth > 0) {
      --scan.depth;
    }
  }
}

// The key (NormalizeKey, with its table) of the statement that line
// `target` (from 1) of `text` belongs to; "" for a table's header, a blank
// or comment line. A line past the end belongs to the last statement.
std::string KeyOfLine(std::string_view text, size_t target) {
  std::string table, key;
  ValueScan scan;
  size_t number = 1;
  for (size_t at = 0; at <= text.size() && number <= target; ++number) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (scan.Continues()) {
      ScanValueLine(line, scan);
      continue;
    }
    key.clear();
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    line.remove_prefix(first);
    if (line.front() == '[') {
      // "[table]" or "[[table]]"; what follows the last ']' is a comment.
      const size_t open = line.find_first_not_of('[');
      const size_t close = line.find(']', open == std::string_view::npos ? 0 : open);
      if (open != std::string_view::npos && close != std::string_view::npos) {
        table = NormalizeKey(line.substr(open, close - open));
      }
      continue;
    }
    // The key runs to '=' outside quotes; without one, to the first
    // character that no bare key has.
    size_t eq = 0;
    for (char quote = 0; eq < line.size(); ++eq) {
      const char c = line[eq];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '=') {
        break;
      }
    }
    if (eq == line.size()) {
      eq = 0;
      while (eq < line.size() && (std::isalnum(static_cast<unsigned char>(line[eq])) != 0 ||
                                  line[eq] == '_' || line[eq] == '-' || line[eq] == '.')) {
        ++eq;
      }
    }
    const std::string own = NormalizeKey(line.substr(0, eq));
    key = table.empty() ? own : table + "." + own;
    if (eq < line.size()) ScanValueLine(line.substr(eq + 1), scan);
  }
  return key;
}

std::string_view LastPart(std::string_view key) {
  const size_t dot = key.rfind('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

// Whether `key` may hold a secret of `secret_keys` (see LoadToml).
bool MayHoldSecret(const std::string& key, const std::set<std::string>& secret_keys) {
  if (key.empty()) return false;
  for (const std::string& secret : secret_keys) {
    if (key == secret || LastPart(key) == LastPart(secret) || key.starts_with(secret + ".") ||
        secret.starts_with(key + ".")) {
      return true;
    }
  }
  return false;
}

}  // namespace

Error ConfigStore::LoadToml(std::string_view toml_text, const std::set<std::string>& secret_keys) {
  // The packaged toml++ library is built with exceptions: parse errors throw.
  toml::table table;
  try {
    table = toml::parse(toml_text);
  } catch (const toml::parse_error& err) {
    const toml::source_position at = err.source().begin;
    const std::string key = KeyOfLine(toml_text, at.line);
    const std::string what =
        MayHoldSecret(key, secret_keys)
            ? fmt::format("the value of {} is not valid TOML; its text is left out, as a secret's",
                          key)
            : std::string(err.description());
    return Error::New(
        fmt::format("While parsing config: {} (line {}, column {})", what, at.line, at.column));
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
