/*
 * Wraps an error in a shared QuelmError that keeps it as cause.
 */
#include "orm/quelm/error.h"

#include <memory>

namespace mallsvc::orm::quelm {

Error WrapErr(Error err) { return Error(std::make_shared<QuelmError>(std::move(err))); }

}  // namespace mallsvc::orm::quelm
