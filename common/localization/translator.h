// Message catalogues built into the program, one per language.
//
// A `Localizer` is made once at start-up from a folder of PO files (one file
// per language, the language code being the file name without ".po") and is
// only read afterwards. Lookups never fail: a language without a catalogue,
// a missing entry and an empty translation all give the source text back.
//
//   static const Localizer& kTexts = ...NewLocalizer(EmbeddedTranslations(), "translations");
//   std::string day = kTexts.GetT("en").T("天");   // "DAY"
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/localization/po/po.h"
#include "util/embedded_files.h"
#include "util/error.h"

namespace mallsvc::common::localization {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The translations of one language. Cheap to copy: copies share the entries.
class Translator {
 public:
  using Entries = std::unordered_map<std::string, po::Message, TextHash, std::equal_to<>>;

  // An empty translator for `language`: every lookup gives the source text.
  explicit Translator(std::string language);
  Translator(std::string language, std::shared_ptr<const Entries> entries);

  const std::string& Language() const { return language_; }

  // The first translation of the entry whose source text is `id`, when the
  // entry exists and that translation is not empty; otherwise `id` itself.
  // Plural forms are never consulted.
  std::string T(std::string_view id) const;

  // The entry stored under `id`, or null.
  const po::Message* Find(std::string_view id) const;
  size_t size() const { return entries_ ? entries_->size() : 0; }

 private:
  std::string language_;
  std::shared_ptr<const Entries> entries_;  // null for an empty translator
};

// The catalogues of one folder, by language code.
class Localizer {
 public:
  Localizer() = default;

  // The translator stored under exactly `language`, or a new empty one for
  // that code (which is not stored).
  Translator GetT(std::string_view language) const;

  // Stores `t` under its language, replacing one of the same code.
  void Add(Translator t);
  size_t size() const { return translators_.size(); }

 private:
  std::unordered_map<std::string, Translator, TextHash, std::equal_to<>> translators_;
};

// Loads every entry of `folder` in `files` (in name order) as a catalogue.
// The language code is the entry's name without one trailing ".po"; of
// several entries with one code the last wins; within a catalogue the last
// entry with a given source text wins. Errors:
//   the folder listing's error, when `folder` does not exist;
//   "fail to read file translation/<name>. Error: <cause>" for an entry that cannot be opened;
//   "NewLocalizer: fail to parse po file. <cause>" for an entry that does not parse
//   (a sub-folder included).
Result<Localizer> LoadLocalizer(const util::EmbeddedFiles& files, std::string_view folder);

// LoadLocalizer for start-up: throws Panic with the error's text on failure,
// which ends the process when it happens during start-up.
Localizer NewLocalizer(const util::EmbeddedFiles& files, std::string_view folder);

}  // namespace mallsvc::common::localization
