// The mall's main-database model package as the table-model template sees it:
// error prefix, dialect, `ErrSyncFail`, `NewQuery` and the plan builders.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mall/models/zorvan/mysql_upsert.h"
#include "mall/models/zorvan/quelm_queries.h"
#include "mall/models/zorvan/quelm_types.h"

namespace mallsvc::models::zorvan {

// Has static members throughout, so the table-model template can take the package as a type and
// needs no object of it.
struct Package {
  static constexpr std::string_view kPrefix = "zorvan: ";
  static const orm::drivers::Dialect& Dialect() { return dialect; }
  // The namespace must be spelled out: inside the struct the bare name finds this member first and
  // would call itself without end.
  static const Error& ErrSyncFail() { return zorvan::ErrSyncFail(); }
  static orm::queries::Query NewQuery(std::span<const orm::queries::qm::QueryMod> mods) {
    // Qualified for the same reason as `ErrSyncFail`.
    return zorvan::NewQuery(mods);
  }
  static std::string MakeCacheKey(const orm::quelm::Columns& cols,
                                  const std::vector<std::string>& non_zero_defaults) {
    return makeCacheKey(cols, non_zero_defaults);
  }
  // Supplies the package's dialect itself, so callers pass a table and column lists only.
  static std::string BuildUpsertQuery(std::string_view table,
                                      const std::vector<std::string>& update,
                                      const std::vector<std::string>& insert) {
    return buildUpsertQueryMySQL(dialect, table, update, insert);
  }
};

}  // namespace mallsvc::models::zorvan
