/*
 * Gives the decimal text of a big area's numeric id.
 */
#include "common/bigarea.h"

namespace mallsvc::common {

// The cast is needed because a scoped enum has no implicit conversion to a number.
std::string String(BigArea area) { return std::to_string(static_cast<unsigned>(area)); }

}  // namespace mallsvc::common
