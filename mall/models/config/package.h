// The mall's configuration-database model package: its tables' shared pieces,
// made from the package's word (orm/table/package.h).
#pragma once

#include "orm/table/package.h"

namespace mallsvc::models::config {

// The mall's tables of the configuration database; error texts begin "config: ".
struct Package final : orm::table::ModelPackage<Package, "config"> {};

}  // namespace mallsvc::models::config
