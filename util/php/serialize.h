// Helpers for reading PHP-serialized data.
#pragma once

#include <re2/re2.h>

#include "util/error.h"

namespace mallsvc::util::php {

// "'cmd' field not found in PHP bytes".
const Error& ErrorCommandNotFound();

// Finds the head of an array, "a:<count>:", capturing the element count.
const re2::RE2& ArrayHeadRe();

}  // namespace mallsvc::util::php
