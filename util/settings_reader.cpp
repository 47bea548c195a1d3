#include "util/settings_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "util/strings/ascii.h"
#include "util/strings/quote.h"

namespace mallsvc::util {
namespace {

std::string RangeText(const WholeType& type) {
  if (type.max == std::numeric_limits<int64_t>::max()) return fmt::format("{} or more", type.min);
  return fmt::format("{} to {}", type.min, type.max);
}

// The fewest characters to insert or delete that make `a` into `b` (so a
// shortened name is near its whole one: "redis" is 6 from "redis_cache", 7
// from "server").
size_t EditDistance(std::string_view a, std::string_view b) {
  // row[j]: the longest common subsequence of a[0, i) and b[0, j).
  std::vector<size_t> row(b.size() + 1, 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = 0;  // row[j-1] of the row before
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = a[i - 1] == b[j - 1] ? diagonal + 1 : std::max(above, row[j - 1]);
      diagonal = above;
    }
  }
  return a.size() + b.size() - 2 * row[b.size()];
}

// A dotted key's table ("" for none) and its last part.
std::pair<std::string_view, std::string_view> SplitKey(std::string_view key) {
  const size_t dot = key.rfind('.');
  if (dot == std::string_view::npos) return {std::string_view(), key};
  return {key.substr(0, dot), key.substr(dot + 1)};
}

// The key of `known` nearest to `key`: of those with the same last part, the
// one whose table is nearest (a key under another table: "server.level"
// gives "logging.level"); without one, the nearest whole key.
std::string Nearest(std::string_view key, const std::set<std::string>& known) {
  const auto [table, name] = SplitKey(key);
  std::string nearest;
  size_t best = std::numeric_limits<size_t>::max();
  for (const std::string& other : known) {
    const auto [other_table, other_name] = SplitKey(other);
    if (other_name != name) continue;
    if (const size_t d = EditDistance(table, other_table); d < best) {
      best = d;
      nearest = other;
    }
  }
  if (!nearest.empty()) return nearest;
  for (const std::string& other : known) {
    if (const size_t d = EditDistance(key, other); d < best) {
      best = d;
      nearest = other;
    }
  }
  return nearest;
}

}  // namespace

std::optional<int64_t> ParseWhole(std::string_view text, const WholeType& type) {
  // from_chars takes an optional "-" and decimal digits, and nothing else.
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || stop != end) return std::nullopt;
  if (v < type.min || v > type.max) return std::nullopt;
  return v;
}

std::string ValueLine(std::string_view key, const ConfigStore::Value& value,
                      std::string_view what) {
  std::string shown = value.text;
  if (const size_t at = shown.rfind('@'); at != std::string::npos) shown.replace(0, at, "...");
  std::string line =
      fmt::format("{}: {} is not {}", strings::ToLower(key), strings::Quote(shown), what);
  if (value.from == ConfigStore::Value::From::kEnvironment) {
    line += "; from the environment variable " + strings::ToUpper(key);
  }
  return line;
}

ConfigStore::Value SettingsReader::Find(std::string_view key) {
  read_.insert(strings::ToLower(key));
  return store_.Find(key);
}

std::string SettingsReader::Text(std::string_view key) { return Find(key).text; }

std::string SettingsReader::Secret(std::string_view key) { return Find(key).text; }

std::optional<int64_t> SettingsReader::Whole(std::string_view key, const WholeType& type) {
  const ConfigStore::Value value = Find(key);
  if (value.from == ConfigStore::Value::From::kNowhere) return std::nullopt;
  std::optional<int64_t> v = ParseWhole(value.text, type);
  if (!v) Refuse(key, value, fmt::format("{} ({})", type.what, RangeText(type)));
  return v;
}

std::string SettingsReader::Checked(std::string_view key, std::string_view what,
                                    const std::function<Error(std::string_view)>& check) {
  const ConfigStore::Value value = Find(key);
  if (value.from == ConfigStore::Value::From::kNowhere) return "";
  if (Error err = check(value.text); err) {
    Refuse(key, value, fmt::format("{} ({})", what, err.Text()));
    return "";
  }
  return value.text;
}

void SettingsReader::Refuse(std::string_view key, const ConfigStore::Value& value,
                            std::string_view why) {
  errors_.push_back(ValueLine(key, value, why));
}

Error SettingsReader::Done() const {
  if (errors_.empty()) return Error();
  std::string text;
  for (const std::string& line : errors_) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return Error::New(std::move(text));
}

std::vector<UnreadKey> SettingsReader::UnreadKeys() const {
  std::vector<UnreadKey> unread;
  auto note = [&](const std::string& key, std::string variable) {
    if (read_.contains(key)) return;
    unread.push_back({.key = key, .nearest = Nearest(key, read_), .variable = std::move(variable)});
  };
  for (const std::string& key : store_.Keys()) note(key, "");
  for (const std::string& key : ConfigStore::EnvironmentKeys()) note(key, strings::ToUpper(key));
  return unread;
}

}  // namespace mallsvc::util
