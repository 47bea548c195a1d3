/*
 * Reads one table's column definitions from information_schema in ordinal order, so that a caller
 * can compare them with a descriptor position by position; an auto_increment column counts as
 * having a default.
 */
#include "orm/table/schema_check.h"

namespace mallsvc::orm::table::schema_internal {

Result<std::vector<LiveColumn>> ReadLiveColumns(const Context& ctx, quelm::ContextExecutor& exec,
                                                std::string_view database, std::string_view table) {
  std::vector<quelm::Value> args{std::string(database), std::string(table)};
  Result<quelm::Rows> rows = exec.QueryContext(
      ctx,
      "SELECT COLUMN_NAME, IS_NULLABLE, DATA_TYPE, COLUMN_TYPE, COLUMN_DEFAULT, EXTRA, COLUMN_KEY "
      "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? "
      "ORDER BY ORDINAL_POSITION",
      args);
  if (!rows.ok()) return rows.error();
  std::vector<LiveColumn> out;
  while (rows->Next()) {
    LiveColumn c;
    std::string nullable, extra;
    std::optional<std::string> column_default;
    if (Error err = rows->Scan(&c.name, &nullable, &c.data_type, &c.column_type, &column_default,
                               &extra, &c.key);
        err) {
      return err;
    }
    c.nullable = nullable == "YES";
    // A nullable column without a default reads as NULL or as the text NULL.
    c.has_default = (column_default && *column_default != "NULL") ||
                    extra.find("auto_increment") != std::string::npos;
    out.push_back(std::move(c));
  }
  // Next also returns false when reading fails. Without these two checks a broken read would pass
  // for a table with fewer columns.
  if (Error err = rows->Close(); err) return err;
  if (Error err = rows->Err(); err) return err;
  // An unknown table gives an empty result, not a query error, so it is turned into an error here.
  if (out.empty())
    return Error::New("no table " + std::string(database) + "." + std::string(table));
  return out;
}

}  // namespace mallsvc::orm::table::schema_internal
