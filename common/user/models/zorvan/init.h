// Start-up of the user model package: prepares each table's mappings and
// empty plan caches in the package's table order. Called once by
// InitPackages() before serving; every model also prepares itself on first use.
#pragma once

namespace mallsvc::common::user::models::zorvan {

void Init();

}  // namespace mallsvc::common::user::models::zorvan
