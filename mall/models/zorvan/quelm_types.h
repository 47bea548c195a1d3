// Shared types of the mall's main-database model package: the statement-cache
// key builder, the plan types, `M`, `ErrSyncFail` and the where helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orm/quelm/columns.h"
#include "orm/table/plan_cache.h"
#include "orm/table/table_model.h"
#include "orm/table/where_helper.h"
#include "util/error.h"

namespace mallsvc::models::zorvan {

// Column name -> value, the argument of `UpdateAll`.
using M = orm::table::M;

// Plans of the insert/upsert and update caches.
using insertCache = orm::table::InsertPlan;
using updateCache = orm::table::UpdatePlan;

// The key of an insert or update plan: the selector's kind in decimal, its
// columns, then "." and the non-zero default columns when there are any
// ("2valid", "1.app_id", "1").
std::string makeCacheKey(const orm::quelm::Columns& cols,
                         const std::vector<std::string>& non_zero_defaults);

// "zorvan: failed to synchronize data after insert": `Insert` and `Upsert`
// return it when the last insert id cannot be read. Compare by identity.
const Error& ErrSyncFail();

using whereHelperint = orm::table::WhereHelper<int64_t>;
using whereHelperuint = orm::table::WhereHelper<uint64_t>;
using whereHelperint8 = orm::table::WhereHelper<int8_t>;
using whereHelperuint8 = orm::table::WhereHelper<uint8_t>;
using whereHelperint16 = orm::table::WhereHelper<int16_t>;
using whereHelperuint16 = orm::table::WhereHelper<uint16_t>;
using whereHelperstring = orm::table::WhereHelper<std::string>;
using whereHelpernull_String = orm::table::WhereHelper<std::optional<std::string>>;
using whereHelpernull_Int = orm::table::WhereHelper<std::optional<int64_t>>;

}  // namespace mallsvc::models::zorvan
