// Strict decimal readings of the numbers that the mall keeps as text in Redis
// hashes and commodity columns.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace mallsvc::business::service {

// A signed decimal integer: an optional "+" or "-", then digits only, within
// 64 bits. Errors: `parsing "<s>": invalid syntax` or `... value out of range`.
Result<int64_t> ParseDecimalInt64(std::string_view s);

// An unsigned decimal integer of at most 64 bits: digits only. Errors as above.
Result<uint64_t> ParseDecimalUint64(std::string_view s);

// An unsigned decimal integer of at most 32 bits: digits only. Errors as above.
Result<uint32_t> ParseDecimalUint32(std::string_view s);

// A decimal floating-point number: an optional sign, digits with an
// optional fraction and exponent, or "inf", "infinity" or "nan" in any case.
// Errors: `parsing "<s>": invalid syntax`, or `... value out of range` for a
// magnitude beyond the 64-bit range.
Result<double> ParseFloat64(std::string_view s);

}  // namespace mallsvc::business::service
