/*
 * Picks the plural form for a count, given either a rule expression or a language code. A language
 * code leads through the language table to an expression, and the expression's blank-free text is
 * the key to a selector function, so both routes end in the same map. The lookup maps are built on
 * first use and never freed. Expressions are matched as text and not evaluated, so each selector
 * function and its expression constant have to be changed together.
 */
#include "common/localization/po/plural.h"

#include <algorithm>
#include <utility>

namespace mallsvc::common::localization::po {

int64_t plural0(int64_t) { return 0; }

// style: contract name
int64_t pluralNeq1(int64_t n) { return n != 1 ? 1 : 0; }

// style: contract name
int64_t pluralGt1(int64_t n) { return n > 1 ? 1 : 0; }

// style: contract name
int64_t pluralIcelandic(int64_t n) { return (n % 10 != 1 || n % 100 == 11) ? 1 : 0; }

// style: contract name
int64_t pluralLatvian(int64_t n) {
  // 21 gives 0 and 11 gives 1; a count of 0 passes this test and gets form 2 to itself.
  if (n % 10 == 1 && n % 100 != 11) return 0;
  return n != 0 ? 1 : 2;
}

// style: contract name
int64_t pluralIrish(int64_t n) {
  if (n == 1) return 0;
  return n == 2 ? 1 : 2;
}

// style: contract name
int64_t pluralRomanian(int64_t n) {
  if (n == 1) return 0;
  // 0 takes form 1, and so do last two digits of 01 to 19: 119 gives 1, while 20, 100 and 120 give
  // 2.
  return (n == 0 || (n % 100 > 0 && n % 100 < 20)) ? 1 : 2;
}

// style: contract name
int64_t pluralLithuanian(int64_t n) {
  if (n % 10 == 1 && n % 100 != 11) return 0;
  // Last two digits of 10 to 19 are kept out of form 1: 22 gives 1, but 12 gives 2, and so does
  // 11, which the line above refused.
  return (n % 10 >= 2 && (n % 100 < 10 || n % 100 >= 20)) ? 1 : 2;
}

// style: contract name
int64_t pluralRussian(int64_t n) {
  if (n % 10 == 1 && n % 100 != 11) return 0;
  // 22 gives 1, while 12 to 14 give 2, as do 5 and 11.
  return (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 10 || n % 100 >= 20)) ? 1 : 2;
}

// style: contract name
int64_t pluralCzech(int64_t n) {
  if (n == 1) return 0;
  // The whole number counts here, not its last digit: 3 gives 1 but 23 gives 2.
  return (n >= 2 && n <= 4) ? 1 : 2;
}

// style: contract name
int64_t pluralPolish(int64_t n) {
  if (n == 1) return 0;
  // Unlike in pluralRussian(), 21 gives 2, because form 0 is for 1 alone; 22 gives 1 and 12 gives
  // 2.
  return (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 10 || n % 100 >= 20)) ? 1 : 2;
}

// style: contract name
int64_t pluralSlovenian(int64_t n) {
  if (n % 100 == 1) return 0;
  if (n % 100 == 2) return 1;
  // The last two digits decide throughout: 101 gives 0, 102 gives 1, 104 gives 2, and 0 and 105
  // give 3.
  return (n % 100 == 3 || n % 100 == 4) ? 2 : 3;
}

// style: contract name
int64_t pluralArabic(int64_t n) {
  if (n == 0) return 0;
  if (n == 1) return 1;
  if (n == 2) return 2;
  if (n % 100 >= 3 && n % 100 <= 10) return 3;
  // The tests for 1 and 2 above compare the whole number, so 101 and 102 come down here and give
  // 5, as 100 does; 111 gives 4.
  return n % 100 >= 11 ? 4 : 5;
}

namespace {

constexpr std::string_view kExprOne = "nplurals=1; plural=0;";
constexpr std::string_view kExprNeq1 = "nplurals=2; plural=(n != 1);";
constexpr std::string_view kExprGt1 = "nplurals=2; plural=(n > 1);";
constexpr std::string_view kExprIcelandic = "nplurals=2; plural=(n%10!=1 || n%100==11);";
constexpr std::string_view kExprLatvian =
    "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2);";
constexpr std::string_view kExprIrish = "nplurals=3; plural=n==1 ? 0 : n==2 ? 1 : 2;";
constexpr std::string_view kExprRomanian =
    "nplurals=3; plural=n==1 ? 0 : (n==0 || (n%100 > 0 && n%100 < 20)) ? 1 : 2;";
constexpr std::string_view kExprLithuanian =
    "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && (n%100<10 || n%100>=20) ? 1 : 2);";
constexpr std::string_view kExprRussian =
    "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || "
    "n%100>=20) ? 1 : 2);";
constexpr std::string_view kExprCzech = "nplurals=3; plural=(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2;";
constexpr std::string_view kExprPolish =
    "nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);";
constexpr std::string_view kExprSlovenian =
    "nplurals=4; plural=(n%100==1 ? 0 : n%100==2 ? 1 : n%100==3 || n%100==4 ? 2 : 3);";
constexpr std::string_view kExprArabic =
    "nplurals=6; plural=(n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 "
    "? 4 : 5);";
// Second spelling of the Arabic rule. A remainder by 100 cannot pass 99, so the added test changes
// no result and both spellings share one selector.
constexpr std::string_view kExprArabic99 =
    "nplurals=6; plural=(n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 "
    "&& n%100<=99 ? 4 : 5);";

struct LangRow {
  std::string_view code;
  std::string_view name;
  std::string_view expr;
};

// Feeds both pluralExprs() and langNames(). A code with a region needs a row of its own when its
// rule differs from that of the two-letter code, as "pt_BR" does; "pt_PT" has no row and falls
// back to "pt" in PluralSelectorForLanguage().
constexpr LangRow kLanguages[] = {
    {"ja", "Japanese", kExprOne},
    {"vi", "Vietnamese", kExprOne},
    {"ko", "Korean", kExprOne},
    {"zh", "Chinese", kExprOne},
    {"ms", "Malay", kExprOne},
    {"th", "Thai", kExprOne},
    {"id", "Indonesian", kExprOne},
    {"en", "English", kExprNeq1},
    {"de", "German", kExprNeq1},
    {"nl", "Dutch", kExprNeq1},
    {"sv", "Swedish", kExprNeq1},
    {"da", "Danish", kExprNeq1},
    {"no", "Norwegian", kExprNeq1},
    {"nb", "Norwegian Bokmal", kExprNeq1},
    {"nn", "Norwegian Nynorsk", kExprNeq1},
    {"fo", "Faroese", kExprNeq1},
    {"es", "Spanish", kExprNeq1},
    {"pt", "Portuguese", kExprNeq1},
    {"it", "Italian", kExprNeq1},
    {"bg", "Bulgarian", kExprNeq1},
    {"el", "Greek", kExprNeq1},
    {"fi", "Finnish", kExprNeq1},
    {"et", "Estonian", kExprNeq1},
    {"he", "Hebrew", kExprNeq1},
    {"eo", "Esperanto", kExprNeq1},
    {"hu", "Hungarian", kExprNeq1},
    {"tr", "Turkish", kExprNeq1},
    {"pt_BR", "Brazilian", kExprGt1},
    {"fr", "French", kExprGt1},
    {"is", "Icelandic", kExprIcelandic},
    {"lv", "Latvian", kExprLatvian},
    {"ga", "Irish", kExprIrish},
    {"ro", "Romanian", kExprRomanian},
    {"lt", "Lithuanian", kExprLithuanian},
    {"ru", "Russian", kExprRussian},
    {"uk", "Ukrainian", kExprRussian},
    {"be", "Belarusian", kExprRussian},
    {"sr", "Serbian", kExprRussian},
    {"hr", "Croatian", kExprRussian},
    {"cs", "Czech", kExprCzech},
    {"sk", "Slovak", kExprCzech},
    {"pl", "Polish", kExprPolish},
    {"sl", "Slovenian", kExprSlovenian},
    {"ar", "Arabic", kExprArabic},
};

}  // namespace

std::string RemoveBlanks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Tabs and line breaks stay, so an expression containing one matches no selector key.
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// style: contract name
const std::map<std::string, PluralSelector, std::less<>>& pluralSelectors() {
  // The keys go through the same RemoveBlanks() as the text looked up, so spacing cannot cause a
  // miss: "nplurals=1; plural=0;" is stored as "nplurals=1;plural=0;". The closing semicolon is
  // part of the key.
  static const auto* table = new std::map<std::string, PluralSelector, std::less<>>{
      {RemoveBlanks(kExprOne), &plural0},
      {RemoveBlanks(kExprNeq1), &pluralNeq1},
      {RemoveBlanks(kExprGt1), &pluralGt1},
      {RemoveBlanks(kExprIcelandic), &pluralIcelandic},
      {RemoveBlanks(kExprLatvian), &pluralLatvian},
      {RemoveBlanks(kExprIrish), &pluralIrish},
      {RemoveBlanks(kExprRomanian), &pluralRomanian},
      {RemoveBlanks(kExprLithuanian), &pluralLithuanian},
      {RemoveBlanks(kExprRussian), &pluralRussian},
      {RemoveBlanks(kExprCzech), &pluralCzech},
      {RemoveBlanks(kExprPolish), &pluralPolish},
      {RemoveBlanks(kExprSlovenian), &pluralSlovenian},
      {RemoveBlanks(kExprArabic), &pluralArabic},
      {RemoveBlanks(kExprArabic99), &pluralArabic},
  };
  return *table;
}

namespace {

// One column of kLanguages, keyed by code.
const std::map<std::string, std::string, std::less<>>* LanguageColumn(
    std::string_view LangRow::*column) {
  // The callers keep this pointer in a static, so each column is built once. Were a code repeated
  // in the rows, emplace would keep the first.
  auto* t = new std::map<std::string, std::string, std::less<>>;
  for (const LangRow& row : kLanguages) t->emplace(row.code, row.*column);
  return t;
}

}  // namespace

// style: contract name
const std::map<std::string, std::string, std::less<>>& pluralExprs() {
  static const auto* table = LanguageColumn(&LangRow::expr);
  return *table;
}

// style: contract name
const std::map<std::string, std::string, std::less<>>& langNames() {
  static const auto* table = LanguageColumn(&LangRow::name);
  return *table;
}

namespace {

PluralSelector SelectorOfCode(std::string_view code) {
  const auto& exprs = pluralExprs();
  auto it = exprs.find(code);
  if (it == exprs.end()) return nullptr;
  // A row whose expression has no entry in pluralSelectors() gives null here, just like an unknown
  // code, so a new expression needs an entry there too.
  auto sel = pluralSelectors().find(RemoveBlanks(it->second));
  return sel == pluralSelectors().end() ? nullptr : sel->second;
}

}  // namespace

PluralSelector PluralSelectorForLanguage(std::string_view code) {
  std::string normalized(code);
  std::replace(normalized.begin(), normalized.end(), '-', '_');
  // The full code is tried first so that "pt-BR", turned into "pt_BR", gets pluralGt1 and not the
  // pluralNeq1 of "pt".
  if (PluralSelector sel = SelectorOfCode(normalized)) return sel;
  // The size test guards the index. "zh_CN" falls back to "zh", while "fil_PH" has "l" as its
  // third byte and gives null.
  if (normalized.size() > 2 && normalized[2] == '_') {
    return SelectorOfCode(std::string_view(normalized).substr(0, 2));
  }
  return nullptr;
}

}  // namespace mallsvc::common::localization::po
