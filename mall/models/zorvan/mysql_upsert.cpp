/*
 * Gives the shared MySQL upsert builder a package-local name; the dialect, table name and both
 * column lists pass through unchanged, update columns before insert columns.
 */
#include "mall/models/zorvan/mysql_upsert.h"

#include "orm/table/statements.h"

namespace mallsvc::models::zorvan {

std::string buildUpsertQueryMySQL(const orm::drivers::Dialect& dia, std::string_view table_name,
                                  const std::vector<std::string>& update,
                                  const std::vector<std::string>& insert) {
  return orm::table::BuildUpsertQueryMySQL(dia, table_name, update, insert);
}

}  // namespace mallsvc::models::zorvan
