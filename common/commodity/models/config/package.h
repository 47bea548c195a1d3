// The shared commodity module's configuration-database model package: its
// tables' shared pieces, made from the package's word (orm/table/package.h).
// It builds no queries: its tables have finds and writes only.
#pragma once

#include "orm/table/package.h"

namespace mallsvc::common::commodity::models::config {

// The commodity module's tables of the configuration database; error texts
// begin "config: ".
struct Package final : orm::table::ModelPackage<Package, "config", orm::table::kWithoutNewQuery> {};

}  // namespace mallsvc::common::commodity::models::config
