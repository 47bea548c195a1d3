// Start-up of the nobility model package: prepares the table's mappings and
// empty plan caches. Called once by InitPackages() before serving.
#pragma once

namespace mallsvc::common::nobility::models::quava {

void Init();

}  // namespace mallsvc::common::nobility::models::quava
