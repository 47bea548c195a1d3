#include "mall/deps/init.h"

#include "common/commodity/commodity.h"
#include "common/commodity/models/config/init.h"
#include "common/commodity/models/zorvan/init.h"
#include "common/messages/chat.h"
#include "common/nobility/models/quava/init.h"
#include "common/payment/models/quava/init.h"
#include "common/sdk/payment_sdk/contract.h"
#include "common/sdk/payment_sdk/models/quava/init.h"
#include "common/user/auth/user_req_auth.h"
#include "common/user/models/zorvan/init.h"
#include "mall/messages/messages.h"
#include "mall/models/config/init.h"
#include "mall/models/zorvan/init.h"
#include "mall/server/rpc_mall/contracts.h"
#include "util/error.h"
#include "util/http_util/http_util.h"
#include "util/random.h"
#include "util/rpc_util/prometheus.h"

namespace mallsvc::deps {

void InitPackages() {
  // One call per package, in dependency order (a package after those it uses).

  // The random generator (device tokens) and the HTTP library.
  util::InitRandom();
  util::http_util::Init();

  // The shared message catalogue; a built-in file that does not parse stops here.
  common::messages::Init();
  // The mall catalogue, likewise.
  messages::Init();

  // The metric families of the RPC hooks.
  util::rpc_util::InitMetrics();

  // The message types of the contracts.
  if (Error err = server::rpc_mall::RegisterContracts(); err) throw Panic(err);
  // The payment service's contract, which imports shared.proto (registered above).
  if (Error err = common::sdk::payment_sdk::RegisterContract(); err) throw Panic(err);

  // The client expressions of request authentication.
  common::user::auth::Init();

  // The table models of the mall's main database.
  models::zorvan::Init();
  models::config::Init();                     // the mall's configuration-database models
  common::commodity::models::zorvan::Init();  // the commodity module's models
  common::commodity::models::config::Init();
  common::commodity::Init();  // the commodity module's error value and pattern
  // The user tables of the main database.
  common::user::models::zorvan::Init();
  // The wallet database's models: the wallet package, then the payment contract's.
  common::payment::models::quava::Init();
  common::sdk::payment_sdk::models::quava::Init();
  // The nobility table of the wallet database.
  common::nobility::models::quava::Init();
}

}  // namespace mallsvc::deps
