// Start-up of the shared commodity module's configuration-database model package: makes
// `ErrSyncFail`, then prepares each table's mappings and empty plan caches, in
// the order of tables.h. Called once by InitPackages() before serving; every
// model also prepares itself on first use.
#pragma once

namespace mallsvc::common::commodity::models::config {

void Init();

}  // namespace mallsvc::common::commodity::models::config
