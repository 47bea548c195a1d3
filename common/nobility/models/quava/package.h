// The nobility table's model package of the wallet database (orm/table/package.h).
// Its `Update` never sets `created_at` unless a whitelist names it.
#pragma once

#include "orm/table/package.h"

namespace mallsvc::common::nobility::models::quava {

// The nobility tables; error texts begin "quava: ".
struct Package final : orm::table::ModelPackage<Package, "quava", orm::table::kCreatedAtUpdate> {};

}  // namespace mallsvc::common::nobility::models::quava
