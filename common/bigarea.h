// Big areas: the regional markets a user belongs to.
//
// A `BigArea` is the numeric id stored with a user; `BigAreaS` its two-letter
// code. The tables between them are in common/big_area.
#pragma once

#include <cstdint>
#include <string>

namespace mallsvc::common {

// The id of a big area (0 = none).
enum class BigArea : uint8_t {};

// The two-letter code of a big area ("en", "id", ...).
using BigAreaS = std::string;

// The id in decimal ("5"), never the code.
std::string String(BigArea area);

}  // namespace mallsvc::common
