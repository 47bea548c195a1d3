/*
 * Renders a cell as a typed literal for error texts; the kind alone decides which union member, or
 * the text view, is read, so a kUint cell of 255 gives uint64(0xff).
 */
#include "orm/quelm/cell.h"

#include <fmt/format.h>

#include "util/strings/quote.h"

namespace mallsvc::orm::quelm {
std::string Cell::Literal() const {
  switch (kind) {
    case Kind::kNull:
      return "<nil>";
    case Kind::kInt:
      return fmt::format("int64({})", i);
    case Kind::kUint:
      return fmt::format("uint64(0x{:x})", u);
    case Kind::kDouble:
      return fmt::format("{}", d);
    case Kind::kBool:
      return b ? "true" : "false";
    case Kind::kBytes:
      return "[]byte(" + util::strings::Quote(s) + ")";
    case Kind::kText:
      return util::strings::Quote(s);
  }
  return "";
}

}  // namespace mallsvc::orm::quelm
