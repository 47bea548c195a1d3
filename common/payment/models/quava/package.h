// The wallet model package: the models of the wallet database's tables
// (orm/table/package.h). Nothing in the service calls them.
#pragma once

#include "orm/table/package.h"

namespace mallsvc::common::payment::models::quava {

// The wallet tables; error texts begin "quava: ". No `NewQuery`, so the
// tables have no query type.
struct Package final : orm::table::ModelPackage<Package, "quava", orm::table::kWithoutNewQuery> {};

}  // namespace mallsvc::common::payment::models::quava
