/*
 * Skips what may stand before the first word, one piece per turn of the loop, then compares that
 * word with select in any letter case.
 */
#include "orm/quelm/read_statement.h"

#include <algorithm>

#include "util/strings/ascii.h"

namespace mallsvc::orm::quelm {

bool IsReadStatement(std::string_view sql) {
  using util::strings::kAsciiSpace;
  for (;;) {
    // With only white space left the search gives npos; min cuts that to the size, leaving an
    // empty view that ends the loop.
    sql.remove_prefix(std::min(sql.find_first_not_of(kAsciiSpace), sql.size()));
    if (sql.starts_with('(')) {
      sql.remove_prefix(1);
    } else if (sql.starts_with("--")) {
      const size_t eol = sql.find('\n');
      if (eol == std::string_view::npos) return false;
      sql.remove_prefix(eol + 1);
    } else if (sql.starts_with("/*")) {
      if (sql.starts_with("/*!") || sql.starts_with("/*M!")) return false;  // code, not a comment
      // Searching from 2 keeps the opening star from also serving as the closing one.
      const size_t end = sql.find("*/", 2);
      if (end == std::string_view::npos) return false;
      sql.remove_prefix(end + 2);
    } else {
      break;
    }
  }
  constexpr std::string_view kSelect = "select";
  if (!util::strings::StartsWithIgnoreCase(sql, kSelect)) return false;
  if (sql.size() == kSelect.size()) return true;
  const char next = sql[kSelect.size()];
  return !(util::strings::IsAsciiAlnum(next) || next == '_' || next == '$');
}

}  // namespace mallsvc::orm::quelm
