/*
 * Holds one shared error value, built on first call and never destroyed.
 */
#include "common/localization/msg.h"

namespace mallsvc::common::localization {

const Error& ErrCtxtNotFound() {
  static const Error* err = new Error(Error::New("ctxt not found"));
  return *err;
}

}  // namespace mallsvc::common::localization
