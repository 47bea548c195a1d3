// The shared commodity module's main-database model package: its tables'
// shared pieces, made from the package's word (orm/table/package.h).
#pragma once

#include "orm/table/package.h"

namespace mallsvc::common::commodity::models::zorvan {

// The commodity module's tables of the main database; error texts begin "zorvan: ".
struct Package final : orm::table::ModelPackage<Package, "zorvan"> {};

}  // namespace mallsvc::common::commodity::models::zorvan
