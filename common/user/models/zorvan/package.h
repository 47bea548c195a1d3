// The user tables' model package of the main database, made from the
// package's word (orm/table/package.h). Its `Update` never sets `created_at`
// unless a whitelist names it.
//
// Of the tables whose key the caller sets, `Insert` sends the key as it
// stands, 0 or an empty `mac` included; only `Upsert` refuses a zero key. An
// `Upsert` with an inferred update set overwrites, on a conflict, every non-key
// column with what the insert would write, the database defaults of the
// defaulted columns it does not send included: to change only some columns
// of an existing row, give the update set as a whitelist.
#pragma once

#include "orm/table/package.h"

namespace mallsvc::common::user::models::zorvan {

// The user tables of the main database; error texts begin "zorvan: ".
struct Package final : orm::table::ModelPackage<Package, "zorvan", orm::table::kCreatedAtUpdate> {};

}  // namespace mallsvc::common::user::models::zorvan
