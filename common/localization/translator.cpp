/*
 * Turns a folder of PO files into lookup tables and answers text lookups from them. LoadLocalizer
 * lists the folder, opens the entries, parses them one by one and passes each finished table to
 * Localizer::Add. GetT then gives out a Translator that shares its table with the stored one.
 */
#include "common/localization/translator.h"

#include <vector>

namespace mallsvc::common::localization {

Translator::Translator(std::string language) : language_(std::move(language)) {}

Translator::Translator(std::string language, std::shared_ptr<const Entries> entries)
    : language_(std::move(language)), entries_(std::move(entries)) {}

// The result points into the shared table and is valid as long as some Translator holds that
// table.
const po::Message* Translator::Find(std::string_view id) const {
  if (!entries_) return nullptr;
  auto it = entries_->find(id);
  return it == entries_->end() ? nullptr : &it->second;
}

std::string Translator::T(std::string_view id) const {
  const po::Message* m = Find(id);
  // `str` is empty when the entry had no translation line, and its first text is empty when the
  // line was left blank.
  if (m == nullptr || m->str.empty() || m->str.front().empty()) return std::string(id);
  return m->str.front();
}

Translator Localizer::GetT(std::string_view language) const {
  auto it = translators_.find(language);
  if (it == translators_.end()) return Translator(std::string(language));
  return it->second;
}

void Localizer::Add(Translator t) {
  // The code is copied first because `t` is moved from in the next statement, which needs both.
  std::string code = t.Language();
  translators_.insert_or_assign(std::move(code), std::move(t));
}

Result<Localizer> LoadLocalizer(const util::EmbeddedFiles& files, std::string_view folder) {
  auto entries = files.ReadDir(folder);
  if (!entries.ok()) return entries.error();

  // Every entry is opened before any is read.
  std::vector<std::pair<std::string, util::EmbeddedEntry>> opened;
  for (const util::EmbeddedDirEntry& e : *entries) {
    auto file = files.Open(std::string(folder) + "/" + e.name);
    if (!file.ok()) {
      // The "translation/" in this text is fixed and does not follow `folder`.
      return Error::New("fail to read file translation/" + e.name +
                        ". Error: " + file.error().Text());
    }
    opened.emplace_back(e.name, std::move(*file));
  }

  Localizer localizer;
  for (const auto& [name, file] : opened) {
    // A sub-folder is not skipped: it makes the whole load fail.
    if (file.is_dir) {
      return Error::New("NewLocalizer: fail to parse po file. read " + file.path +
                        ": is a directory");
    }
    auto parsed = po::Parse(file.data);
    if (!parsed.ok()) {
      return Error::New("NewLocalizer: fail to parse po file. " + parsed.error().Text());
    }
    std::string code = name;
    // "en.po" becomes "en", while "notes.txt" stays whole and is a language code like the others.
    if (code.ends_with(".po")) code.resize(code.size() - 3);
    auto table = std::make_shared<Translator::Entries>();
    for (po::Message& m : parsed->messages) {
      // The id is copied because `m` itself is moved into the table. The context is not part of
      // the key, so entries that differ just in msgctxt replace each other.
      std::string id = m.id;
      table->insert_or_assign(std::move(id), std::move(m));
    }
    localizer.Add(Translator(std::move(code), std::move(table)));
  }
  return localizer;
}

Localizer NewLocalizer(const util::EmbeddedFiles& files, std::string_view folder) {
  auto localizer = LoadLocalizer(files, folder);
  if (!localizer.ok()) throw Panic(localizer.error());
  return std::move(*localizer);
}

}  // namespace mallsvc::common::localization
