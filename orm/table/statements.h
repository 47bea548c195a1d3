// Statement texts and cache keys shared by every table model.
//
// The table models (orm/table/table_model.h) plan each write once per cache
// key and keep the plan; these functions build the keys and the texts that do
// not depend on one table's fixed strings.
//
//   MakeCacheKey(2, {"valid"}, {})                 == "2valid"
//   MakeCacheKey(1, {}, {"app_id"})                == "1.app_id"
//   BuildUpsertQueryMySQL(kMysqlDialect, "`t`", {"name"}, {"id", "name"})
//     == "INSERT INTO `t` (`id`,`name`) VALUES (?,?) ON DUPLICATE KEY UPDATE `name` =
//     VALUES(`name`)"
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orm/drivers/dialect.h"
#include "orm/quelm/value.h"

namespace mallsvc::orm::table {

// Key of an insert or update plan: the selector kind in decimal, its columns
// with no separator, then "." and the non-zero default columns when there are any.
std::string MakeCacheKey(int kind, const std::vector<std::string>& cols,
                         const std::vector<std::string>& non_zero_defaults);

// Key of an upsert plan: update kind and columns, ".", insert kind and
// columns, ".", the non-zero defaults, ".", the non-zero unique columns.
std::string MakeUpsertCacheKey(int update_kind, const std::vector<std::string>& update_cols,
                               int insert_kind, const std::vector<std::string>& insert_cols,
                               const std::vector<std::string>& non_zero_defaults,
                               const std::vector<std::string>& non_zero_uniques);

// The upsert statement for `table` (quoted unless it already starts with the
// left quote): "INSERT IGNORE INTO ..." when `update` is empty, else
// "INSERT INTO ... ON DUPLICATE KEY UPDATE `c` = VALUES(`c`),...".
std::string BuildUpsertQueryMySQL(const drivers::Dialect& dialect, std::string_view table,
                                  const std::vector<std::string>& update,
                                  const std::vector<std::string>& insert);

// "(`key`=?) OR (`key`=?)..." with one group per row, for `rows` >= 1.
std::string RepeatedKeyClause(const drivers::Dialect& dialect, std::string_view key, size_t rows);

// A record name with its leading capitals in lower case, keeping the last one
// of a longer run when a lower-case letter follows: "ZVCommodityTag" ->
// "zvCommodityTag", "UserNobility" -> "userNobility".
std::string LowerInitial(std::string_view record_name);

// Debug echo with the arguments as bare values joined by single blanks
// ("SELECT ...\n7 abc\n"). A failed write is ignored.
void WriteDebugBare(std::ostream* w, std::string_view query, std::span<const quelm::Value> args);

}  // namespace mallsvc::orm::table
