/*
 * Turns a language code into its trimmed text or a small number, through two separate lookup
 * tables that are built on first use and kept for the life of the process.
 */
#include "common/lang/language.h"

#include "util/utf8.h"

namespace mallsvc::common::lang {

std::string Language::String() const { return std::string(util::TrimSpace(code_)); }

uint8_t Language::Uint8() const {
  static const auto* numbers = new std::map<std::string, uint8_t, std::less<>>{
      {"zh_cn", 2}, {"zh_tw", 3}, {"ar", 4}, {"ko", 5},  {"id", 6},
      {"th", 7},    {"vi", 8},    {"ms", 9}, {"jp", 10}, {"pt", 11},
  };
  // The untrimmed code is looked up, so "\tpt\n" misses and gives 1 although String() gives "pt".
  auto it = numbers->find(code_);
  return it == numbers->end() ? 1 : it->second;
}

const std::map<Language, uint8_t>& LanguageMap() {
  static const auto* table = new std::map<Language, uint8_t>{
      {Language("en"), 1}, {Language("zh_cn"), 2}, {Language("zh_tw"), 3}, {Language("ar"), 4},
      {Language("ko"), 5}, {Language("id"), 6},    {Language("th"), 7},    {Language("vi"), 8},
      {Language("ms"), 9}, {Language("jp"), 10},   {Language("pt"), 11},   {Language("es"), 12},
  };
  return *table;
}

}  // namespace mallsvc::common::lang
