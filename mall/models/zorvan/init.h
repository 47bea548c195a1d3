// Start-up of the mall's main-database model package: makes `ErrSyncFail`,
// then prepares each table's mappings and empty plan caches, in the order of
// the package's tables. Called once by InitPackages() before serving; every
// model also prepares itself on first use.
#pragma once

namespace mallsvc::models::zorvan {

void Init();

}  // namespace mallsvc::models::zorvan
