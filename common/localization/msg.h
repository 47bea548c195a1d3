// Small message values shared by catalogue accessors.
#pragma once

#include <string>

#include "common/localization/translator.h"
#include "util/error.h"

namespace mallsvc::common::localization {

// The error catalogue accessors give for a context key they do not know
// ("ctxt not found"); compare with `err.Is(ErrCtxtNotFound())`.
const Error& ErrCtxtNotFound();

// A source text to be translated later.
struct MessageSingle {
  std::string id;

  // The translation of `id` through `t`.
  std::string Localize(const Translator& t) const { return t.T(id); }
};

}  // namespace mallsvc::common::localization
