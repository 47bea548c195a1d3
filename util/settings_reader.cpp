#include "util/settings_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "util/strings/ascii.h"
#include "util/strings/quote.h"

namespace mallsvc::util {
namespace {

std::string RangeText(const WholeType& type) {
  if (type.max == std::numeric_limits<int64_t>::max()) return fmt::format("{} or more", type.min);
  return fmt::format("{} to {}", type.min, type.max);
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

std::string SettingsReader::Text(std::string_view key) { return store_.Find(key).text; }

std::optional<int64_t> SettingsReader::Whole(std::string_view key, const WholeType& type) {
  const ConfigStore::Value value = store_.Find(key);
  if (value.from == ConfigStore::Value::From::kNowhere) return std::nullopt;
  std::optional<int64_t> v = ParseWhole(value.text, type);
  if (!v) Refuse(key, value, fmt::format("{} ({})", type.what, RangeText(type)));
  return v;
}

std::string SettingsReader::Checked(std::string_view key, std::string_view what,
                                    const std::function<Error(std::string_view)>& check) {
  const ConfigStore::Value value = store_.Find(key);
  if (value.from == ConfigStore::Value::From::kNowhere) return "";
  if (Error err = check(value.text); err) {
    Refuse(key, value, fmt::format("{} ({})", what, err.Text()));
    return "";
  }
  return value.text;
}

void SettingsReader::Refuse(std::string_view key, const ConfigStore::Value& value,
                            std::string_view why) {
  std::string line =
      fmt::format("{}: {} is not {}", strings::ToLower(key), strings::Quote(value.text), why);
  if (value.from == ConfigStore::Value::From::kEnvironment) {
    line += "; from the environment variable " + strings::ToUpper(key);
  }
  errors_.push_back(std::move(line));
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

}  // namespace mallsvc::util
