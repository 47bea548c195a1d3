// Queries of the mall's main-database model package: its dialect and
// `NewQuery`.
#pragma once

#include <span>

#include "orm/drivers/dialect.h"
#include "orm/queries/qm/qm.h"
#include "orm/queries/query.h"

namespace mallsvc::models::zorvan {

// The package's SQL dialect (MySQL: backquotes, "?" placeholders, last insert id).
inline constexpr orm::drivers::Dialect dialect = orm::drivers::kMysqlDialect;

// A new query with the package's dialect and `mods` applied in order.
orm::queries::Query NewQuery(std::span<const orm::queries::qm::QueryMod> mods);

}  // namespace mallsvc::models::zorvan
