// Language codes of users and their numbers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace mallsvc::common::lang {

// A text holding a language code ("en", "zh_cn", ...).
class Language {
 public:
  Language() = default;
  explicit Language(std::string code) : code_(std::move(code)) {}

  // The code without white space at both ends.
  std::string String() const;
  // The number of the code, compared exactly: "zh_cn" 2, "zh_tw" 3, "ar" 4,
  // "ko" 5, "id" 6, "th" 7, "vi" 8, "ms" 9, "jp" 10, "pt" 11; every other
  // text 1 ("en" and "es" included).
  uint8_t Uint8() const;

  const std::string& code() const { return code_; }
  friend auto operator<=>(const Language&, const Language&) = default;

 private:
  std::string code_;
};

// From a code to its number, 12 rows ("es" is 12 here, unlike Uint8).
const std::map<Language, uint8_t>& LanguageMap();

}  // namespace mallsvc::common::lang
