/*
 * Builds text errors and follows their causes; Text recurses into a wrapped cause, so nested wraps
 * read from the outermost message to the innermost.
 */
#include "util/error.h"

namespace mallsvc {

Error Error::New(std::string text) {
  return Error(std::make_shared<TextError>(std::move(text), Error(), false));
}

Error Error::Wrap(std::string message, Error cause) {
  return Error(std::make_shared<TextError>(std::move(message), std::move(cause), true));
}

bool Error::Is(const Error& sentinel) const {
  // A null sentinel matches only a null error, not the end of a chain.
  if (!sentinel) return !impl_;
  for (Error e = *this; e; e = e.Cause()) {
    if (e == sentinel) return true;
  }
  return false;
}

namespace internal {
void NullResultError() { throw Panic("Result built from a null Error"); }
}  // namespace internal

std::string TextError::Text() const {
  if (!append_cause_ || !cause_) return message_;
  return message_ + ": " + cause_.Text();
}

}  // namespace mallsvc
