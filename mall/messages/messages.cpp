/*
 * Serves the shop's texts from one process-wide catalogue, loaded once and shared by the accessors
 * made here.
 */
#include "mall/messages/messages.h"

#include "common/localization/msg.h"

namespace mallsvc::messages {

const common::localization::Localizer& Translations() {
  // Never freed, so the reference stays valid during static destruction; if loading throws, the
  // next call tries again.
  static const auto* translations = new common::localization::Localizer(
      common::localization::NewLocalizer(EmbeddedTranslations(), "translations"));
  return *translations;
}

void Init() { Translations(); }

Messages NewMessages(std::string_view language) { return Messages(Translations().GetT(language)); }

Result<std::string> Messages::GetStringByCtxt(std::string_view ctxt, int64_t /*num*/) const {
  // Were two entries to share a context key, the earlier would win.
  for (const Entry& e : kEntries) {
    if (e.ctxt == ctxt) return t_.T(e.id);
  }
  return common::localization::ErrCtxtNotFound();
}

}  // namespace mallsvc::messages
