// Error value and text pattern of commodity purchases.
#pragma once

#include <re2/re2.h>

#include "util/error.h"

namespace mallsvc::common::commodity {

// "not enough goldbean". Compare by identity.
const Error& ErrNotEnoughGoldbean();

// Matches a semicolon followed by any run of blanks and a line feed (the end
// of one line of a list text).
const RE2& reSplit();

}  // namespace mallsvc::common::commodity
