// The shared message catalogue: words that several modules show to users.
//
// Built into the program from the files of translations/ (one per language,
// named by its code: en, es, id, pt, th, zh_cn, zh_tw); any other code, "cn"
// among them, gets the source texts.
//
//   Messages m = NewMessages("en");
//   m.TaskDay();       // "DAY"
//   m.TaskForever();   // "Permanent"
#pragma once

#include <string>
#include <string_view>

#include "common/localization/translator.h"
#include "util/embedded_files.h"

namespace mallsvc::common::messages {

// The built-in folder "translations" (generated at build time).
const util::EmbeddedFiles& EmbeddedTranslations();

// The shared catalogue, loaded on first use. Throws Panic when a built-in
// file does not parse; `Init` makes that happen at start-up.
const localization::Localizer& Translations();

// Loads the shared catalogue (start-up step). Throws Panic on failure.
void Init();

// Accessor of the shared catalogue for one language.
class Messages {
 public:
  explicit Messages(localization::Translator t) : t_(std::move(t)) {}

  // The word for day ("天").
  std::string TaskDay() const { return t_.T("天"); }
  // The word for an unlimited validity ("永久").
  std::string TaskForever() const { return t_.T("永久"); }

  const localization::Translator& translator() const { return t_; }

 private:
  localization::Translator t_;
};

// The accessor whose translator is the shared catalogue's GetT(`language`).
Messages NewMessages(std::string_view language);

}  // namespace mallsvc::common::messages
