/*
 * Gives per-language accessors over one catalogue that is parsed on first use and then shared.
 */
#include "common/messages/chat.h"

namespace mallsvc::common::messages {

const localization::Localizer& Translations() {
  // Never deleted, so no static destructor can outrun a late user.
  static const auto* translations = new localization::Localizer(
      localization::NewLocalizer(EmbeddedTranslations(), "translations"));
  return *translations;
}

void Init() { Translations(); }

Messages NewMessages(std::string_view language) { return Messages(Translations().GetT(language)); }

}  // namespace mallsvc::common::messages
