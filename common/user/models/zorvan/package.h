// The user tables' model package of the main database, made from the
// package's word (orm/table/package.h). Its `Update` never sets `created_at`
// unless a whitelist names it.
#pragma once

#include "orm/table/package.h"

namespace mallsvc::common::user::models::zorvan {

// The user tables of the main database; error texts begin "zorvan: ".
struct Package final : orm::table::ModelPackage<Package, "zorvan", orm::table::kCreatedAtUpdate> {};

}  // namespace mallsvc::common::user::models::zorvan
