// Plural rules of message catalogues.
//
// A catalogue header names its rule either as a "Plural-Forms" expression or
// through its "Language"; both lead to a `PluralSelector`, which maps a count
// to the index of a plural form:
//
//   PluralSelector sel = PluralSelectorForLanguage("ru");
//   int64_t form = sel(21);   // 0
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace mallsvc::common::localization::po {

// From a count to the index of a plural form; null when no rule applies.
using PluralSelector = int64_t (*)(int64_t n);

// The selectors and their expressions, which each computes in 64-bit integer
// arithmetic, remainders truncating toward zero:
//   plural0           nplurals=1; plural=0;
//   pluralNeq1        nplurals=2; plural=(n != 1);
//   pluralGt1         nplurals=2; plural=(n > 1);
//   pluralIcelandic   (n%10!=1 || n%100==11)
//   pluralLatvian     (n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2)
//   pluralIrish       n==1 ? 0 : n==2 ? 1 : 2
//   pluralRomanian    n==1 ? 0 : (n==0 || (n%100 > 0 && n%100 < 20)) ? 1 : 2
//   pluralLithuanian  n%10==1 && n%100!=11 ? 0 : n%10>=2 && (...) ? 1 : 2
//   pluralRussian     n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && ...
//   pluralCzech       (n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2
//   pluralPolish      n==1 ? 0 : n%10>=2 && n%10<=4 && ... ? 1 : 2
//   pluralSlovenian   n%100==1 ? 0 : n%100==2 ? 1 : n%100==3 || n%100==4 ? 2 : 3
//   pluralArabic      six forms: 0, 1, 2, 3..10, 11.., other
int64_t plural0(int64_t n);
int64_t pluralNeq1(int64_t n);        // style: contract name
int64_t pluralGt1(int64_t n);         // style: contract name
int64_t pluralIcelandic(int64_t n);   // style: contract name
int64_t pluralLatvian(int64_t n);     // style: contract name
int64_t pluralIrish(int64_t n);       // style: contract name
int64_t pluralRomanian(int64_t n);    // style: contract name
int64_t pluralLithuanian(int64_t n);  // style: contract name
int64_t pluralRussian(int64_t n);     // style: contract name
int64_t pluralCzech(int64_t n);       // style: contract name
int64_t pluralPolish(int64_t n);      // style: contract name
int64_t pluralSlovenian(int64_t n);   // style: contract name
int64_t pluralArabic(int64_t n);      // style: contract name

// From a plural expression with every blank removed to its selector (14 keys).
// style: contract name
const std::map<std::string, PluralSelector, std::less<>>& pluralSelectors();
// From a language code to its plural expression as catalogue headers write it (44 codes).
// style: contract name
const std::map<std::string, std::string, std::less<>>& pluralExprs();
// From the same language codes to English language names.
// style: contract name
const std::map<std::string, std::string, std::less<>>& langNames();

// `s` with every blank (U+0020) removed.
std::string RemoveBlanks(std::string_view s);

// The selector of a language code: "-" counts as "_"; the code is looked up
// exactly (letter case counts), then, when its third byte is "_", by its
// first two bytes. Null when neither is known ("EN", "", three-letter codes).
PluralSelector PluralSelectorForLanguage(std::string_view code);

}  // namespace mallsvc::common::localization::po
