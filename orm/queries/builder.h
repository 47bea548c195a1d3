// The SQL statement builder: a `Query` into statement text and arguments.
//
// SELECT: [comments][WITH ...]SELECT <cols> FROM <from>[ joins][ WHERE ...]
//         [ GROUP BY ...][ HAVING ...][ ORDER BY ...][ LIMIT n][ OFFSET n][ FOR ...];
// UPDATE: UPDATE <from> SET `a` = ?, `b` = ? (columns in byte order)[ WHERE ...]...;
// DELETE: DELETE FROM <from>[ WHERE ...]...;
//
// Where items are joined with " AND " (" OR " where marked). Without any
// parenthesis item each normal or IN item gets parentheses of its own; with
// one anywhere, none does. An IN item expands its first "?" to one placeholder
// per argument ("`a` IN (?,?,?)", tuples "(a,b) IN ((?,?),(?,?))"); with no
// arguments it is "(1=0)" (NOT IN: "(1=1)"). A backslash-escaped "\?" in an
// IN clause is written as a bare "?" and takes no value.
//
// Building never returns an error; misuse throws `Panic` with one of:
// "Unsupported join of kind %v", "unknown where type", "Not a valid start number.",
// "Invalid start or group numbers supplied.".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orm/queries/query.h"

namespace mallsvc::orm::queries {

// The statement of `q` and its arguments. The first build is stored in
// `q->raw_sql` and returned by every later build; a query with a ready
// statement (`Raw`) returns it unchanged. The reference lives as long as `q`.
const RawSql& BuildQuery(Query* q);

// The statement text of the table query `make(keys)` for `n` keys of type T,
// whatever their values (they do not enter the text): the text of a read
// declared as a lookup by key (orm/quelm/key_lookup.h) for a given count.
template <typename T, typename Make>
std::string TextForKeys(size_t n, Make make) {
  auto q = make(std::vector<T>(n));
  return BuildQuery(&q.query()).sql;
}

// The where text (" WHERE ...", or empty) of `q`, numbering placeholders from
// `start` when the dialect wants numbered ones, and the where arguments.
std::pair<std::string, std::vector<Value>> WhereClause(const Query& q, int start);

// Expands the first unescaped "?" of `clause` into "(" + a placeholder list of
// `total` values in groups of `group` + ")", numbered from `start` when
// `numbered`; "\?" pairs become "?". Returns the text and the number of
// placeholders written (0 when there was no "?").
std::pair<std::string, int> ConvertInQuestionMarks(bool numbered, std::string_view clause,
                                                   int start, int group, int total);
// Numbers every unescaped "?" of `clause` as "$n" from `start` ("\?" becomes
// "?"); returns the text and the count of numbers written.
std::pair<std::string, int> ConvertQuestionMarks(std::string_view clause, int start);

// Drops the last normal where item that tests deleted_at for NULL when
// `q->remove_soft_delete` is set.
void RemoveSoftDeleteWhere(Query* q);

}  // namespace mallsvc::orm::queries
