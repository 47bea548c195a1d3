#include "mall/deps/init.h"

#include "mall/models/zorvan/init.h"
#include "mall/server/rpc_mall/contracts.h"
#include "util/error.h"
#include "util/rpc_util/prometheus.h"

namespace mallsvc::deps {

void InitPackages() {
  // One call per package, in dependency order (a package after those it uses).

  // The metric families of the RPC hooks.
  util::rpc_util::InitMetrics();

  // The message types of the contracts.
  if (Error err = server::rpc_mall::RegisterContracts(); err) throw Panic(err);

  // The table models of the mall's main database.
  mall::models::zorvan::Init();
}

}  // namespace mallsvc::deps
