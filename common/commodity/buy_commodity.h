// Error value and text pattern of commodity purchases.
#pragma once

#include <re2/re2.h>

#include "util/error.h"

namespace mallsvc::common::commodity {

// "not enough goldbean". Compare by identity.
const Error& ErrNotEnoughGoldbean();

// Matches a separator of list texts: a semicolon, a run of blanks or a line
// feed.
// style: contract name
const RE2& reSplit();

}  // namespace mallsvc::common::commodity
