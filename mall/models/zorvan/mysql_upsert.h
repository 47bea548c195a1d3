// The upsert statement builder of the mall's main-database model package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orm/drivers/dialect.h"

namespace mallsvc::models::zorvan {

// "INSERT INTO <table> (<insert>) VALUES (?,...) ON DUPLICATE KEY UPDATE
// `c` = VALUES(`c`),..." or, with no update column, "INSERT IGNORE INTO ...".
// Names are quoted with the dialect's quotes unless already quoted.
std::string buildUpsertQueryMySQL(const orm::drivers::Dialect& dia, std::string_view table_name,
                                  const std::vector<std::string>& update,
                                  const std::vector<std::string>& insert);

}  // namespace mallsvc::models::zorvan
