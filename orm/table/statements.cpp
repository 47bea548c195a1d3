/*
 * Builds the texts the table models work with: cache keys for statement plans, the MySQL upsert, a
 * key condition for several rows, and names with a lowered start. These functions keep no state,
 * so equal arguments give equal texts, which is what lets a key find a stored plan again. The
 * debug writer is the exception in that it acts on a stream.
 */
#include "orm/table/statements.h"

#include <cctype>

#include "orm/queries/identifiers.h"

namespace mallsvc::orm::table {
namespace {

void AppendKindAndColumns(std::string* out, int kind, const std::vector<std::string>& cols) {
  out->append(std::to_string(kind));
  for (const std::string& c : cols) out->append(c);
}

void AppendAll(std::string* out, const std::vector<std::string>& cols) {
  for (const std::string& c : cols) out->append(c);
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

// Kind 2 with column valid gives "2valid"; a non-zero default id makes it "2valid.id". Column
// order matters, so callers must pass the lists in a stable order.
std::string MakeCacheKey(int kind, const std::vector<std::string>& cols,
                         const std::vector<std::string>& non_zero_defaults) {
  std::string key;
  AppendKindAndColumns(&key, kind, cols);
  if (!non_zero_defaults.empty()) {
    key += '.';
    AppendAll(&key, non_zero_defaults);
  }
  return key;
}

// The three dots are written even around empty lists, so the position of a name tells its list:
// update 2 with a, insert 1 without columns, no defaults and unique b give "2a.1..b".
std::string MakeUpsertCacheKey(int update_kind, const std::vector<std::string>& update_cols,
                               int insert_kind, const std::vector<std::string>& insert_cols,
                               const std::vector<std::string>& non_zero_defaults,
                               const std::vector<std::string>& non_zero_uniques) {
  std::string key;
  AppendKindAndColumns(&key, update_kind, update_cols);
  key += '.';
  AppendKindAndColumns(&key, insert_kind, insert_cols);
  key += '.';
  AppendAll(&key, non_zero_defaults);
  key += '.';
  AppendAll(&key, non_zero_uniques);
  return key;
}

// An empty update list means that an existing row is kept, so the text ends after VALUES.
// Placeholders follow the order of the insert list, and the arguments must be bound in that order;
// the update part adds none.
std::string BuildUpsertQueryMySQL(const drivers::Dialect& dialect, std::string_view table,
                                  const std::vector<std::string>& update,
                                  const std::vector<std::string>& insert) {
  const std::string quoted_table = queries::QuoteIdentifier(dialect.LQ, dialect.RQ, table);
  std::string columns;
  std::string placeholders;
  for (size_t i = 0; i < insert.size(); ++i) {
    if (i > 0) {
      columns += ',';
      placeholders += ',';
    }
    columns += queries::QuoteIdentifier(dialect.LQ, dialect.RQ, insert[i]);
    placeholders += '?';
  }
  std::string sql = update.empty() ? "INSERT IGNORE INTO " : "INSERT INTO ";
  sql += quoted_table;
  sql += " (" + columns + ") VALUES (" + placeholders + ")";
  if (update.empty()) return sql;
  sql += " ON DUPLICATE KEY UPDATE ";
  for (size_t i = 0; i < update.size(); ++i) {
    if (i > 0) sql += ',';
    const std::string quoted = queries::QuoteIdentifier(dialect.LQ, dialect.RQ, update[i]);
    sql += quoted + " = VALUES(" + quoted + ")";
  }
  return sql;
}

// For a condition c, two rows give "(c) OR (c)". At least one row is needed, as zero gives "()",
// which is no condition.
std::string RepeatedKeyClause(const drivers::Dialect& dialect, std::string_view key, size_t rows) {
  const std::string condition = queries::ConditionList(dialect.LQ, dialect.RQ, {std::string(key)});
  std::string out = "(";
  for (size_t i = 0; i < rows; ++i) {
    if (i > 0) out += ") OR (";
    out += condition;
  }
  out += ')';
  return out;
}

// Purse becomes purse, ID becomes id, and IDCard becomes idCard: its run of capitals is three
// long, and the last one is kept.
std::string LowerInitial(std::string_view record_name) {
  std::string out(record_name);
  size_t run = 0;
  while (run < out.size() && IsUpper(out[run])) ++run;
  // In a run of capitals followed by more text, the last capital starts the next word.
  size_t lower = (run > 1 && run < out.size()) ? run - 1 : run;
  for (size_t i = 0; i < lower; ++i) {
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  }
  return out;
}

void WriteDebugBare(std::ostream* w, std::string_view query, std::span<const quelm::Value> args) {
  if (!w) return;
  std::string text(query);
  text += '\n';
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ' ';
    text += args[i].DebugString();
  }
  text += '\n';
  w->write(text.data(), static_cast<std::streamsize>(text.size()));
  w->flush();
  // Resets the stream's error state, so that one failed write does not silence later debug output.
  w->clear();
}

}  // namespace mallsvc::orm::table
