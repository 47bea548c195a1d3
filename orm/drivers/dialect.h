// SQL dialects: identifier quotes and the switches the statement builder reads.
//
// Each model package holds its own `Dialect` value; every one of this system
// is `kMysqlDialect` (backquotes, "?" placeholders, LIMIT/OFFSET, last insert
// id). The builder reads `LQ`, `RQ`, `UseIndexPlaceholders` and `UseTopClause`.
#pragma once

namespace mallsvc::orm::drivers {

struct Dialect {
  char32_t LQ = 0;  // left identifier quote
  char32_t RQ = 0;  // right identifier quote

  bool UseIndexPlaceholders = false;  // "$1, $2" instead of "?"
  bool UseLastInsertID = false;
  bool UseSchema = false;
  bool UseDefaultKeyword = false;
  bool UseAutoColumns = false;
  bool UseTopClause = false;  // TOP / OFFSET ... ROWS / FETCH NEXT instead of LIMIT / OFFSET
  bool UseOutputClause = false;
  bool UseCaseWhenExistsClause = false;
};

inline constexpr Dialect kMysqlDialect{
    .LQ = U'`',
    .RQ = U'`',
    .UseLastInsertID = true,
};

}  // namespace mallsvc::orm::drivers
